/*
 * Checks the date formatter against fixed texts and against Qt's own output. Most tests are
 * tables: a data function fills rows, and the test function of the same name formats one row and
 * compares the text. Fixed expectations use the English settings, changed locally where
 * separators, eras or system formats matter, so they do not depend on the machine's language.
 * Later tests convert Qt formats into the token language and compare the results with QLocale, and
 * the last one looks at the machine's real settings.
 */
#include "support/CodePage.h"
#include "support/DateTimeFormat.h"

#include <QLocale>
#include <QTest>
#include <limits>

namespace {

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    // UTC so that no daylight-saving gap of the machine can move the fields.
    return DateTime::FromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC));
}

// Month 2 and minute 5 differ, so an m read the wrong way shows up, and the one-digit fields
// reveal whether zeros were padded.
const TDateTime Afternoon = At(2024, 2, 3, 14, 5, 9, 7); // a Saturday
const TDateTime Morning = At(2024, 2, 3, 9, 30);
const TDateTime Midnight = At(2024, 2, 3);
const TDateTime Noon = At(2024, 2, 3, 12);
// Date values count in days, so a millisecond is one 86,400,000th of a day.
constexpr double OneMs = 1.0 / 86'400'000.0;

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one with the same
// name plus _data, so the two must be renamed together. A slot without such a partner runs once.
class TDateTimeFormatTest final : public QObject
{
    Q_OBJECT

private slots:
    void formatsTokens_data();
    void formatsTokens();
    void expandsSystemFormatsOnce_data();
    void expandsSystemFormatsOnce();
    void usesSeparators_data();
    void usesSeparators();
    void formatsEras_data();
    void formatsEras();
    void cutsAfter256Bytes_data();
    void cutsAfter256Bytes();
    void replacesUnrepresentableCharacters();
    void clampsValuesOutOfRange_data();
    void clampsValuesOutOfRange();
    void convertsQtFormats_data();
    void convertsQtFormats();
    void convertedFormatsMatchQt_data();
    void convertedFormatsMatchQt();
    void localeSettingsMatchQt_data();
    void localeSettingsMatchQt();
    void systemSettingsAreUsable();
};

void TDateTimeFormatTest::formatsTokens_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // The typed parameters turn the literals into QString and double, since a value in a row must
    // have the type its column was declared with.
    const auto row = [](const char* tag, const QString& format, double value, const QString& expected) {
        QTest::newRow(tag) << format << value << expected;
    };

    row("default format", "dd.mm. hh:nn:ss:zzz", Afternoon, "03.02. 14:05:09:007");
    row("preset with year", "dd.mm.yy hh:nn:ss:zzz", Afternoon, "03.02.24 14:05:09:007");
    row("preset with ms", "dd.mm hh:nn:ss:zzz", Afternoon, "03.02 14:05:09:007");
    row("preset seconds", "dd.mm hh:nn:ss", Afternoon, "03.02 14:05:09");
    row("upper case", "DD.MM.YYYY HH:NN:SS", Afternoon, "03.02.2024 14:05:09");

    // m is the minute right after an hour, the month otherwise.
    row("mm after hh", "hh:mm", Afternoon, "14:05");
    // With no hour before it, m is the month, 02 here, where the row above gives the minute, 05.
    row("mm after dd", "dd.mm", Afternoon, "03.02");
    row("MM after HH", "HH:MM", Afternoon, "14:05");
    row("m after h", "h:m", Afternoon, "14:5");
    // Quoted text leaves the link between the hour and m intact, but a bare letter such as the x
    // in the next row cuts it, and mm becomes the month again.
    row("quoted text between", "hh'h'mm", Afternoon, "14h05");
    row("other letter between", "hh x mm", Afternoon, "14 x 02");
    // The hour is used up by the first m run: 05 is the minute, and the second mm gives the month,
    // 02.
    row("second m is month", "hh:mm:mm", Afternoon, "14:05:02");

    row("d m y", "d/m/y", Afternoon, "3/2/24");
    row("ddd", "ddd", Afternoon, "Sat");
    row("dddd", "dddd", Afternoon, "Saturday");
    // Five d stand for the short date format and six for the long one; a longer run counts as six.
    row("ddddd", "ddddd", Afternoon, "2/3/2024");
    row("dddddd", "dddddd", Afternoon, "Saturday, February 3, 2024");
    row("ddddddd", "ddddddd", Afternoon, "Saturday, February 3, 2024");
    row("mmm", "mmm", Afternoon, "Feb");
    row("mmmm", "mmmm", Afternoon, "February");
    // Runs of m longer than four still give the full month name.
    row("mmmmmm", "mmmmmm", Afternoon, "February");
    row("aaa", "aaa", Afternoon, "Sat");
    row("AAAA", "AAAA", Afternoon, "Saturday");
    row("aAa", "aAa", Afternoon, "Sat");
    // Four letters are taken as the day name and the fifth is left over as plain text. Fewer than
    // three, as in the next row, are no token at all.
    row("aaaaa", "aaaaa", Afternoon, "Saturdaya");
    row("lone a", "aa x", Afternoon, "aa x");

    row("yyyy", "yyyy", Afternoon, "2024");
    // Three or more y give the four-digit year, one or two give its last two digits.
    row("yyy", "yyy", Afternoon, "2024");
    row("yyyyy", "yyyyy", Afternoon, "2024");
    row("yy", "yy", Afternoon, "24");
    row("y", "y", Afternoon, "24");
    row("yy of 2005", "yy", At(2005, 1, 1), "05");
    // The year is padded to four digits, so year 5 becomes 0005.
    row("yyyy of year 5", "yyyy", At(5, 1, 1), "0005");

    row("z", "z", Afternoon, "7");
    row("zz", "zz", Afternoon, "07");
    // The run length sets the minimum number of digits for the 7 ms, up to three; a fourth z adds
    // nothing.
    row("zzz", "zzz", Afternoon, "007");
    row("zzzz", "zzzz", Afternoon, "007");
    row("h n s", "h:n:s", Afternoon, "14:5:9");
    row("long runs", "hhh:nnn:sss", Afternoon, "14:05:09");
    // Values are rounded to the nearest millisecond: 7.4 ms stays 007.
    row("ms rounded down", "zzz", Afternoon + 0.4 * OneMs, "007");
    // Here 999.6 ms rounds to 1000, which must carry into the seconds, so 09.999 turns into 10.000
    // and not into 09.1000.
    row("ms rounded up into next second", "hh:nn:ss.zzz", At(2024, 2, 3, 14, 5, 9, 999) + 0.6 * OneMs,
        "14:05:10.000");

    // One t is the short time and two or more are the long time with seconds.
    row("t", "t", Afternoon, "2:05 PM");
    row("tt", "tt", Afternoon, "2:05:09 PM");
    row("ttt", "ttt", Afternoon, "2:05:09 PM");
    row("c", "c", Afternoon, "2/3/2024 2:05:09 PM");
    row("cc", "cc", Afternoon, "2/3/2024 2:05:09 PM");
    // The c token leaves the time out when hour, minute and second are all zero. Half a second
    // past midnight still counts as midnight, while one full second brings the time back.
    row("c at midnight", "c", Midnight, "2/3/2024");
    row("c ignores ms", "c", Midnight + 500 * OneMs, "2/3/2024");
    row("c one second past midnight", "c", At(2024, 2, 3, 0, 0, 1), "2/3/2024 12:00:01 AM");
    // An empty format behaves as c does, including the missing time at midnight.
    row("empty", "", Afternoon, "2/3/2024 2:05:09 PM");
    row("empty at midnight", "", Midnight, "2/3/2024");

    // A marker later in the format switches the hour before it to the 12-hour clock, so the
    // formatter has to look ahead: 14 becomes 2, and both 0 and 12 become 12.
    row("AM/PM afternoon", "h AM/PM", Afternoon, "2 PM");
    row("AM/PM morning", "h AM/PM", Morning, "9 AM");
    row("AM/PM midnight", "h AM/PM", Midnight, "12 AM");
    row("AM/PM noon", "h AM/PM", Noon, "12 PM");
    // The slashed markers are copied as they are written, so the case of the chosen half survives:
    // Am/pM gives pM in the afternoon.
    row("am/pm as written", "hh am/pm", Afternoon, "02 pm");
    row("mixed case halves", "h Am/pM", Afternoon, "2 pM");
    row("A/P", "h A/P", Afternoon, "2 P");
    row("a/p morning", "h a/p", Morning, "9 a");
    row("AMPM", "h AMPM", Afternoon, "2 PM");
    // Without the slash the text comes from the settings, so the case of the token has no effect
    // and ampm gives AM.
    row("ampm gives designator", "h ampm", Morning, "9 AM");
    row("AM/PM alone", "AM/PM", Afternoon, "PM");
    row("no marker", "hh", Afternoon, "14");
    // A marker inside quotes is plain text and leaves the hour at 14.
    row("quoted marker", "h 'am/pm'", Afternoon, "14 am/pm");
    // The search for a marker ends at the first unquoted a. Here that is the one in ab, so the
    // hour stays 14, although the real marker is still printed as PM.
    row("first a decides", "h ab AM/PM", Afternoon, "14 ab PM");
    // The search also ends at the next hour token: the first h gives 14, and the second one, which
    // does reach the marker, gives 2.
    row("next h stops search", "h h AM/PM", Afternoon, "14 2 PM");
    // A marker in front of the hour works as well.
    row("designator first", "AMPM h", Afternoon, "PM 2");

    row("quoted letters", "'hh:nn' hh", Afternoon, "hh:nn 14");
    row("double quoted", "\"dd\" d", Afternoon, "dd 3");
    row("apostrophe in double quotes", "\"it's\"", Afternoon, "it's");
    // A doubled apostrophe is no escape here: it closes one quoted part and opens the next, so
    // nothing is printed for it. A literal apostrophe needs double quotes around it.
    row("two quoted parts", "'it''s'", Afternoon, "its");
    // Without the empty quotes the four d would form one run and print Saturday.
    row("empty quotes keep runs apart", "dd''dd", Afternoon, "0303");
    // A quote that is never closed reaches to the end of the format, so mm comes out as text.
    row("unterminated quote", "hh 'mm", Afternoon, "14 mm");
    row("unterminated double quote", "d \"yy", Afternoon, "3 yy");

    row("separators", "dd/mm hh:nn", Afternoon, "03/02 14:05");
    row("other characters", "[dd] #1 b", Afternoon, "[03] #1 b");
    row("non-ASCII", "dd° äöü", Afternoon, "03° äöü");
    // The era tokens have no meaning while the settings list no eras, so the letters pass through
    // unchanged.
    row("e and g without eras", "e g ee gg", Afternoon, "e g ee gg");
}

void TDateTimeFormatTest::formatsTokens()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTime(format, value, EnglishFormatSettings()), expected);
}

void TDateTimeFormatTest::expandsSystemFormatsOnce_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // The 3 comes from the leading d of the short date format; the five system tokens in its
    // brackets expand to nothing.
    QTest::newRow("short date") << "ddddd" << Afternoon << "3[][][][][]";
    QTest::newRow("short time") << "t" << Afternoon << "14 x ";
    // The c token joins the short date and the long time with a space: the second part is h:nn
    // followed by a nested c that stays empty.
    QTest::newRow("c") << "c" << Afternoon << "3[][][][][] 14:05[]";
    QTest::newRow("c at midnight") << "c" << Midnight << "3[][][][][]";
    QTest::newRow("empty") << "" << Afternoon << "3[][][][][] 14:05[]";
}

void TDateTimeFormatTest::expandsSystemFormatsOnce()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, expected);

    TFormatSettings settings = EnglishFormatSettings();
    // These formats contain tokens that lead back to themselves. Expanding them without a limit
    // would never end, so a system token met inside an expanded format has to give empty text.
    settings.ShortDateFormat = "d[ddddd][dddddd][t][tt][c]";
    settings.ShortTimeFormat = "hh 'x' t";
    settings.LongTimeFormat = "h:nn[c]";
    QCOMPARE(FormatDateTime(format, value, settings), expected);
}

void TDateTimeFormatTest::usesSeparators_data()
{
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dash and dot") << "-"
                                  << "."
                                  << "dd/mm hh:nn"
                                  << "03-02 14.05";
    // The dots between day and month are ordinary characters of this format; just the colons are
    // replaced by the time separator.
    QTest::newRow("default format") << "."
                                    << "."
                                    << "dd.mm. hh:nn:ss:zzz"
                                    << "03.02. 14.05.09.007";
    // An empty separator removes the character altogether, so the fields run together.
    QTest::newRow("empty") << ""
                           << ""
                           << "dd/mm hh:nn"
                           << "0302 1405";
    QTest::newRow("several characters") << ". "
                                        << " h "
                                        << "dd/mm hh:nn"
                                        << "03. 02 14 h 05";
    // Quoting is the way to print a slash or colon whatever the separators are.
    QTest::newRow("quoted are literal") << "-"
                                        << "."
                                        << "'/:'"
                                        << "/:";
}

void TDateTimeFormatTest::usesSeparators()
{
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QFETCH(QString, format);
    QFETCH(QString, expected);

    TFormatSettings settings = EnglishFormatSettings();
    settings.DateSeparator = dateSeparator;
    settings.TimeSeparator = timeSeparator;
    QCOMPARE(FormatDateTime(format, Afternoon, settings), expected);
}

void TDateTimeFormatTest::formatsEras_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // The era year counts from 1 in the year the era starts: 2024 - 2019 + 1 = 6.
    QTest::newRow("short name and year") << "g e" << Afternoon << "R 6";
    QTest::newRow("long name, two digits") << "gg ee" << Afternoon << "令和 06";
    // More than two letters behave as two do: the long name and a two-digit year.
    QTest::newRow("longer runs") << "ggg eee" << Afternoon << "令和 06";
    // The era is chosen by the exact day and not by the year. One day before the new era starts,
    // the old one still counts: 2019 - 1989 + 1 = 31.
    QTest::newRow("last day of previous era") << "gg e" << At(2019, 4, 30) << "平成 31";
    QTest::newRow("first day of era") << "gg e" << At(2019, 5, 1) << "令和 1";
    // A date older than the first era gives empty text for both tokens, which leaves the space
    // between them.
    QTest::newRow("before first era") << "[gg e]" << At(1980, 1, 1) << "[ ]";
    // With an empty short name, g falls back to the long one.
    QTest::newRow("no short name") << "g" << At(1990, 1, 1) << "平成";
}

void TDateTimeFormatTest::formatsEras()
{
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, expected);

    TFormatSettings settings = EnglishFormatSettings();
    // An entry holds the long name, the short name and the first day of the era.
    settings.Eras = {{"平成", "", QDate(1989, 1, 8)}, {"令和", "R", QDate(2019, 5, 1)}};
    QCOMPARE(FormatDateTime(format, value, settings), expected);
}

void TDateTimeFormatTest::cutsAfter256Bytes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    const QString x255(255, u'x');
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, 2 UTF-16 units

    // The limit is inclusive: 255 + 1 bytes come through whole.
    QTest::newRow("exactly 256") << x255 + "b" << x255 + "b";
    // The output is what counts, not the format: 40 names with a dot would make 360 characters.
    QTest::newRow("ASCII from names")
        << QString("dddd.").repeated(40) << QString("Saturday.").repeated(40).first(256);
    QTest::newRow("quoted ASCII") << "'" + QString(300, u'b') + "'" << QString(256, u'b');
    // The limit is in bytes, not characters: at two bytes each, 128 of them fill the 256.
    QTest::newRow("two-byte characters") << QString(200, u'é') << QString(128, u'é');
    // After the x, 127 two-byte characters make 255 bytes. The next one would be split by the
    // limit, so it is dropped whole.
    QTest::newRow("character across the limit") << "x" + QString(200, u'é') << "x" + QString(127, u'é');
    QTest::newRow("last byte free") << x255 + "é" << x255;
    // 85 characters of three bytes make 255, and one more does not fit.
    QTest::newRow("three-byte characters") << QString(100, u'€') << QString(85, u'€');
    // 64 characters of four bytes fill the limit exactly, and no pair is torn into a lone
    // surrogate.
    QTest::newRow("surrogate pairs") << smile.repeated(100) << smile.repeated(64);
    // Once the limit is reached, later tokens add nothing.
    QTest::newRow("tokens after the limit") << QString(300, u'é') + "ddddd" << QString(128, u'é');
}

void TDateTimeFormatTest::cutsAfter256Bytes()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTime(format, Afternoon, EnglishFormatSettings()), expected);
}

void TDateTimeFormatTest::replacesUnrepresentableCharacters()
{
    // A lone surrogate has no form in any 8-bit code page; it must not come out again.
    const QString format = QString(QChar(0xD800)) + " d";
    const QString result = FormatDateTime(format, Afternoon, EnglishFormatSettings());
    QVERIFY(!result.contains(QChar(0xD800)));
    // The ending " 3" is two characters long, so a longer result shows that something took the
    // place of the surrogate.
    QVERIFY(result.size() > 2);
    QVERIFY(result.endsWith(" 3"));
}

void TDateTimeFormatTest::clampsValuesOutOfRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    constexpr double inf = std::numeric_limits<double>::infinity();
    // A value that is not a number is shown as day zero of the date scale.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "1899-12-30 00:00:00.000";
    QTest::newRow("+inf") << inf << "9999-12-31 23:59:59.999";
    QTest::newRow("-inf") << -inf << "0001-01-01 00:00:00.000";
    QTest::newRow("huge") << 1e300 << "9999-12-31 23:59:59.999";
    // The extra 0.7 ms would round up into the year 10000, so the result must be held at the last
    // millisecond.
    QTest::newRow("just past the end")
        << At(9999, 12, 31, 23, 59, 59, 999) + 0.7 * OneMs << "9999-12-31 23:59:59.999";
    QTest::newRow("first day") << At(1, 1, 1) << "0001-01-01 00:00:00.000";
}

void TDateTimeFormatTest::clampsValuesOutOfRange()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", value, EnglishFormatSettings()), expected);
}

void TDateTimeFormatTest::convertsQtFormats_data()
{
    // The separators are part of the input because the formatter replaces a bare slash or colon,
    // which the converter has to allow for.
    QTest::addColumn<QString>("qtFormat");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    QTest::addColumn<QString>("expected");

    QTest::newRow("German date") << "dd.MM.yyyy"
                                 << "."
                                 << ":"
                                 << "dd.mm.yyyy";
    QTest::newRow("US date") << "M/d/yy"
                             << "/"
                             << ":"
                             << "m/d/yy";
    // Here the slash must be quoted, or the formatter would print the date separator, a dot, in
    // its place.
    QTest::newRow("slash not the separator") << "M/d/yy"
                                             << "."
                                             << ":"
                                             << "m'/'d'/'yy";
    // Qt tells month and minute apart by case. The token language ignores case, so Qt's minutes
    // become nn.
    QTest::newRow("24-hour time") << "HH:mm:ss"
                                  << "/"
                                  << ":"
                                  << "hh:nn:ss";
    QTest::newRow("colon not the separator") << "HH:mm"
                                             << "/"
                                             << "."
                                             << "hh':'nn";
    QTest::newRow("dot time") << "H.mm"
                              << "."
                              << "."
                              << "h.nn";
    // Qt's AP becomes the AMPM token, which takes its text from the settings.
    QTest::newRow("AP") << "h:mm AP"
                        << "/"
                        << ":"
                        << "h:nn AMPM";
    QTest::newRow("ap first") << "ap h:mm"
                              << "/"
                              << ":"
                              << "AMPM h:nn";
    QTest::newRow("lone a") << "h:mm a"
                            << "/"
                            << ":"
                            << "h:nn AMPM";
    // The token language has no time zone, so it is removed together with the space before it. The
    // rows below do the same with brackets, a comma and a zone at the start, so that no stray
    // punctuation is left.
    QTest::newRow("zone at end") << "h:mm:ss AP t"
                                 << "/"
                                 << ":"
                                 << "h:nn:ss AMPM";
    QTest::newRow("zone in parentheses") << "H:mm:ss (t)"
                                         << "/"
                                         << ":"
                                         << "h:nn:ss";
    // B is text in the Qt format and is quoted in the result.
    QTest::newRow("zone in brackets") << "Bh:mm:ss [t]"
                                      << "/"
                                      << ":"
                                      << "'B'h:nn:ss";
    QTest::newRow("zone first") << "t HH:mm:ss"
                                << "/"
                                << ":"
                                << "hh:nn:ss";
    QTest::newRow("zone after comma") << "h:mm:ss AP, t"
                                      << "/"
                                      << ":"
                                      << "h:nn:ss AMPM";
    QTest::newRow("quoted words") << "dddd, d 'de' MMMM 'de' yyyy"
                                  << "/"
                                  << ":"
                                  << "dddd, d 'de' mmmm 'de' yyyy";
    // Qt reads a doubled apostrophe inside quotes as one apostrophe. The target has no such
    // escape, so the quoted part is closed, the apostrophe goes into double quotes, and a new part
    // begins.
    QTest::newRow("apostrophe") << "'it''s' HH"
                                << "/"
                                << ":"
                                << "'it'\"'\"'s' hh";
    QTest::newRow("z is the three-digit fraction") << "zzz z"
                                                   << "/"
                                                   << ":"
                                                   << "zzz zzz";
    // Qt reads five d as dddd and d. Written together they would mean the short date here, so
    // empty quotes separate them.
    QTest::newRow("runs kept apart") << "ddddd"
                                     << "/"
                                     << ":"
                                     << "dddd''d";
    // Qt takes yy and leaves the third y as text, which has to be quoted because a bare y is a
    // year here.
    QTest::newRow("lone y is text") << "yyy"
                                    << "/"
                                    << ":"
                                    << "yy'y'";
}

void TDateTimeFormatTest::convertsQtFormats()
{
    QFETCH(QString, qtFormat);
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QFETCH(QString, expected);
    QCOMPARE(ConvertQtDateTimeFormat(qtFormat, dateSeparator, timeSeparator), expected);
}

void TDateTimeFormatTest::convertedFormatsMatchQt_data()
{
    QTest::addColumn<QString>("qtFormat");
    QTest::addColumn<double>("value");

    // The formats mix quotes, odd run lengths, text letters and separators. Their expected text
    // comes from Qt at run time, so none is written down.
    for (const char* format :
         {"dd.MM.yyyy HH:mm:ss.zzz", "d/M/yy h:m:s", "ddd MMM d yyyy", "dddd, d 'de' MMMM 'de' yyyy",
          "'it''s' HH:mm", "'say \"hi\"' ''", "yyy y yyyyy", "ddddd MMMMM", "hhh zzz", "h:mm AP", "AP h:mm",
          "HH 'h' mm 'min' ss 's'", "b c e g n x /:\"", "h:mm:ss A"}) {
        QTest::addRow("%s afternoon", format) << QString::fromUtf8(format) << Afternoon;
        // The morning value covers the other half of the day and a one-digit hour.
        QTest::addRow("%s morning", format) << QString::fromUtf8(format) << Morning;
    }
}

void TDateTimeFormatTest::convertedFormatsMatchQt()
{
    QFETCH(QString, qtFormat);
    QFETCH(double, value);

    // The C locale gives the same names and separators on any machine.
    const QLocale locale = QLocale::c();
    const TFormatSettings settings = LocaleFormatSettings(locale);
    const QString format = ConvertQtDateTimeFormat(qtFormat, settings.DateSeparator, settings.TimeSeparator);
    // Both sides start from the same value, so a difference lies in the conversion, the settings
    // or the formatter.
    QCOMPARE(FormatDateTime(format, value, settings),
             locale.toString(DateTime::ToQDateTime(value), qtFormat));
}

void TDateTimeFormatTest::localeSettingsMatchQt_data()
{
    QTest::addColumn<QString>("localeName");
    // Locales with ASCII digits (the formatter writes no others) and designators that Qt
    // does not change the case of.
    for (const char* name :
         {"C", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP", "ko_KR", "zh_CN", "zh_TW", "hu_HU", "es_ES",
          "ru_RU", "pl_PL", "fi_FI", "bg_BG", "th_TH", "he_IL", "lt_LT", "tr_TR"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TDateTimeFormatTest::localeSettingsMatchQt()
{
    QFETCH(QString, localeName);

    const QLocale locale(localeName);
    const TFormatSettings settings = LocaleFormatSettings(locale);
    const QDateTime dateTime = DateTime::ToQDateTime(Afternoon);
    QCOMPARE(FormatDateTime(u"ddddd", Afternoon, settings),
             locale.toString(dateTime.date(), QLocale::ShortFormat));
    QCOMPARE(FormatDateTime(u"dddddd", Afternoon, settings),
             locale.toString(dateTime.date(), QLocale::LongFormat));
    QCOMPARE(FormatDateTime(u"t", Afternoon, settings),
             locale.toString(dateTime.time(), QLocale::ShortFormat));
    // Qt's long time names the time zone, which the token language cannot.
    const QString longTime = FormatDateTime(u"tt", Afternoon, settings);
    QVERIFY2(locale.toString(dateTime.time(), QLocale::LongFormat).contains(longTime), qPrintable(longTime));
    QVERIFY(!settings.DateSeparator.isEmpty());
    QVERIFY(!settings.TimeSeparator.isEmpty());
    // The settings start the week with Sunday at index 0, while Qt numbers Monday 1 to Sunday 7.
    QCOMPARE(settings.ShortDayNames[0], locale.dayName(7, QLocale::ShortFormat));
    // Arrays count from 0 and Qt's months from 1, so index 11 is December.
    QCOMPARE(settings.LongMonthNames[11], locale.monthName(12, QLocale::LongFormat));
}

void TDateTimeFormatTest::systemSettingsAreUsable()
{
    const TFormatSettings& settings = SystemFormatSettings();
    // Compares addresses: repeated calls must return the same object, not merely equal settings.
    QCOMPARE(&SystemFormatSettings(), &settings);
    QVERIFY(!settings.ShortDateFormat.isEmpty());
    QVERIFY(!settings.LongTimeFormat.isEmpty());
    QVERIFY(!settings.DateSeparator.isEmpty());
    QVERIFY(!settings.TimeSeparator.isEmpty());

    // The short date shows the day: two different days give two different texts.
    const QString first = FormatDateTime(u"ddddd", At(2024, 2, 3));
    QVERIFY(!first.isEmpty());
    QVERIFY(first != FormatDateTime(u"ddddd", At(2024, 2, 4)));
    // Without a settings argument the formatter must use the system settings, and an empty format
    // must again equal c.
    QCOMPARE(FormatDateTime(u"", Afternoon), FormatDateTime(u"c", Afternoon, settings));
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TDateTimeFormatTest)
#include "tst_datetimeformat.moc"
