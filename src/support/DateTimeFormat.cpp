/*
 * Turns a date-time value into text by walking a format string of letter tokens. The value is
 * first decoded into calendar fields; a formatter then reads the format from left to right and
 * appends each token's text to a fixed buffer. Tokens that name a system format run that format
 * through the same loop, one level deep. At the end the buffer is cut to a byte limit measured in
 * the 8-bit code page, without splitting a character.
 */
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

// Only a to z change. Other letters keep their value, so they can never be taken for a format
// token.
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
    // Or-ing all units together leaves a bit at 0x80 or above exactly when some unit has one, so
    // one comparison at the end is enough. Empty text counts as ASCII.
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
    // These bounds lie a day outside the supported range. They only keep the rounding to
    // milliseconds from overflowing on huge values; the clamp in milliseconds below sets the exact
    // first and last moment.
    constexpr double lowest = double(DateTime::UnixEpochDays + MinDays - 1);
    constexpr double highest = double(DateTime::UnixEpochDays + MaxDays + 2);
    // std::clamp would pass a NaN through, and rounding it to an integer has no defined result, so
    // it is shown as day 0, 30 December 1899.
    if (std::isnan(value)) value = 0.0;
    value = std::clamp(value, lowest, highest);
    const std::int64_t ms = std::clamp(DateTime::ToLocalMsecs(value), MinDays * DateTime::MsPerDay,
                                       (MaxDays + 1) * DateTime::MsPerDay - 1);
    std::int64_t days = ms / DateTime::MsPerDay;
    std::int64_t msOfDay = ms % DateTime::MsPerDay;
    // Division truncates toward zero, so times before 1970 need a step down. For ms = -1 it gives
    // day 0 and -1, which become day -1 and 86399999: 31 December 1969, 23:59:59.999.
    if (msOfDay < 0) {
        msOfDay += DateTime::MsPerDay;
        --days;
    }

    // Proleptic Gregorian calendar from a day count (H. Hinnant's civil_from_days).
    const std::int64_t z = days + 719468;
    // An era is 400 years, 146097 days. Years are counted from 1 March here, so that a leap day is
    // the last day of its year and shifts no month.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and five of them from March on take 153 days. For 1 January
    // 1970 dayOfYear is 306, so mp is 10, the month 1 and the day 1; January and February then add
    // one to the year.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;

    TParts parts{};
    parts.Day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    parts.Month = int(mp < 10 ? mp + 3 : mp - 9);
    parts.Year = int(yearOfEra + era * 400 + (parts.Month <= 2 ? 1 : 0));
    // The remainder is negative for days before 1970; adding 7 keeps the index into the day names
    // within 0 to 6. Day -1 gives 10 % 7 = 3, a Wednesday.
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
        // What does not fit is dropped silently; the formatter's loop asks Full() and stops soon
        // after.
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

    // Pads with zeros to minDigits but never shortens: 7 with 2 digits gives "07", 1234 with 2
    // gives "1234". A minus sign is not counted among the digits.
    void AppendNumber(int value, qsizetype minDigits)
    {
        if (value < 0) Append(u'-');
        // Negated as unsigned, because the lowest int has no positive counterpart.
        unsigned rest = value < 0 ? 0u - unsigned(value) : unsigned(value);
        char16_t digits[16];
        qsizetype n = 0;
        do {
            digits[n++] = char16_t(u'0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        // The digits are stored last one first, so padding at the end of the array becomes leading
        // zeros. The array's size bounds the padding.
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
        // The limit counts bytes, not characters. In UTF-8 an "a" followed by many two-byte
        // letters is cut at 255 bytes, as byte 256 would be half a letter.
        const QByteArray bytes = CodePage::ToAnsi(text);
        return CodePage::FromAnsi(QByteArrayView(bytes).first(CodePage::SafeCut(bytes, ResultLimit)));
    }

private:
    char16_t FBuffer[OutputCapacity];
    qsizetype FLength = 0;
    char16_t FHigh = 0; // all units or-ed together
};

// `upperWord` must already be in capitals, since only the text's side is converted. A word that
// would run past the end of the text does not match.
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

// Looks only at the text from `at` on. No one of the three words is the beginning of another, so
// the order of the tests does not matter.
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
            // Skips to the closing quote, which the loop's own step then passes. An unclosed quote
            // swallows the rest, so no token is found.
            ++j;
            while (j < format.size() && format[j] != c)
                ++j;
        } else if (c == u'a' || c == u'A') {
            // The first a decides even when it starts no token: in "h aaa am/pm" the day name
            // comes first, so that hour stays on the 24-hour clock.
            return AmPmAt(format, j) != TAmPm::None;
        } else if (c == u'h' || c == u'H') {
            // The designator belongs to the nearest hour before it: at 15:00, "h h am/pm" gives
            // "15 3 PM".
            return false;
        }
    }
    return false;
}

// Holds references only, so the settings, the fields and the output must outlive it. Nested runs
// append to the same output.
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
        // A system format that names a system format again adds nothing at depth 1. Without this,
        // a short date format containing "ddddd" would recurse without end.
        if (depth == 0) Run(systemFormat, 1);
    }
    const TEraInfo* CurrentEra() const;

    const TFormatSettings& FSettings;
    const TParts& FParts;
    TOutput& FOut;
};

// Takes the last entry in list order that has begun by the value's date, so the eras must be
// listed from oldest to newest. Null when none has begun. The key orders dates as numbers: 30
// April 2019 is 20190430.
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
    // Only letters outside quotes update this, so separators and quoted text between an hour and
    // its minutes do not matter. It is local to the run, so a nested system format does not see
    // the caller's last token.
    char16_t lastToken = u' ';
    // Once an AM/PM token has been seen, later hours of this format are 12-hour too, so
    // that locale formats with the designator first ("AMPM h:nn") work.
    bool twelveHour = false;

    while (i < n && !FOut.Full()) {
        const char16_t starter = format[i++].unicode();
        char16_t token = ToUpperAscii(starter);
        if (IsUpperAscii(token)) {
            // An m straight after an hour means minutes. In "hh:mm mm" the first becomes N and is
            // remembered as such, so the second is the month again.
            if (token == u'M' && lastToken == u'H') token = u'N';
            lastToken = token;
        }
        // Consumes the run of `starter` that began with the character just read.
        const auto takeRun = [&] {
            // The run must repeat the same letter in the same case: "Dd" is two runs of one, not
            // one run of two.
            const qsizetype begin = i - 1;
            while (i < n && format[i].unicode() == starter)
                ++i;
            return i - begin;
        };

        switch (token) {
        case u'Y': {
            const qsizetype count = takeRun();
            // Three or more letters give four digits: for 2005, "yy" is "05" and "yyy" is "2005".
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
            // `i` is already past the hour's run, so only what follows is searched.
            twelveHour = twelveHour || AmPmFollows(format, i);
            int hour = FParts.Hour;
            if (twelveHour) {
                hour %= 12;
                // Midnight and noon both read 12 on the 12-hour clock, while 13 becomes 1.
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
            // The run's length has no effect: "ccc" writes the date and time once.
            takeRun();
            if (depth == 0) {
                Run(FSettings.ShortDateFormat, 1);
                // At midnight only the date is written. Milliseconds are not looked at, so
                // 00:00:00.500 also counts as midnight.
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
                // Copied from the format itself, so its case is kept: in the afternoon "am/pm"
                // gives "pm" and "AM/PM" gives "PM".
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
                // The longer word is tested first, since "AAA" would match it too. No run is taken
                // here: "aaaaa" gives the long day name and then a plain "a".
                if (StartsWithNoCase(format, at, u"AAAA")) {
                    FOut.Append(FSettings.LongDayNames[FParts.DayOfWeek]);
                    i = at + 4;
                } else if (StartsWithNoCase(format, at, u"AAA")) {
                    FOut.Append(FSettings.ShortDayNames[FParts.DayOfWeek]);
                    i = at + 3;
                } else {
                    // Only this one letter is used up, so "aa" comes out unchanged, one letter per
                    // round.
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
                // Without eras the letters stay in the result as typed; with eras of which none
                // has begun, nothing is written.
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
            // Only the same kind of quote closes the text, so the other kind can stand inside it.
            // Without a closing quote the rest of the format is literal.
            while (i < n && format[i].unicode() != starter)
                ++i;
            FOut.Append(format.sliced(begin, i - begin));
            if (i < n) ++i; // the closing quote
            break;
        }
        default:
            // Letters without a meaning land here too and keep their case, but they have replaced
            // lastToken: in "hxm" the m is the month.
            FOut.Append(starter);
            break;
        }
    }
}

} // namespace

QString FormatDateTime(QStringView format, TDateTime value, const TFormatSettings& settings)
{
    QString viaCodePage; // only non-ASCII formats can change on the way through the code page
    if (!IsAscii(format)) {
        viaCodePage = CodePage::FromAnsi(CodePage::ToAnsi(format));
        // `format` now views viaCodePage, which is therefore declared outside this block and must
        // not change until Run is done.
        format = viaCodePage;
    }
    const TParts parts = Decode(value);
    TOutput out;
    // An empty format works as "c". It starts at depth 0, so the token can still expand into the
    // system formats.
    TFormatter(settings, parts, out).Run(format.isEmpty() ? QStringView(u"c") : format, 0);
    return out.Result();
}

QString FormatDateTime(QStringView format, TDateTime value)
{
    return FormatDateTime(format, value, SystemFormatSettings());
}
