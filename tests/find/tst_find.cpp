// The find bar in the real window: stepping through matches from the keyboard, the looks of
// a bad or costly pattern, the matched text marked in the rows, and the strip of found rows.
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "rules/ColoringRule.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "ui/FindBar.h"
#include "ui/LogView.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

TFindBar* Bar(TMainForm& form)
{
    return form.findChild<TFindBar*>(QStringLiteral("FindBar"));
}

QString CountText(TMainForm& form)
{
    return form.findChild<QLabel*>(QStringLiteral("FindCountLabel"))->text();
}

QString NoteText(TMainForm& form)
{
    return form.findChild<QLabel*>(QStringLiteral("FindNoteLabel"))->text();
}

bool Settled(TMainForm& form)
{
    return !form.Session().Finder().Busy() && !form.Session().Judge().Busy();
}

// Where a character of a row's text is painted: the left edge of its cell, just below the top of
// the text (above the glyphs of letters and digits, inside a mark's background).
QPoint TextPoint(const TLogView& view, qsizetype row, const QString& before)
{
    const QFontMetrics metrics(view.ListFont());
    const int x = view.Header()->sectionViewportPosition(TLogView::ColumnLine) + TLogView::TextMargin +
                  metrics.horizontalAdvance(before);
    const int top = int(view.RowTop(view.Buffer().DisplayIndexOf(row)) - view.verticalScrollBar()->value());
    const int textTop = top + (view.RowHeight(row) - 1 - metrics.height()) / 2;
    return {x, textTop + 1};
}

QColor PixelAt(TLogView& view, const QPoint& at)
{
    return view.viewport()->grab().toImage().pixelColor(at);
}

// The pixel the window last put on the screen there: no paint is forced, so a view that was
// not repainted shows what it showed before.
QColor ScreenPixelAt(TLogView& view, const QPoint& at)
{
    QWidget* window = view.window();
    const QPoint inWindow = view.viewport()->mapTo(window, at);
    return window->screen()->grabWindow(window->winId()).toImage().pixelColor(inWindow);
}

} // namespace

class TFindTest final : public QObject
{
    Q_OBJECT

    TestSupport::TConfigPerTest FConfig;

private Q_SLOTS:
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    // Ctrl+Shift+F opens the bar; typing counts but moves nothing; Enter and Shift+Enter (and F3,
    // Shift+F3) walk the shown rows that match, wrapping with a note; Esc gives the list the focus.
    void stepsFromTheKeyboard()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        open.Feed("alpha 1\nbeta\nalpha 2\ngamma\nalpha 3\n");
        TLogView& view = open.View();
        view.setFocus();
        QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
        QVERIFY(Bar(form)->isVisible());
        QLineEdit* edit = Bar(form)->PatternEdit();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, QStringLiteral("alpha"));
        QTRY_VERIFY(Settled(form));
        QTRY_COMPARE(CountText(form), QStringLiteral("0 of 3"));
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{});
        const struct
        {
            int Key;
            Qt::KeyboardModifiers Modifiers;
            qsizetype Row;
            const char* Note;
        } steps[] = {
            {Qt::Key_Return, Qt::NoModifier, 0, ""},
            {Qt::Key_Return, Qt::NoModifier, 2, ""},
            {Qt::Key_Return, Qt::ShiftModifier, 0, ""},
            {Qt::Key_Return, Qt::ShiftModifier, 4, "Wrapped to the bottom"},
            {Qt::Key_Return, Qt::NoModifier, 0, "Wrapped to the top"},
            {Qt::Key_F3, Qt::NoModifier, 2, ""},
            {Qt::Key_F3, Qt::ShiftModifier, 0, ""},
        };
        for (const auto& step : steps) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(step.Key), step.Modifiers);
            QCOMPARE(view.SelectedRows(), QList<qsizetype>{step.Row});
            QCOMPARE(NoteText(form), QString::fromLatin1(step.Note));
        }
        QTRY_COMPARE(CountText(form), QStringLiteral("1 of 3"));

        // Rows the filter hides are not found.
        Ui(form).FilterEdit->setText(QStringLiteral("1|3|beta"));
        QTRY_VERIFY(Settled(form));
        QTRY_COMPARE(CountText(form), QStringLiteral("1 of 2"));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{4});

        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!Bar(form)->isVisible());
        QCOMPARE(QApplication::focusWidget(), &view);
        QVERIFY(view.FoundStrip()->isHidden());
        // F3 with no find on opens the bar.
        QTest::keyClick(&view, Qt::Key_F3);
        QVERIFY(Bar(form)->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), edit);
    }

    // Typing marks the matches in the rows in sight without Enter, and a changed pattern takes
    // the old marks off the screen at once, the count following.
    void marksFollowThePatternWhileTyping()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        open.Feed("xx cache yy\nxx alpha yy\n");
        TLogView& view = open.View();
        form.OpenFind();
        QLineEdit* edit = Bar(form)->PatternEdit();
        const QColor white = view.palette().color(QPalette::Base);
        const QPoint cache = TextPoint(view, 0, QStringLiteral("xx c"));
        const QPoint alpha = TextPoint(view, 1, QStringLiteral("xx a"));
        QCOMPARE(ScreenPixelAt(view, cache), white);
        QTest::keyClicks(edit, QStringLiteral("cache"));
        QTRY_COMPARE(CountText(form), QStringLiteral("0 of 1"));
        QTRY_COMPARE(ScreenPixelAt(view, cache), TLogView::FindMarkColor());
        QCOMPARE(ScreenPixelAt(view, alpha), white);

        edit->setText(QStringLiteral("alpha"));
        QTRY_COMPARE(ScreenPixelAt(view, cache), white);
        QTRY_COMPARE(ScreenPixelAt(view, alpha), TLogView::FindMarkColor());
        edit->clear();
        QTRY_COMPARE(ScreenPixelAt(view, alpha), white);
    }

    // Esc closes the bar from whichever of its controls has the focus, and gives the rows the
    // focus.
    void escapeClosesFromEveryControl_data()
    {
        QTest::addColumn<QString>("control");
        for (const char* name : {"FindEdit", "MatchCaseBox", "FindPreviousButton", "FindNextButton"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void escapeClosesFromEveryControl()
    {
        QFETCH(QString, control);
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        open.Feed("alpha\n");
        form.OpenFind();
        QWidget* widget = Bar(form)->findChild<QWidget*>(control);
        QVERIFY(widget != nullptr);
        widget->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), widget);
        QTest::keyClick(widget, Qt::Key_Escape);
        QVERIFY(!Bar(form)->isVisible());
        QCOMPARE(QApplication::focusWidget(), &open.View());
    }

    // The bar's Next and Previous buttons step as Enter and Shift+Enter do, and their tool tips
    // name those keys.
    void nextAndPreviousButtons()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        open.Feed("alpha 1\nbeta\nalpha 2\ngamma\nalpha 3\n");
        TLogView& view = open.View();
        form.OpenFind();
        Bar(form)->PatternEdit()->setText(QStringLiteral("alpha"));
        QTRY_VERIFY(Settled(form));
        auto* next = Bar(form)->findChild<QToolButton*>(QStringLiteral("FindNextButton"));
        auto* previous = Bar(form)->findChild<QToolButton*>(QStringLiteral("FindPreviousButton"));
        QVERIFY(next != nullptr && previous != nullptr);
        QVERIFY(next->isVisible() && previous->isVisible());
        QVERIFY2(next->toolTip().contains(QStringLiteral("F3")), qPrintable(next->toolTip()));
        QVERIFY2(previous->toolTip().contains(QStringLiteral("Shift+F3")), qPrintable(previous->toolTip()));
        const struct
        {
            QToolButton* Button;
            qsizetype Row;
            const char* Note;
        } clicks[] = {
            {next, 0, ""},
            {next, 2, ""},
            {previous, 0, ""},
            {previous, 4, "Wrapped to the bottom"},
            {next, 0, "Wrapped to the top"},
        };
        for (const auto& click : clicks) {
            QTest::mouseClick(click.Button, Qt::LeftButton);
            QCOMPARE(view.SelectedRows(), QList<qsizetype>{click.Row});
            QCOMPARE(NoteText(form), QString::fromLatin1(click.Note));
        }
        QTRY_COMPARE(CountText(form), QStringLiteral("1 of 3"));
    }

    // At the window's default size the bar's controls lie side by side, the longest note
    // whole beside them.
    void noteFitsBesideTheControls()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        open.Feed("alpha 1\nalpha 2\n");
        form.OpenFind();
        TFindBar& bar = *Bar(form);
        bar.PatternEdit()->setText(QStringLiteral("alpha"));
        QTRY_VERIFY(Settled(form));
        QTest::keyClick(bar.PatternEdit(), Qt::Key_Return);
        QTest::keyClick(bar.PatternEdit(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(NoteText(form), QStringLiteral("Wrapped to the bottom"));
        QApplication::processEvents();
        auto* note = form.findChild<QLabel*>(QStringLiteral("FindNoteLabel"));
        QVERIFY(note->width() >= note->fontMetrics().horizontalAdvance(note->text()));
        const QList<QWidget*> controls = bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* control : controls) {
            if (!control->isVisible()) continue;
            QVERIFY2(bar.rect().contains(control->geometry()), qPrintable(control->objectName()));
            for (QWidget* other : controls)
                if (other != control && other->isVisible())
                    QVERIFY2(!control->geometry().intersects(other->geometry()),
                             qPrintable(control->objectName() + QStringLiteral(" / ") + other->objectName()));
        }
    }

    // A pattern that does not compile looks invalid; one that gives up on a line looks amber
    // and says why.
    void badAndCostlyPatterns()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        open.Show();
        open.Feed(QByteArray(30, 'a') + "b\nplain\n");
        form.OpenFind();
        QLineEdit* edit = Bar(form)->PatternEdit();
        const QColor normal = edit->palette().color(QPalette::Base);
        edit->setText(QStringLiteral("plain ("));
        QVERIFY(edit->palette().color(QPalette::Base) != normal);
        QCOMPARE(CountText(form), QStringLiteral("0 of 0"));
        edit->setText(QStringLiteral("(a+)+$"));
        QTRY_VERIFY(Settled(form));
        QTRY_COMPARE(edit->palette().color(QPalette::Base), QColor(255, 214, 102));
        QVERIFY(edit->toolTip().contains(QStringLiteral("too complex")));
        edit->setText(QStringLiteral("plain"));
        QTRY_COMPARE(edit->palette().color(QPalette::Base), normal);
    }

    // The find's matches are painted behind the matched characters only, the filter's in a
    // lighter look when asked for, and a rule that colours only what it matches paints its
    // capture group beside a rule that colours the whole line.
    void matchedTextIsMarked()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        TColoringRule whole("ERROR", Colors::clRed);
        TColoringRule span("id=(\\d+)", Colors::clAqua);
        span.Span = true;
        form.RuleTree().Append(nullptr, whole);
        form.RuleTree().Append(nullptr, span);
        form.Session().RulesChanged();
        open.Show();
        open.Feed("xx alpha yy\nERROR id=42 zz\n");
        TLogView& view = open.View();
        form.OpenFind();
        Bar(form)->PatternEdit()->setText(QStringLiteral("alpha"));
        QTRY_VERIFY(Settled(form));
        const QColor white = view.palette().color(QPalette::Base);
        QTRY_COMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("xx a"))), TLogView::FindMarkColor());
        QCOMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("x"))), white);
        QCOMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("xx alpha y"))), white);

        Ui(form).FilterEdit->setText(QStringLiteral("yy|zz"));
        QTRY_VERIFY(Settled(form));
        QCOMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("xx alpha y"))), white);
        form.findChild<QAction*>(QStringLiteral("MarkFilterMatchesItem"))->trigger();
        QTRY_COMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("xx alpha y"))),
                     TLogView::FilterMarkColor());

        const QColor red(255, 0, 0);
        const QColor aqua(0, 255, 255);
        QTRY_COMPARE(PixelAt(view, TextPoint(view, 1, QStringLiteral("ERROR id=4"))), aqua);
        QCOMPARE(PixelAt(view, TextPoint(view, 1, QStringLiteral("ERROR i"))), red);
        QCOMPARE(PixelAt(view, TextPoint(view, 1, QStringLiteral("E"))), red);
    }

    // A stored rule that colours only its match does so in the window that opens with the
    // rules, before any find: the rules came after the first tab's session was made.
    void storedSpanRuleMarksFromTheStart()
    {
        TestSupport::TConfigFile config;
        config.WriteIni("[Rules]\nCount=1\n0\\Pattern=id=(\\\\d+)\n0\\Color=clAqua\n0\\Span=TRUE\n");
        TestSupport::TFiles files;
        TMainForm form({files.Write(QStringLiteral("span.log"), "x id=42 y\n")});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TLogView& view = *Ui(form).LogView;
        QTRY_COMPARE(view.Buffer().RowCount(), 1);
        QTRY_COMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("x id=4"))), QColor(0, 255, 255));
        QCOMPARE(PixelAt(view, TextPoint(view, 0, QStringLiteral("x i"))),
                 view.palette().color(QPalette::Base));
    }

    // The strip beside the scroll bar has a tick where each found row lies in the shown rows,
    // and a click there selects that row. A found row that is selected keeps the view where it
    // is while rows arrive.
    void stripShowsWhereRowsWereFound()
    {
        TestSupport::TOpenForm open;
        TMainForm& form = *open.Form;
        form.Settings().SetMaxBuffer(10'000);
        open.Show();
        QByteArray rows;
        for (int i = 0; i < 400; ++i)
            rows += (i == 40 || i == 200 || i == 360 ? "hit " : "row ") + QByteArray::number(i) + '\n';
        open.Feed(rows);
        TLogView& view = open.View();
        form.OpenFind();
        Bar(form)->PatternEdit()->setText(QStringLiteral("hit"));
        QTRY_VERIFY(Settled(form));
        QWidget* strip = view.FoundStrip();
        QVERIFY(strip->isVisible());
        QTRY_COMPARE(CountText(form), QStringLiteral("0 of 3"));
        const int height = strip->height();
        const QImage image = strip->grab().toImage();
        const auto ticked = [&](int y) {
            return image.pixelColor(strip->width() / 2, y) != image.pixelColor(0, y);
        };
        for (const int row : {40, 200, 360})
            QVERIFY2(ticked(row * height / 400), qPrintable(QString::number(row)));
        for (const int row : {0, 120, 280, 399})
            QVERIFY2(!ticked(row * height / 400), qPrintable(QString::number(row)));

        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier,
                          QPoint(strip->width() / 2, 150 * height / 400));
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{200});
        const int scrolled = view.verticalScrollBar()->value();
        open.Feed("more 1\nmore 2\nmore 3\n");
        QCOMPARE(view.verticalScrollBar()->value(), scrolled);
    }
};

QTEST_MAIN(TFindTest)
#include "tst_find.moc"
