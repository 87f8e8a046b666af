#include "support/DateTimeFormat.h"

#include "support/CodePage.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace {

// Bytes of 8-bit text kept of a result.
constexpr qsizetype ResultLimit = 256;
// UTF-16 units collected before the cut. No code page spends less than one byte on two
// units, so this always covers ResultLimit bytes and stops runaway formats early.
constexpr qsizetype OutputCapacity = 2 * ResultLimit + 8;

// 1 January 0001 and 31 December 9999, in days since 1 January 1970.
constexpr std::int64_t MinDays = -719162;
constexpr std::int64_t MaxDays = 2932896;

constexpr char16_t ToUpperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

constexpr bool IsUpperAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}

bool IsAscii(QStringView text)
{
    char16_t high = 0;
    for (const QChar c : text)
        high |= c.unicode();
    return high < 0x80;
}

// The calendar fields of a value, decoded once per call.
struct TParts
{
    int Year, Month, Day, DayOfWeek; // DayOfWeek 0 is Sunday
    int Hour, Minute, Second, MSec;
};

TParts Decode(TDateTime value)
{
    constexpr double lowest = double(DateTime::UnixEpochDays + MinDays - 1);
    constexpr double highest = double(DateTime::UnixEpochDays + MaxDays + 2);
    if (std::isnan(value)) value = 0.0;
    value = std::clamp(value, lowest, highest);
    const std::int64_t ms = std::clamp(DateTime::ToLocalMsecs(value), MinDays * DateTime::MsPerDay,
                                       (MaxDays + 1) * DateTime::MsPerDay - 1);
    std::int64_t days = ms / DateTime::MsPerDay;
    std::int64_t msOfDay = ms % DateTime::MsPerDay;
    if (msOfDay < 0) {
        msOfDay += DateTime::MsPerDay;
        --days;
    }

    // Proleptic Gregorian calendar from a day count (H. Hinnant's civil_from_days).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;

    TParts parts{};
    parts.Day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    parts.Month = int(mp < 10 ? mp + 3 : mp - 9);
    parts.Year = int(yearOfEra + era * 400 + (parts.Month <= 2 ? 1 : 0));
    parts.DayOfWeek = int(((days % 7) + 7 + 4) % 7); // 1 January 1970 was a Thursday
    const int msInDay = int(msOfDay);
    parts.Hour = msInDay / 3'600'000;
    parts.Minute = msInDay / 60'000 % 60;
    parts.Second = msInDay / 1000 % 60;
    parts.MSec = msInDay % 1000;
    return parts;
}

// Collects the result on the stack; only the final string is allocated.
class TOutput final
{
public:
    bool Full() const { return FLength >= OutputCapacity; }

    void Append(char16_t c)
    {
        if (FLength >= OutputCapacity) return;
        FBuffer[FLength++] = c;
        FHigh |= c;
    }

    void Append(QStringView text)
    {
        const qsizetype n = std::min(text.size(), OutputCapacity - FLength);
        const char16_t* source = text.utf16();
        for (qsizetype k = 0; k < n; ++k) {
            FBuffer[FLength + k] = source[k];
            FHigh |= source[k];
        }
        FLength += n;
    }

    void AppendNumber(int value, qsizetype minDigits)
    {
        if (value < 0) Append(u'-');
        unsigned rest = value < 0 ? 0u - unsigned(value) : unsigned(value);
        char16_t digits[16];
        qsizetype n = 0;
        do {
            digits[n++] = char16_t(u'0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (n < minDigits && n < qsizetype(std::size(digits)))
            digits[n++] = u'0';
        while (n > 0)
            Append(digits[--n]);
    }

    QString Result() const
    {
        const QStringView text(FBuffer, FLength);
        // Plain ASCII is the same in every code page: one byte per character.
        if (FHigh < 0x80) return text.first(std::min(FLength, ResultLimit)).toString();
        const QByteArray bytes = CodePage::ToAnsi(text);
        return CodePage::FromAnsi(QByteArrayView(bytes).first(CodePage::SafeCut(bytes, ResultLimit)));
    }

private:
    char16_t FBuffer[OutputCapacity];
    qsizetype FLength = 0;
    char16_t FHigh = 0; // all units or-ed together
};

bool StartsWithNoCase(QStringView text, qsizetype at, std::u16string_view upperWord)
{
    if (text.size() - at < qsizetype(upperWord.size())) return false;
    for (std::size_t k = 0; k < upperWord.size(); ++k)
        if (ToUpperAscii(text[at + qsizetype(k)].unicode()) != upperWord[k]) return false;
    return true;
}

enum class TAmPm
{
    None,
    Halves,      // "AM/PM"
    Letters,     // "A/P"
    Designators, // "AMPM"
};

TAmPm AmPmAt(QStringView format, qsizetype at)
{
    if (StartsWithNoCase(format, at, u"AM/PM")) return TAmPm::Halves;
    if (StartsWithNoCase(format, at, u"A/P")) return TAmPm::Letters;
    if (StartsWithNoCase(format, at, u"AMPM")) return TAmPm::Designators;
    return TAmPm::None;
}

// Whether the first unquoted a after `from`, before any further h, starts an AM/PM token.
bool AmPmFollows(QStringView format, qsizetype from)
{
    for (qsizetype j = from; j < format.size(); ++j) {
        const char16_t c = format[j].unicode();
        if (c == u'\'' || c == u'"') {
            ++j;
            while (j < format.size() && format[j] != c)
                ++j;
        } else if (c == u'a' || c == u'A') {
            return AmPmAt(format, j) != TAmPm::None;
        } else if (c == u'h' || c == u'H') {
            return false;
        }
    }
    return false;
}

class TFormatter final
{
public:
    TFormatter(const TFormatSettings& settings, const TParts& parts, TOutput& out)
        : FSettings(settings), FParts(parts), FOut(out)
    {
    }

    // depth 0 is the caller's format, depth 1 a system format named by one of its tokens.
    void Run(QStringView format, int depth);

private:
    void Expand(const QString& systemFormat, int depth)
    {
        if (depth == 0) Run(systemFormat, 1);
    }
    const TEraInfo* CurrentEra() const;

    const TFormatSettings& FSettings;
    const TParts& FParts;
    TOutput& FOut;
};

const TEraInfo* TFormatter::CurrentEra() const
{
    const auto key = [](int y, int m, int d) { return std::int64_t(y) * 10000 + m * 100 + d; };
    const std::int64_t today = key(FParts.Year, FParts.Month, FParts.Day);
    const TEraInfo* current = nullptr;
    for (const TEraInfo& era : FSettings.Eras)
        if (era.Start.isValid() && key(era.Start.year(), era.Start.month(), era.Start.day()) <= today)
            current = &era;
    return current;
}

void TFormatter::Run(QStringView format, int depth)
{
    const qsizetype n = format.size();
    qsizetype i = 0;
    char16_t lastToken = u' ';
    // Once an AM/PM token has been seen, later hours of this format are 12-hour too, so
    // that locale formats with the designator first ("AMPM h:nn") work.
    bool twelveHour = false;

    while (i < n && !FOut.Full()) {
        const char16_t starter = format[i++].unicode();
        char16_t token = ToUpperAscii(starter);
        if (IsUpperAscii(token)) {
            if (token == u'M' && lastToken == u'H') token = u'N';
            lastToken = token;
        }
        // Consumes the run of `starter` that began with the character just read.
        const auto takeRun = [&] {
            const qsizetype begin = i - 1;
            while (i < n && format[i].unicode() == starter)
                ++i;
            return i - begin;
        };

        switch (token) {
        case u'Y': {
            const qsizetype count = takeRun();
            if (count <= 2)
                FOut.AppendNumber(FParts.Year % 100, 2);
            else
                FOut.AppendNumber(FParts.Year, 4);
            break;
        }
        case u'M': {
            const qsizetype count = takeRun();
            if (count <= 2)
                FOut.AppendNumber(FParts.Month, count);
            else if (count == 3)
                FOut.Append(FSettings.ShortMonthNames[FParts.Month - 1]);
            else
                FOut.Append(FSettings.LongMonthNames[FParts.Month - 1]);
            break;
        }
        case u'D': {
            const qsizetype count = takeRun();
            if (count <= 2)
                FOut.AppendNumber(FParts.Day, count);
            else if (count == 3)
                FOut.Append(FSettings.ShortDayNames[FParts.DayOfWeek]);
            else if (count == 4)
                FOut.Append(FSettings.LongDayNames[FParts.DayOfWeek]);
            else if (count == 5)
                Expand(FSettings.ShortDateFormat, depth);
            else
                Expand(FSettings.LongDateFormat, depth);
            break;
        }
        case u'H': {
            const qsizetype count = takeRun();
            twelveHour = twelveHour || AmPmFollows(format, i);
            int hour = FParts.Hour;
            if (twelveHour) {
                hour %= 12;
                if (hour == 0) hour = 12;
            }
            FOut.AppendNumber(hour, std::min<qsizetype>(count, 2));
            break;
        }
        case u'N':
            FOut.AppendNumber(FParts.Minute, std::min<qsizetype>(takeRun(), 2));
            break;
        case u'S':
            FOut.AppendNumber(FParts.Second, std::min<qsizetype>(takeRun(), 2));
            break;
        case u'Z':
            FOut.AppendNumber(FParts.MSec, std::min<qsizetype>(takeRun(), 3));
            break;
        case u'T':
            Expand(takeRun() == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, depth);
            break;
        case u'C':
            takeRun();
            if (depth == 0) {
                Run(FSettings.ShortDateFormat, 1);
                if (FParts.Hour != 0 || FParts.Minute != 0 || FParts.Second != 0) {
                    FOut.Append(u' ');
                    Run(FSettings.LongTimeFormat, 1);
                }
            }
            break;
        case u'A': {
            const qsizetype at = i - 1;
            const bool afternoon = FParts.Hour >= 12;
            switch (AmPmAt(format, at)) {
            case TAmPm::Halves:
                FOut.Append(format.sliced(at + (afternoon ? 3 : 0), 2));
                i = at + 5;
                twelveHour = true;
                break;
            case TAmPm::Letters:
                FOut.Append(format.sliced(at + (afternoon ? 2 : 0), 1));
                i = at + 3;
                twelveHour = true;
                break;
            case TAmPm::Designators:
                FOut.Append(afternoon ? FSettings.TimePMString : FSettings.TimeAMString);
                i = at + 4;
                twelveHour = true;
                break;
            case TAmPm::None:
                if (StartsWithNoCase(format, at, u"AAAA")) {
                    FOut.Append(FSettings.LongDayNames[FParts.DayOfWeek]);
                    i = at + 4;
                } else if (StartsWithNoCase(format, at, u"AAA")) {
                    FOut.Append(FSettings.ShortDayNames[FParts.DayOfWeek]);
                    i = at + 3;
                } else {
                    FOut.Append(starter);
                }
                break;
            }
            break;
        }
        case u'E':
        case u'G': {
            const qsizetype count = takeRun();
            if (FSettings.Eras.isEmpty()) {
                FOut.Append(format.sliced(i - count, count));
                break;
            }
            const TEraInfo* era = CurrentEra();
            if (!era) break;
            if (token == u'G')
                FOut.Append(count == 1 && !era->ShortName.isEmpty() ? era->ShortName : era->Name);
            else
                FOut.AppendNumber(FParts.Year - era->Start.year() + 1, count == 1 ? 1 : 2);
            break;
        }
        case u'/':
            FOut.Append(FSettings.DateSeparator);
            break;
        case u':':
            FOut.Append(FSettings.TimeSeparator);
            break;
        case u'\'':
        case u'"': {
            const qsizetype begin = i;
            while (i < n && format[i].unicode() != starter)
                ++i;
            FOut.Append(format.sliced(begin, i - begin));
            if (i < n) ++i; // the closing quote
            break;
        }
        default:
            FOut.Append(starter);
            break;
        }
    }
}

// ---- Qt's date-time format language ----

// One element of a Qt format: a field (letter and how many of it) or literal text.
struct TQtItem
{
    char16_t Field = 0; // 0 for literal text
    qsizetype Count = 0;
    QString Literal;
};

void AppendLiteral(QList<TQtItem>& items, QStringView text)
{
    if (text.isEmpty()) return;
    if (items.isEmpty() || items.last().Field != 0) items.append(TQtItem{});
    items.last().Literal += text;
}

// Splits a format the way QLocale::toString reads it in Qt 6.4.
QList<TQtItem> ParseQtFormat(QStringView format)
{
    QList<TQtItem> items;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format[i];
        if (c == u'\'') {
            if (i + 1 < n && format[i + 1] == u'\'') {
                AppendLiteral(items, u"'");
                i += 2;
                continue;
            }
            QString text;
            for (++i; i < n; ++i) {
                if (format[i] != u'\'') {
                    text += format[i];
                } else if (i + 1 < n && format[i + 1] == u'\'') {
                    text += u'\'';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            AppendLiteral(items, text);
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && format[i + run] == c)
            ++run;
        qsizetype take = 0;
        char16_t field = c.unicode();
        switch (field) {
        case u'd':
        case u'M':
            take = std::min<qsizetype>(run, 4);
            break;
        case u'y':
            take = run >= 4 ? 4 : run >= 2 ? 2 : 0;
            break;
        case u'h':
        case u'H':
        case u'm':
        case u's':
            take = std::min<qsizetype>(run, 2);
            break;
        case u'z':
            take = run >= 3 ? 3 : 1;
            break;
        case u'a':
        case u'A':
            take = i + 1 < n && (format[i + 1] == u'p' || format[i + 1] == u'P') ? 2 : 1;
            field = u'a';
            break;
        case u't':
            take = 1;
            break;
        default:
            break;
        }
        if (take == 0) {
            AppendLiteral(items, format.sliced(i, 1));
            ++i;
            continue;
        }
        items.append(TQtItem{field, take, {}});
        i += take;
    }
    return items;
}

bool IsBlankOrComma(QChar c)
{
    return c.isSpace() || c == u',';
}

// The time zone has no token of its own here; drop it with its brackets and the blank
// (or ", ") that separates it from the rest.
void DropTimeZone(QList<TQtItem>& items)
{
    for (qsizetype k = 0; k < items.size();) {
        if (items[k].Field != u't') {
            ++k;
            continue;
        }
        QString* before = k > 0 && items[k - 1].Field == 0 ? &items[k - 1].Literal : nullptr;
        QString* after = k + 1 < items.size() && items[k + 1].Field == 0 ? &items[k + 1].Literal : nullptr;
        if (before && after && !before->isEmpty() && !after->isEmpty() &&
            ((before->back() == u'(' && after->front() == u')') ||
             (before->back() == u'[' && after->front() == u']'))) {
            before->chop(1);
            after->remove(0, 1);
        }
        if (before) {
            while (!before->isEmpty() && IsBlankOrComma(before->back()))
                before->chop(1);
        } else if (after) {
            while (!after->isEmpty() && after->front().isSpace())
                after->remove(0, 1);
        }
        items.removeAt(k);
    }
    items.removeIf([](const TQtItem& item) { return item.Field == 0 && item.Literal.isEmpty(); });
}

// The text between the first two fields of the given kinds, reduced to its first visible
// character ("yyyy. MM. dd." gives "."). `fallback` when the format has no such text.
QString SeparatorOf(const QList<TQtItem>& items, std::u16string_view fields, const QString& fallback)
{
    const auto isField = [&](qsizetype k) {
        return k >= 0 && k < items.size() && fields.find(items[k].Field) != std::u16string_view::npos &&
               items[k].Field != 0;
    };
    for (qsizetype k = 1; k + 1 < items.size(); ++k) {
        if (items[k].Field != 0 || !isField(k - 1) || !isField(k + 1)) continue;
        const QString& text = items[k].Literal;
        for (const QChar c : text)
            if (!c.isSpace() && c.category() != QChar::Other_Format) return QString(c);
        return text.left(1);
    }
    return fallback;
}

// Writes tokens and literal text in the token language, quoting what would be read as a token.
class TTokenWriter final
{
public:
    void Token(QStringView token)
    {
        CloseQuote();
        // Two runs of the same letter would merge into one token; an empty quote keeps them apart.
        if (!FText.isEmpty() && FLastWasToken && FText.back() == token.front()) FText += u"''";
        FText += token;
        FLastWasToken = true;
    }

    void Literal(QChar c, QStringView dateSeparator, QStringView timeSeparator)
    {
        FLastWasToken = false;
        const char16_t u = c.unicode();
        const bool separator = (u == u'/' && dateSeparator == u"/") || (u == u':' && timeSeparator == u":");
        const bool special =
            IsUpperAscii(ToUpperAscii(u)) || u == u'/' || u == u':' || u == u'\'' || u == u'"';
        if (separator || !special) {
            CloseQuote();
            FText += c;
            return;
        }
        const char16_t quote = u == u'\'' ? u'"' : u'\'';
        if (FQuote != quote) {
            CloseQuote();
            FText += QChar(quote);
            FQuote = quote;
        }
        FText += c;
    }

    QString Text()
    {
        CloseQuote();
        return FText;
    }

private:
    void CloseQuote()
    {
        if (FQuote == 0) return;
        FText += QChar(FQuote);
        FQuote = 0;
    }

    QString FText;
    char16_t FQuote = 0;
    bool FLastWasToken = false;
};

QString ToTokens(const QList<TQtItem>& items, QStringView dateSeparator, QStringView timeSeparator)
{
    TTokenWriter writer;
    for (const TQtItem& item : items) {
        const auto repeated = [&](char16_t letter) { return QString(item.Count, QChar(letter)); };
        switch (item.Field) {
        case 0:
            for (const QChar c : item.Literal)
                writer.Literal(c, dateSeparator, timeSeparator);
            break;
        case u'd':
            writer.Token(repeated(u'd'));
            break;
        case u'M':
            writer.Token(repeated(u'm'));
            break;
        case u'y':
            writer.Token(repeated(u'y'));
            break;
        case u'h':
        case u'H':
            writer.Token(repeated(u'h'));
            break;
        case u'm':
            writer.Token(repeated(u'n'));
            break;
        case u's':
            writer.Token(repeated(u's'));
            break;
        case u'z':
            writer.Token(u"zzz"); // Qt's z is the fraction without trailing zeros; zzz is nearest
            break;
        case u'a':
            writer.Token(u"AMPM");
            break;
        default:
            break;
        }
    }
    return writer.Text();
}

} // namespace

QString ConvertQtDateTimeFormat(QStringView qtFormat, QStringView dateSeparator, QStringView timeSeparator)
{
    QList<TQtItem> items = ParseQtFormat(qtFormat);
    DropTimeZone(items);
    return ToTokens(items, dateSeparator, timeSeparator);
}

TFormatSettings LocaleFormatSettings(const QLocale& locale)
{
    TFormatSettings settings;
    for (int k = 0; k < 7; ++k) {
        const int qtDay = k == 0 ? 7 : k; // Qt counts from Monday = 1
        settings.ShortDayNames[k] = locale.dayName(qtDay, QLocale::ShortFormat);
        settings.LongDayNames[k] = locale.dayName(qtDay, QLocale::LongFormat);
    }
    for (int k = 0; k < 12; ++k) {
        settings.ShortMonthNames[k] = locale.monthName(k + 1, QLocale::ShortFormat);
        settings.LongMonthNames[k] = locale.monthName(k + 1, QLocale::LongFormat);
    }

    QList<TQtItem> shortDate = ParseQtFormat(locale.dateFormat(QLocale::ShortFormat));
    QList<TQtItem> longDate = ParseQtFormat(locale.dateFormat(QLocale::LongFormat));
    QList<TQtItem> shortTime = ParseQtFormat(locale.timeFormat(QLocale::ShortFormat));
    QList<TQtItem> longTime = ParseQtFormat(locale.timeFormat(QLocale::LongFormat));
    for (QList<TQtItem>* items : {&shortDate, &longDate, &shortTime, &longTime})
        DropTimeZone(*items);

    settings.DateSeparator = SeparatorOf(shortDate, u"dMy", QStringLiteral("/"));
    settings.TimeSeparator = SeparatorOf(shortTime, u"hHms", QStringLiteral(":"));
    settings.ShortDateFormat = ToTokens(shortDate, settings.DateSeparator, settings.TimeSeparator);
    settings.LongDateFormat = ToTokens(longDate, settings.DateSeparator, settings.TimeSeparator);
    settings.ShortTimeFormat = ToTokens(shortTime, settings.DateSeparator, settings.TimeSeparator);
    settings.LongTimeFormat = ToTokens(longTime, settings.DateSeparator, settings.TimeSeparator);
    settings.TimeAMString = locale.amText();
    settings.TimePMString = locale.pmText();
    return settings;
}

const TFormatSettings& SystemFormatSettings()
{
    static const TFormatSettings settings = LocaleFormatSettings(QLocale::system());
    return settings;
}

TFormatSettings EnglishFormatSettings()
{
    TFormatSettings settings;
    settings.ShortDayNames = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                              QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                              QStringLiteral("Sat")};
    settings.LongDayNames = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                             QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                             QStringLiteral("Thursday"), QStringLiteral("Friday"),
                             QStringLiteral("Saturday")};
    settings.ShortMonthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    settings.LongMonthNames = {
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    settings.DateSeparator = QStringLiteral("/");
    settings.TimeSeparator = QStringLiteral(":");
    settings.ShortDateFormat = QStringLiteral("m/d/yyyy");
    settings.LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    settings.ShortTimeFormat = QStringLiteral("h:nn AMPM");
    settings.LongTimeFormat = QStringLiteral("h:nn:ss AMPM");
    settings.TimeAMString = QStringLiteral("AM");
    settings.TimePMString = QStringLiteral("PM");
    return settings;
}

QString FormatDateTime(QStringView format, TDateTime value, const TFormatSettings& settings)
{
    QString viaCodePage; // only non-ASCII formats can change on the way through the code page
    if (!IsAscii(format)) {
        viaCodePage = CodePage::FromAnsi(CodePage::ToAnsi(format));
        format = viaCodePage;
    }
    const TParts parts = Decode(value);
    TOutput out;
    TFormatter(settings, parts, out).Run(format.isEmpty() ? QStringView(u"c") : format, 0);
    return out.Result();
}

QString FormatDateTime(QStringView format, TDateTime value)
{
    return FormatDateTime(format, value, SystemFormatSettings());
}
