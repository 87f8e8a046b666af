// Reading the system's names and formats: Qt's format language turned into the tokens.
#include "support/DateTimeFormat.h"

#include <QLocale>
#include <string_view>

namespace {

// Covers ASCII only, so letters of other scripts count as ordinary text and the token writer
// leaves them unquoted.
constexpr bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// ---- Qt's date-time format language ----

// One element of a Qt format: a field (letter and how many of it) or literal text.
struct TQtItem
{
    char16_t Field = 0; // 0 for literal text
    // How many letters the item took from the format: "dddd" is Field d with Count 4. It stays 0
    // for literal text.
    qsizetype Count = 0;
    QString Literal;
};

// Extends the last item when that is already text, so the parser never leaves two literal items
// side by side. DropTimeZone and SeparatorOf count on this, because they look only at the direct
// neighbours of an item. Empty text adds nothing.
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
        // A doubled quote outside quoted text is one apostrophe. Otherwise the quote opens a text
        // in which a doubled quote again means an apostrophe; if the closing quote is missing, the
        // text runs to the end of the format.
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
        // Only `take` letters of the run go into this item and the rest is read again in the next
        // pass, so "ddddd" becomes dddd followed by d.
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
            // A year has two or four letters. A single y is literal text, so "yyy" gives the field
            // yy and then the text "y".
            take = run >= 4 ? 4 : run >= 2 ? 2 : 0;
            break;
        case u'h':
        case u'H':
        case u'm':
        case u's':
            take = std::min<qsizetype>(run, 2);
            break;
        case u'z':
            // "zz" is no unit of its own: it gives two fields of one z each.
            take = run >= 3 ? 3 : 1;
            break;
        case u'a':
        case u'A':
            // Looks at the next character instead of `run`, since the pair is made of different
            // letters. "AP", "ap", "aP" and a lone "a" all end as field a; the case is not kept.
            take = i + 1 < n && (format[i + 1] == u'p' || format[i + 1] == u'P') ? 2 : 1;
            field = u'a';
            break;
        case u't':
            // One item per letter, so "tttt" yields four zone items, which DropTimeZone removes
            // one after another.
            take = 1;
            break;
        default:
            break;
        }
        // Anything that is not a field moves on by a single character; AppendLiteral joins the
        // pieces again.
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
    // There is no step in the loop header: after a removal the next item has moved into position k
    // and must be looked at too.
    for (qsizetype k = 0; k < items.size();) {
        if (items[k].Field != u't') {
            ++k;
            continue;
        }
        QString* before = k > 0 && items[k - 1].Field == 0 ? &items[k - 1].Literal : nullptr;
        QString* after = k + 1 < items.size() && items[k + 1].Field == 0 ? &items[k + 1].Literal : nullptr;
        // Brackets go only as a matching pair directly around the zone. In "HH:mm (t)" the texts "
        // (" and ")" become " " and "", and the trimming below then empties the first as well.
        if (before && after && !before->isEmpty() && !after->isEmpty() &&
            ((before->back() == u'(' && after->front() == u')') ||
             (before->back() == u'[' && after->front() == u']'))) {
            before->chop(1);
            after->remove(0, 1);
        }
        // Only one side is trimmed, so the fields around the zone stay apart: "h:mm t AP" loses
        // the blank before t and keeps the one before AP. The text after the zone is trimmed only
        // when no text stands before it, as in "t h:mm".
        if (before) {
            while (!before->isEmpty() && IsBlankOrComma(before->back()))
                before->chop(1);
        } else if (after) {
            while (!after->isEmpty() && after->front().isSpace())
                after->remove(0, 1);
        }
        items.removeAt(k);
    }
    // Emptied texts are removed only now, so that the positions used in the loop above stay valid.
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
    // The first and last items are left out, because a separator needs a field on both sides.
    for (qsizetype k = 1; k + 1 < items.size(); ++k) {
        if (items[k].Field != 0 || !isField(k - 1) || !isField(k + 1)) continue;
        const QString& text = items[k].Literal;
        // Invisible format characters, such as direction marks, are skipped along with blanks. A
        // text with nothing else in it falls through to its first character, so "d M yyyy" gives a
        // blank.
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
    // Closes any open quote first, since letters inside it would be read as text. The empty quote
    // is needed for neighbours such as Qt's "Hh", which both map to h and come out as "h''h".
    void Token(QStringView token)
    {
        CloseQuote();
        // Two runs of the same letter would merge into one token; an empty quote keeps them apart.
        if (!FText.isEmpty() && FLastWasToken && FText.back() == token.front()) FText += u"''";
        FText += token;
        FLastWasToken = true;
    }

    // Quotes are opened only where needed and closed at the next harmless character: the text " de
    // " between d and MMMM gives "d 'de' mmmm". A "/" that is not the date separator is quoted,
    // because bare it would be replaced by that separator.
    void Literal(QChar c, QStringView dateSeparator, QStringView timeSeparator)
    {
        FLastWasToken = false;
        const char16_t u = c.unicode();
        const bool separator = (u == u'/' && dateSeparator == u"/") || (u == u':' && timeSeparator == u":");
        const bool special = IsAsciiLetter(u) || u == u'/' || u == u':' || u == u'\'' || u == u'"';
        if (separator || !special) {
            CloseQuote();
            FText += c;
            return;
        }
        // Neither quote character can stand inside its own kind, so an apostrophe goes into double
        // quotes and everything else into single ones. The text "o'clock" becomes 'o'"'"'clock'.
        const char16_t quote = u == u'\'' ? u'"' : u'\'';
        if (FQuote != quote) {
            CloseQuote();
            FText += QChar(quote);
            FQuote = quote;
        }
        FText += c;
    }

    // Closes a quote left open by trailing text, so it is called once all items are written.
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
    // The quote character currently open in FText, or 0 when none is.
    char16_t FQuote = 0;
    // Tells a token's last letter from an equal letter that ends a literal; only the former needs
    // the empty quote.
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
        // Both hour letters share one token, so the difference between them ends here.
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

// The separators come from the caller and are not derived from the format. "h:mm AP" gives "h:nn
// AMPM" with ":" as time separator, but "h':'nn AMPM" with ".".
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

    // All four formats are parsed before any is converted, because the separators found in the
    // short ones decide how "/" and ":" are written in every one.
    QList<TQtItem> shortDate = ParseQtFormat(locale.dateFormat(QLocale::ShortFormat));
    QList<TQtItem> longDate = ParseQtFormat(locale.dateFormat(QLocale::LongFormat));
    QList<TQtItem> shortTime = ParseQtFormat(locale.timeFormat(QLocale::ShortFormat));
    QList<TQtItem> longTime = ParseQtFormat(locale.timeFormat(QLocale::LongFormat));
    for (QList<TQtItem>* items : {&shortDate, &longDate, &shortTime, &longTime})
        DropTimeZone(*items);

    // A short date "dd.MM.yyyy" gives ".". The dots themselves still appear as plain characters in
    // the converted format; only "/" and ":" can act as separator tokens.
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

// The static is initialised once even when several threads make the first call, and the reference
// stays valid until the program exits. A later change of the system locale has no effect on it.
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
    // These formats are already in the token language and bypass the Qt conversion: m is the month
    // and nn the minutes. Their "/" and ":" are tokens that produce the two separators set above.
    settings.ShortDateFormat = QStringLiteral("m/d/yyyy");
    settings.LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    settings.ShortTimeFormat = QStringLiteral("h:nn AMPM");
    settings.LongTimeFormat = QStringLiteral("h:nn:ss AMPM");
    settings.TimeAMString = QStringLiteral("AM");
    settings.TimePMString = QStringLiteral("PM");
    return settings;
}
