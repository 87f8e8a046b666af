/*
 * Checks the version text, the credits from their source text to the scrolling widget, the About
 * box and the command line. The parser tests compare plain values, while the widget tests either
 * step the credits by hand or show real windows and wait for them. The last test starts the built
 * program as a process of its own and judges its output and exit code. Most checks use tables of
 * rows, so a new case is usually one more row.
 */
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "engine/DeliveryLock.h"
#include "support/SystemFont.h"
#include "support/Version.h"
#include "ui/AboutForm.h"
#include "ui/ScrollingCredits.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Lets the data tables hold these types in their columns and QFETCH read them back.
Q_DECLARE_METATYPE(TCreditLine)
Q_DECLARE_METATYPE(TCommandLine::TAction)

namespace {

// Builds an expected line; what is left out means plain text without a colour of its own.
TCreditLine Line(const QString& text, bool bold = false, bool underline = false, bool italic = false,
                 std::optional<QColor> color = std::nullopt)
{
    return TCreditLine{text, bold, underline, italic, color};
}

// Lines of the shown credits, codes read.
QStringList ShownTexts(const TScrollingCredits& credits)
{
    QStringList texts;
    for (const TCreditLine& line : credits.Lines())
        texts.append(line.Text);
    return texts;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot named by the rest, which then runs once per row, so the two names must stay in step.
class TAboutTest final : public QObject
{
    Q_OBJECT

private:
    // Declared before FConfigHome, so it is made first and destroyed last; both last through all
    // the tests.
    TDeliveryLock FLock;
    TestSupport::TConfigHome FConfigHome; // the main window must never see the user's own settings

private Q_SLOTS:
    // Trailing zeros go, but a lone 0 stays. Minor 10 and minor 100 both give "1.1.101", so the
    // text cannot be turned back into its numbers.
    void versionString_data()
    {
        QTest::addColumn<int>("minor");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("3 keeps its leading zero") << 3 << QByteArray("1.03.101");
        QTest::newRow("10 reads as .1") << 10 << QByteArray("1.1.101");
        QTest::newRow("0 stays one digit") << 0 << QByteArray("1.0.101");
        QTest::newRow("30 reads as .3") << 30 << QByteArray("1.3.101");
        QTest::newRow("12 unchanged") << 12 << QByteArray("1.12.101");
        QTest::newRow("100 drops both zeros") << 100 << QByteArray("1.1.101");
    }

    void versionString()
    {
        QFETCH(int, minor);
        QFETCH(QByteArray, expected);
        QCOMPARE(FormatVersionString(1, minor, 101), expected);
    }

    // The build system writes the same text into the Windows version resource.
    void versionStringMatchesBuildSystem()
    {
        QCOMPARE(GetVersionString(), QByteArray(ORVELLE_VERSION_TEXT));
        // The line above passes whenever both sides change together; this literal does not, so a
        // new version number has to be entered here too.
        QCOMPARE(GetVersionString(), QByteArray("1.03.101"));
    }

    // The rows cover each code, then the broken ones. What matters in the latter is how much text
    // disappears with the code.
    void creditLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<TCreditLine>("expected");
        QTest::newRow("plain") << "Qt" << Line("Qt");
        QTest::newRow("empty") << "" << Line("");
        QTest::newRow("bold, underlined, one ampersand")
            << "&b&uComponents && Libraries" << Line("Components & Libraries", true, true);
        QTest::newRow("italic") << "&iIn no particular order"
                                << Line("In no particular order", false, false, true);
        QTest::newRow("codes in upper case") << "&B&I&UName" << Line("Name", true, true, true);
        QTest::newRow("code in the middle") << "Big &bnews" << Line("Big news", true);
        // The first two characters are used up as one ampersand, so the "b" is ordinary text.
        QTest::newRow("&& is not a code") << "&&b" << Line("&b");
        QTest::newRow("colour") << "&c255,0,16;Red" << Line("Red", false, false, false, QColor(255, 0, 16));
        QTest::newRow("colour with spaces")
            << "&c 1, 2 ,3;x" << Line("x", false, false, false, QColor(1, 2, 3));
        // The whole code goes, its ";" included, and nothing is left to show.
        QTest::newRow("two numbers only") << "&c1,2;" << Line("");
        QTest::newRow("colour out of range") << "&c1,2,256;x" << Line("x");
        QTest::newRow("colour not a number") << "&cred;x" << Line("x");
        // Without a ";" the parser cannot tell where the colour ends, so the numbers stay in sight
        // as text.
        QTest::newRow("colour without end") << "&c1,2,3 x" << Line("1,2,3 x");
        QTest::newRow("unknown code") << "&xHidden" << Line("Hidden");
        // Only the ampersand goes; the space before it stays.
        QTest::newRow("lone ampersand at the end") << "end &" << Line("end ");
    }

    void creditLine()
    {
        QFETCH(QString, line);
        QFETCH(TCreditLine, expected);
        const TCreditLine parsed = ParseCreditLine(line);
        // Compared field by field, so that a failure names the one that differs.
        QCOMPARE(parsed.Text, expected.Text);
        QCOMPARE(parsed.Bold, expected.Bold);
        QCOMPARE(parsed.Underline, expected.Underline);
        QCOMPARE(parsed.Italic, expected.Italic);
        QCOMPARE(parsed.Color, expected.Color);
    }

    void versionReplacedIgnoringCase()
    {
        const QStringList lines = CreditsLines(
            QStringLiteral("Version %VERSION%\r\n%version% and %VeRsIoN%\r\n\r\n%QT_VERSION%\r\n"),
            QStringLiteral("1.03.101"));
        // "%QT_VERSION%" stays as it is, because its "VERSION%" has no percent sign directly in
        // front. The blank line in the middle is kept, while the line break at the very end adds
        // no fifth entry.
        QCOMPARE(lines, (QStringList{"Version 1.03.101", "1.03.101 and 1.03.101", "", "%QT_VERSION%"}));
    }

    // The credits name the libraries this build links, with the versions loaded now.
    void creditsNameLinkedLibraries()
    {
        const QStringList lines = CreditsLines(CreditsText(), QStringLiteral("9.9.9"));
        QCOMPARE(lines.value(0), QStringLiteral("&b&uOrvelle"));
        QCOMPARE(lines.value(1), QStringLiteral("Version 9.9.9"));
        QVERIFY(lines.contains(QStringLiteral("&b&uComponents && Libraries")));
        QVERIFY(lines.contains(QStringLiteral("&iIn no particular order")));
        // Qt is looked up by its full running version, PCRE2 only by the start of its number, so
        // another 10.x release passes.
        for (const QString& library :
             {QStringLiteral("&bQt ") + QString::fromLatin1(qVersion()), QStringLiteral("&bPCRE2 10.")}) {
            const auto entry = std::find_if(lines.begin(), lines.end(),
                                            [&](const QString& line) { return line.startsWith(library); });
            QVERIFY2(entry != lines.end(), qPrintable(library));
            // Takes the library's name and the three lines after it. Exactly one of the four may
            // speak of a licence: none means it is missing or too far down, two that the next
            // entry's has slipped in.
            const QStringList rest = lines.mid(entry - lines.begin(), 4);
            QVERIFY2(rest.filter(QStringLiteral("Licensed under")).size() == 1, qPrintable(rest.join('|')));
        }
        // A percent sign left over would be a placeholder that nothing replaced.
        QVERIFY(lines.filter(QStringLiteral("%")).isEmpty());
        // Four empty lines, the last entry's own included, before the icons' heading.
        const qsizetype icons = lines.indexOf(QStringLiteral("&b&uApplication Toolbar Icons"));
        // Also fails when the heading is missing, since indexOf then gives -1, and keeps the
        // positions below within the list.
        QVERIFY(icons >= 5);
        // One text and four empty lines joined by "|" give that text followed by four bars. The
        // check after it rules out a fifth empty line, which would pass here as well.
        QCOMPARE(lines.mid(icons - 5, 5).join(u'|'), lines.at(icons - 5) + QStringLiteral("||||"));
        QVERIFY(!lines.at(icons - 5).isEmpty());
    }

    // The widget is not shown, so its timer stays off and the calls to Step are all that moves the
    // text.
    void scrollWrapsAfterLastLineLeftTop()
    {
        TScrollingCredits credits;
        // Comes before SetLines, whose restart takes the starting position from the height.
        credits.resize(100, 50); // 48 pixels inside the border
        credits.SetLines({QStringLiteral("one"), QString(), QStringLiteral("&bthree")});
        credits.SetAnimate(true);
        const int lineHeight = credits.LineHeight();
        // LineHeight gives at least 1 whatever the font, so only a larger value shows that the
        // font was measured.
        QVERIFY(lineHeight > 1);
        QCOMPARE(credits.TextHeight(), 3 * lineHeight);
        QCOMPARE(credits.Position(), 48); // just below the bottom edge

        // With lines of 15 pixels this makes 92 steps, from 48 down to -44. The text's bottom edge
        // is then at 1, one step short of starting over.
        for (int i = 0; i < 48 + 3 * lineHeight - 1; ++i)
            credits.Step();
        QCOMPARE(credits.Position(), 1 - 3 * lineHeight); // the last line's lowest pixel is still in
        credits.Step();
        QCOMPARE(credits.Position(), 48); // in again from the bottom
        credits.Step();
        QCOMPARE(credits.Position(), 47);

        // Without the border the whole height is inside.
        credits.SetBorder(false);
        // Removing the border does not move the text, and switching on what is already on does
        // nothing, so scrolling goes off and on again to start from the new height.
        credits.SetAnimate(false);
        credits.SetAnimate(true);
        QCOMPARE(credits.Position(), 50);
    }

    // Goes through the conditions one at a time: switched on but hidden, shown, hidden again,
    // shown again, and last shown but switched off.
    void timerRunsOnlyWhileShown()
    {
        TAboutForm box(nullptr);
        QVERIFY(box.ScrollingCredits->Animate());
        QVERIFY(!box.ScrollingCredits->IsTimerRunning());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.ScrollingCredits->IsTimerRunning());
        const int start = box.ScrollingCredits->Position();
        // Waits for real ticks, as the position falls only when the timer calls Step.
        QTRY_VERIFY(box.ScrollingCredits->Position() < start);
        box.hide();
        // Needs no waiting: hide() delivers the hide event before it returns.
        QVERIFY(!box.ScrollingCredits->IsTimerRunning());
        box.show();
        QVERIFY(box.ScrollingCredits->IsTimerRunning());
        box.ScrollingCredits->SetAnimate(false);
        QVERIFY(!box.ScrollingCredits->IsTimerRunning());
    }

    void layoutAndTexts()
    {
        TAboutForm box(nullptr);
        const QString version = QString::fromLatin1(GetVersionString());
        QCOMPARE(box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(box.size(), QSize(297, 259));
        // Equal limits mean that the user cannot resize the box.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        QCOMPARE(box.palette().color(QPalette::Window), QColor(Qt::white));
        // The parts fit together: 10 pixels of margin on both sides leave 277 of 297, the credits
        // end at 10 + 214 = 224 where the bottom panel begins, and its 35 pixels reach the full
        // 259. A change to one of these sizes usually needs the others changed too.
        QCOMPARE(box.ScrollingCredits->geometry(), QRect(10, 10, 277, 214));
        QCOMPARE(box.BottomPanel->geometry(), QRect(0, 224, 297, 35));
        QCOMPARE(box.VersionLabel->pos(), QPoint(10, 10));
        QCOMPARE(box.VersionLabel->text(), version);
        // Its right edge is at 212 + 75 = 287, the same 10 pixels from the side as the credits.
        QCOMPARE(box.OKButton->geometry(), QRect(212, 3, 75, 25));
        QCOMPARE(box.OKButton->text(), QStringLiteral("OK"));
        QVERIFY(box.OKButton->isDefault());
        QCOMPARE(box.ScrollingCredits->Interval(), 50);
        QVERIFY(box.ScrollingCredits->Border());
        QCOMPARE(box.ScrollingCredits->FontColor(), QColor(Qt::black));
        // Index 1 is the credits' second line; value() gives an empty text instead of stopping the
        // program if there is none.
        QCOMPARE(ShownTexts(*box.ScrollingCredits).value(1), QStringLiteral("Version ") + version);

        // Asks for the system font in the same way, so the test does not depend on the fonts of
        // one machine.
        QFont systemFont;
        ApplySystemFont(systemFont);
        QCOMPARE(box.font().family(), systemFont.family());
        QCOMPARE(box.ScrollingCredits->CreditsFont().family(), systemFont.family());
        QCOMPARE(box.ScrollingCredits->CreditsFont().pointSizeF(), systemFont.pointSizeF());
    }

    // A credits line wider than the area would be cut at both sides.
    void creditsFitTheArea()
    {
        TAboutForm box(nullptr);
        const TScrollingCredits& credits = *box.ScrollingCredits;
        // Two pixels less for the left and right border, so 275 of the 277.
        const int room = credits.width() - 2;
        for (const TCreditLine& line : credits.Lines()) {
            QFont font = credits.CreditsFont();
            // Bold and italic change how wide the text is; an underline does not, so it is left
            // out.
            font.setBold(line.Bold);
            font.setItalic(line.Italic);
            const int width = QFontMetrics(font).horizontalAdvance(line.Text);
            QVERIFY2(width <= room,
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(line.Text).arg(width).arg(room)));
        }
    }

    void closing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
        // Return is sent to the box, not to the button, so this row also needs OK to be the
        // default button.
        QTest::newRow("Enter presses OK") << int(Qt::Key_Return) << int(QDialog::Accepted);
    }

    void closing()
    {
        QFETCH(int, key);
        QFETCH(int, result);
        TAboutForm box(nullptr);
        // Neither Rejected (0) nor Accepted (1). A new dialog's result is already 0, and the Esc
        // row would pass without the key doing anything.
        box.setResult(-1);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::keyClick(&box, Qt::Key(key));
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), result);
        QVERIFY(!box.ScrollingCredits->IsTimerRunning());
    }

    // "About" shows a modal box above the main window, centred on it, and frees it on close.
    void aboutItemOpensModalBox()
    {
        TMainForm form;
        form.setGeometry(200, 150, 600, 400);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Turns null by itself when the box is destroyed, which the end of the test relies on.
        QPointer<TAboutForm> seen;
        bool modal = false;
        QPoint offCentre;
        // Has to be queued before AboutItemClick, which does not return until the box is closed:
        // the timer fires inside the box's own event loop, looks at the box and closes it.
        QTimer::singleShot(0, &form, [&] {
            seen = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
            // Leaves modal false, so the check after the call fails instead of a null pointer
            // being used.
            if (seen == nullptr) return;
            modal = seen->isModal();
            offCentre = seen->frameGeometry().center() - form.frameGeometry().center();
            seen->OKButton->click();
        });
        form.AboutItemClick();
        QVERIFY(modal);
        // The distance is the sum of both directions, so 2 allows for one pixel of rounding in
        // each.
        QVERIFY2(offCentre.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        QVERIFY(seen.isNull()); // destroyed once closed
        QVERIFY(form.findChildren<TAboutForm*>().isEmpty());
    }

    // An empty "bad" means that nothing is refused. Reading stops at the first option that
    // decides, so what follows it is neither obeyed nor reported.
    void parseCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<TCommandLine::TAction>("action");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("bad");
        using A = TCommandLine::TAction;
        QTest::newRow("nothing") << QStringList{} << A::Run << QStringList{} << QString();
        QTest::newRow("one file") << QStringList{"a.log"} << A::Run << QStringList{"a.log"} << QString();
        QTest::newRow("two files") << QStringList{"a", "b"} << A::Run << QStringList{"a", "b"} << QString();
        // A single dash with a letter is not refused as an unknown option, apart from those with a
        // meaning of their own, such as "-c".
        QTest::newRow("single dash is a file")
            << QStringList{"-x"} << A::Run << QStringList{"-x"} << QString();
        QTest::newRow("after --, a file")
            << QStringList{"--", "--version"} << A::Run << QStringList{"--version"} << QString();
        // The file named before the option is still in the list, although the action is to print
        // the version.
        QTest::newRow("version") << QStringList{"a.log", "--version"} << A::PrintVersion
                                 << QStringList{"a.log"} << QString();
        QTest::newRow("first option decides")
            << QStringList{"--help", "--bogus"} << A::PrintHelp << QStringList{} << QString();
        QTest::newRow("unknown") << QStringList{"--bogus", "--version"} << A::Refuse << QStringList{}
                                 << QStringLiteral("--bogus");
        // The argument is reported whole, with its value, as the user typed it.
        QTest::newRow("option with value")
            << QStringList{"--file=a"} << A::Refuse << QStringList{} << QStringLiteral("--file=a");
    }

    // A command or standard input is a source of its own, beside files and other commands;
    // a command is not empty, and standard input is read once.
    void parseSources_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("standardInput");
        QTest::addColumn<QString>("bad");
        QTest::newRow("-") << QStringList{"-"} << QString() << true << QString();
        QTest::newRow("after --, - is a file") << QStringList{"--", "-"} << QString() << false << QString();
        QTest::newRow("-c") << QStringList{"-c", "journalctl -f"} << QStringLiteral("journalctl -f") << false
                            << QString();
        // Whatever follows "--command" is the command, even if it looks like an option itself.
        QTest::newRow("--command") << QStringList{"--command", "-c"} << QStringLiteral("-c") << false
                                   << QString();
        QTest::newRow("--command=") << QStringList{"--command=tail -f x"} << QStringLiteral("tail -f x")
                                    << false << QString();
        QTest::newRow("no command") << QStringList{"-c"} << QString() << false << QStringLiteral("-c");
        // A command of blanks counts as missing, and the option is reported, not the blank text.
        QTest::newRow("blank command")
            << QStringList{"-c", " "} << QString() << false << QStringLiteral("-c");
        QTest::newRow("two sources") << QStringList{"-", "-c", "x"} << QStringLiteral("x") << true
                                     << QString();
        QTest::newRow("with a file") << QStringList{"-c", "x", "a.log"} << QStringLiteral("x") << false
                                     << QString();
        // The first "-" was valid, yet the refused result does not ask for standard input.
        QTest::newRow("standard input twice")
            << QStringList{"-", "-"} << QString() << false << QStringLiteral("-");
    }
    void parseSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, command);
        QFETCH(bool, standardInput);
        QFETCH(QString, bad);
        const TCommandLine parsed = ParseCommandLine(arguments);
        // The table has no action column: a row with a bad argument expects Refuse, any other
        // expects Run.
        QCOMPARE(parsed.Action, bad.isEmpty() ? TCommandLine::TAction::Run : TCommandLine::TAction::Refuse);
        QCOMPARE(parsed.Command, command);
        QCOMPARE(parsed.StandardInput, standardInput);
        QCOMPARE(parsed.BadArgument, bad);
    }

    void parseCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(TCommandLine::TAction, action);
        QFETCH(QStringList, files);
        QFETCH(QString, bad);
        const TCommandLine parsed = ParseCommandLine(arguments);
        QCOMPARE(parsed.Action, action);
        QCOMPARE(parsed.Files, files);
        QCOMPARE(parsed.BadArgument, bad);
    }

    // The real program, started where no display exists: if it tried to open one, Qt would abort.
    void commandLineProcess_data()
    {
        // An output or error that begins with "^" is a pattern; any other must match to the
        // letter. Version and help leave with 0, a refused option with 2.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        const QString version = QStringLiteral("Orvelle ") + QString::fromLatin1(GetVersionString()) + u'\n';
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringLiteral(
                                       "^Usage: orvelle \\[FILE \\| - \\| --command CMD\\]\\.\\.\\.\n")
                                << QString();
        // A dot does not match a line break here, so the option and the hint at the usage must be
        // on the same line.
        QTest::newRow("unknown option") << QStringList{"--follow"} << 2 << QString()
                                        << QStringLiteral("^orvelle: unknown option '--follow'.*usage.*\n$");
        // The pattern has room for one line only, and the option is refused even though a file
        // came first.
        QTest::newRow("unknown option after a file") << QStringList{"some.log", "--tail=5"} << 2 << QString()
                                                     << QStringLiteral("^[^\n]*'--tail=5'[^\n]*\n$");
    }

    void commandLineProcess()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Replaces any platform set for the test run: with one that needs no display, a program
        // that opened its windows too early would go unnoticed.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ORVELLE_BINARY), arguments);
        // Also false if the program could not be started at all.
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        if (output.startsWith(u'^'))
            QVERIFY2(QRegularExpression(output).match(out).hasMatch(), qPrintable(out));
        else
            QCOMPARE(out, output);
        // No error text expected means none at all, so a stray warning from Qt fails the row too.
        if (error.isEmpty())
            QCOMPARE(err, QString());
        else
            QVERIFY2(QRegularExpression(error).match(err).hasMatch(), qPrintable(err));
    }
};

// Supplies main() with the application object that the widgets need. The include after it brings
// in the generated code for Q_OBJECT, needed here because the class is declared in a source file.
QTEST_MAIN(TAboutTest)
#include "tst_about.moc"
