#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/ModalAnswer.h"
#include "common/TestSupport.h"
#include "engine/DeliveryLock.h"
#include "engine/LineAssembler.h"
#include "engine/RowJudge.h"
#include "rules/ColorUtils.h"
#include "session/FollowSession.h"
#include "support/DateTimeFormat.h"
#include "support/ExternalNames.h"
#include "ui/ColorConvert.h"
#include "ui/ListFontDialog.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/MenuItems.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFontDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

// What a copy puts after each row: the platform's own line end.
#ifdef _WIN32
constexpr QLatin1String CopiedLineEnd("\r\n");
#else
constexpr QLatin1String CopiedLineEnd("\n");
#endif

// The colour painted just below a row's top (or the viewport's, for a row scrolled partly
// away), at the right end of a column.
QColor PaintedAt(TLogView& view, qsizetype row, int column)
{
    const QImage image = view.viewport()->grab().toImage();
    const qsizetype display = view.Buffer().DisplayIndexOf(row);
    const int y = std::max(0, int(view.RowTop(display) - view.verticalScrollBar()->value())) + 1;
    const int x = view.Header()->sectionViewportPosition(column) + view.Header()->sectionSize(column) - 3;
    return image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio());
}

// The viewport's pixels on screen as its paints left them: not a fresh render, so a row that
// was not painted again after it changed still shows how it was.
QImage OnScreen(TLogView& view)
{
    QWidget* const window = view.window();
    const QRect area(view.viewport()->mapTo(window, QPoint(0, 0)), view.viewport()->size());
    return window->screen()
        ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A full paint of the viewport as it is now.
QImage FreshPaint(TLogView& view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the paint events a widget gets.
class TPaintCount final : public QObject
{
public:
    explicit TPaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

// Rows "<prefix> 0", "<prefix> 1", ... in one colour.
void Fill(TLogBuffer& buffer, const QByteArray& prefix, int count, TColor color)
{
    for (int i = 0; i < count; ++i)
        buffer.SetColor(buffer.Append(prefix + ' ' + QByteArray::number(i), 0), color);
}

// The main window on a quiet file, on screen, with English timestamp names.
struct TView : TestSupport::TOpenForm
{
    TView()
    {
        Form->resize(800, 400);
        Show();
        View().SetFormatSettings(EnglishFormatSettings());
    }
    void Select(std::initializer_list<qsizetype> rows)
    {
        Buffer().ClearSelection();
        for (const qsizetype row : rows)
            Buffer().SetSelected(row, true);
    }
    QColor PaintedAt(qsizetype row, int column) { return ::PaintedAt(View(), row, column); }
};

} // namespace

class TLogViewTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TConfigPerTest FConfig;
    int FRowHeight = TLogView::DefaultRowHeight; // of switchingBuffers' rows

    static QColor Highlight(const TLogView& view)
    {
        return view.palette().color(QPalette::Active, QPalette::Highlight);
    }

    // Right after a switch: the buffer's visible rows and scroll range, its row painted at
    // the top edge in its colour, and no keyboard cursor carried over from the other buffer.
    void CheckShows(TLogView& view, TLogBuffer& buffer, TColor color)
    {
        QCOMPARE(&view.Buffer(), &buffer);
        QCOMPARE(view.ContentHeight(), buffer.VisibleCount() * FRowHeight);
        QCOMPARE(view.verticalScrollBar()->maximum(), int(view.ContentHeight()) - view.viewport()->height());
        const qsizetype top = view.RowAt(QPoint(20, 2));
        QVERIFY(top >= 0);
        QCOMPARE(view.LogViewGetText(top, TLogView::ColumnLine), buffer.Text(top));
        QCOMPARE(PaintedAt(view, top, TLogView::ColumnLine), ToQColor(color, view.palette()));
        QCOMPARE(view.CurrentRow(), -1);
    }

    static QString TopText(const TLogView& view)
    {
        const qsizetype top = view.RowAt(QPoint(20, 2));
        return top >= 0 ? view.Buffer().Text(top) : QString();
    }

private Q_SLOTS:
    // Every test starts from an empty settings store of its own.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    void switchingBuffers_data()
    {
        QTest::addColumn<bool>("wordWrap");
        QTest::newRow("rows of one height") << false;
        QTest::newRow("word wrap") << true;
    }

    // One view shown over two buffers in turn, as when it shows another session's rows:
    // what it shows is the buffer's own, and each buffer keeps its selection meanwhile.
    void switchingBuffers()
    {
        QFETCH(bool, wordWrap);
        TLogBuffer a; // both outlive the view
        TLogBuffer b;
        Fill(a, "a", 200, Colors::clYellow);
        Fill(b, "b", 60, Colors::clNavy);
        b.SetVisible(0, false); // filtered away: b shows 59 rows from "b 1"
        b.SetSelected(3, true);
        TLogView view;
        view.resize(600, 300);
        view.SetWordWrap(wordWrap);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FRowHeight = wordWrap ? QFontMetrics(view.ListFont()).height() + 5 : TLogView::DefaultRowHeight;
        QSignalSpy selectionChanged(&view, &TLogView::SelectionChanged);

        view.SetBuffer(&a);
        CheckShows(view, a, Colors::clYellow);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(TopText(view), QStringLiteral("a 0"));
        // Rows selected further down, with the keyboard cursor on them.
        view.verticalScrollBar()->setValue(int(view.RowTop(150)));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 2));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(20, FRowHeight + 2));
        QCOMPARE(view.SelectedRows(), (QList<qsizetype>{150, 151}));
        QVERIFY(view.CurrentRow() >= 150);

        selectionChanged.clear();
        view.SetBuffer(&b);
        QVERIFY(!selectionChanged.isEmpty()); // the menus look at the selection again
        CheckShows(view, b, Colors::clNavy);
        if (QTest::currentTestFailed()) return;
        // A buffer is shown from its first row: the other one's scroll offset means nothing here.
        QCOMPARE(TopText(view), QStringLiteral("b 1"));
        view.verticalScrollBar()->setValue(0);
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{3});
        QCOMPARE(PaintedAt(view, 3, TLogView::ColumnLine), Highlight(view));
        // Only the buffer shown reaches the view.
        QVERIFY(!a.OnChanged);
        const int range = view.verticalScrollBar()->maximum();
        a.Append("a 200", 0);
        QCOMPARE(view.verticalScrollBar()->maximum(), range);
        b.Append("b 60", 0);
        QCOMPARE(view.verticalScrollBar()->maximum(), range + FRowHeight);

        selectionChanged.clear();
        view.SetBuffer(&a);
        QVERIFY(!selectionChanged.isEmpty());
        QVERIFY(!b.OnChanged);
        CheckShows(view, a, Colors::clYellow);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(TopText(view), QStringLiteral("a 0"));
        QCOMPARE(view.SelectedRows(), (QList<qsizetype>{150, 151}));
        view.verticalScrollBar()->setValue(int(view.RowTop(150)));
        QCOMPARE(PaintedAt(view, 150, TLogView::ColumnLine), Highlight(view));
        QCOMPARE(PaintedAt(view, 152, TLogView::ColumnLine), ToQColor(Colors::clYellow, view.palette()));

        // No buffer: no rows, and the view works on.
        view.SetBuffer(nullptr);
        QVERIFY(!a.OnChanged);
        QCOMPARE(view.Buffer().RowCount(), 0);
        QCOMPARE(view.ContentHeight(), 0);
        QCOMPARE(view.verticalScrollBar()->maximum(), 0);
        QCOMPARE(view.RowAt(QPoint(20, 2)), -1);
        QVERIFY(view.SelectedRows().isEmpty());
        QCOMPARE(view.CurrentRow(), -1);
        view.viewport()->grab();
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 2));
        QVERIFY(view.SelectedRows().isEmpty());
        view.SetBuffer(nullptr);
        QCOMPARE(view.Buffer().RowCount(), 0);
        QCOMPARE(a.SelectedCount(), 2);
        QCOMPARE(b.SelectedCount(), 1);
    }

    void maxLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("decimal") << "500" << true;
        QTest::newRow("leading blanks") << "  500" << true;
        QTest::newRow("hex after dollar") << "$1F4" << true;
        QTest::newRow("hex after 0x") << "0x1f4" << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-500" << false;
        QTest::newRow("number and blank") << "500 " << false;
        QTest::newRow("no number") << "many" << false;
    }

    void maxLines()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        TView view;
        TOrvelleSettings& settings = view.Form->Settings();
        settings.SetAutoTrimBuffer(false);
        view.Feed(TestSupport::NumberedLines(0, 800));
        view.Form->LogViewMenu().LogViewPopupPopup();
        QVERIFY(Ui(*view.Form).BufferNoLimitItem->isChecked());
        QCOMPARE(Ui(*view.Form).BufferLimitEditItem->EditText(), QStringLiteral("1000"));
        Ui(*view.Form).BufferLimitEditItem->Edit()->setText(text);
        QCOMPARE(Ui(*view.Form).BufferLimitEditItem->Accept(), accepted);
        QCOMPARE(settings.MaxBuffer(), accepted ? 500u : 1000u);
        QCOMPARE(view.Buffer().RowCount(), accepted ? 500 : 800);
        QCOMPARE(view.Buffer().Text(0), accepted ? QStringLiteral("line 300") : QStringLiteral("line 0"));
        QCOMPARE(settings.AutoTrimBuffer(), accepted);
        // A refused text is replaced by the limit in force.
        QCOMPARE(Ui(*view.Form).BufferLimitEditItem->EditText(), accepted ? text : QStringLiteral("1000"));
        view.Form->LogViewMenu().LogViewPopupPopup();
        QCOMPARE(Ui(*view.Form).BufferNoLimitItem->isChecked(), !accepted);
    }

    void acceptingTheCurrentLimitTurnsTrimmingOn()
    {
        TView view;
        TOrvelleSettings& settings = view.Form->Settings();
        Ui(*view.Form).BufferNoLimitItem->setChecked(true);
        view.Form->LogViewMenu().BufferNoLimitItemClick();
        view.Feed(TestSupport::NumberedLines(0, 1200));
        QCOMPARE(view.Buffer().RowCount(), 1200);
        QVERIFY(view.Form->LogViewMenu().BufferLimitEditItemAcceptText(QStringLiteral("1000")));
        QCOMPARE(view.Buffer().RowCount(), 1200); // unchanged value: no trim yet
        QVERIFY(settings.AutoTrimBuffer());
        view.Feed("one more\n");
        QCOMPARE(view.Buffer().RowCount(), 1000);
    }

    void copySelectedRowsInDisplayOrder()
    {
        TView view;
        view.Feed("first\nsecond\nthird\n");
        view.Select({2, 0});
        view.Form->LogViewMenu().CopyToClipboardItemClick();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first%1third%1").arg(CopiedLineEnd));
        view.Buffer().ClearSelection();
        view.Form->LogViewMenu().CopyToClipboardItemClick();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void selectAllThenCopyTakesTheVisibleBuffer()
    {
        TView view;
        view.Feed("a\nb\nskip\nc\n");
        view.Form->LogViewMenu().LogViewPopupPopup(); // no selection: the menu's Copy is disabled now
        QVERIFY(TestSupport::SetFilter(*view.Form, QStringLiteral("^[abc]$")));
        view.View().setFocus();
        QTest::keyClick(&view.View(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view.View(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a%1b%1c%1").arg(CopiedLineEnd));
    }

    // Other programs get the copy as UTF-8 with the platform's line end: a CR pasted into a
    // terminal or an editor on Linux shows as ^M. NULs become their symbol, and a CR LF in
    // the source is a break like any other, not carried over.
    void copyGivesUtf8WithThePlatformLineEnd_data()
    {
        QTest::addColumn<QByteArray>("fed");
        QTest::addColumn<QByteArray>("copied"); // with LF for the line end
        QTest::newRow("plain rows") << QByteArray("first\nsecond\n") << QByteArray("first\nsecond\n");
        QTest::newRow("CR LF in the source") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("empty row") << QByteArray("a\n\nb\n") << QByteArray("a\n\nb\n");
        QTest::newRow("NUL bytes") << QByteArray("x\0\0y\n\0\n", 7)
                                   << QByteArray("x\xE2\x90\x80\xE2\x90\x80y\n\xE2\x90\x80\n");
        QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n")
                               << QByteArray("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n");
    }
    void copyGivesUtf8WithThePlatformLineEnd()
    {
        QFETCH(QByteArray, fed);
        QFETCH(QByteArray, copied);
#ifdef _WIN32
        copied.replace("\n", "\r\n");
#endif
        TView view;
        view.Feed(fed);
        view.View().setFocus();
        QTest::keyClick(&view.View(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view.View(), Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data != nullptr);
        QCOMPARE(data->data(QStringLiteral("text/plain")), copied);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(copied));
#ifndef _WIN32
        QVERIFY(!QGuiApplication::clipboard()->text().contains(u'\r'));
#endif
    }

    void mouseSelection()
    {
        TView view;
        view.Feed(TestSupport::NumberedLines(0, 10));
        QWidget* const viewport = view.View().viewport();
        const auto rowPoint = [&](int row) { return QPoint(20, int(view.View().RowTop(row)) + 5); };
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(2));
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(5));
        QCOMPARE(view.View().SelectedRows(), (QList<qsizetype>{2, 3, 4, 5}));
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
        QCOMPARE(view.View().SelectedRows(), (QList<qsizetype>{2, 4, 5}));
        // A right click on a selected row keeps the selection for its popup; elsewhere it selects.
        QTest::mouseClick(viewport, Qt::RightButton, {}, rowPoint(4));
        QCOMPARE(view.View().SelectedRows(), (QList<qsizetype>{2, 4, 5}));
        QTest::mouseClick(viewport, Qt::MiddleButton, {}, rowPoint(8));
        QCOMPARE(view.View().SelectedRows(), QList<qsizetype>{8});
    }

    void paletteResetLetsTheSameColourColourNewLines()
    {
        TView view;
        view.Feed("one\ntwo\nthree\n");
        QCOMPARE(view.Form->LogViewMenu().CurrentHighlightColor(), Colors::clRed); // DefaultHighlightColor
        const int yellow = 26;
        QCOMPARE(TColorPaletteItem::Palette()[yellow].Color, TColor(0x00FFFF));

        view.Select({0});
        view.Form->LogViewMenu().LogViewPopupPopup();
        Ui(*view.Form).CustomHighlightColorItem->ClickCell(yellow);
        QCOMPARE(view.Buffer().Line(0).Color, TColor(0x00FFFF));
        QCOMPARE(view.Form->LogViewMenu().CurrentHighlightColor(), TColor(0x00FFFF));

        view.Select({1});
        view.Form->LogViewMenu().LogViewPopupPopup(); // resets the palette, so the same cell changes it again
        Ui(*view.Form).CustomHighlightColorItem->ClickCell(yellow);
        QCOMPARE(view.Buffer().Line(1).Color, TColor(0x00FFFF));

        // The reset itself colours nothing.
        view.Select({2});
        view.Form->LogViewMenu().LogViewPopupPopup();
        QCOMPARE(view.Buffer().Line(2).Color, Colors::clNone);

        view.Form->LogViewMenu().CustomHighlightItemClick(); // "Highlight" applies the last picked colour
        QCOMPARE(view.Buffer().Line(2).Color, TColor(0x00FFFF));
        view.Select({0, 2});
        view.Form->LogViewMenu().DontHighlightItemClick(); // "Don't Highlight"
        QCOMPARE(view.Buffer().Line(0).Color, Colors::clNone);
        QCOMPARE(view.Buffer().Line(2).Color, Colors::clNone);
    }

    void highlightBeforeAnyPaletteUseAppliesTheDefault()
    {
        TView view;
        view.Feed("x\n");
        view.Select({0});
        view.Form->LogViewMenu().CustomHighlightItemClick();
        QCOMPARE(view.Buffer().Line(0).Color, Colors::clRed);
    }

    void popupEnablesCommandsBySelection()
    {
        TView view;
        view.Feed("x\n");
        view.Form->LogViewMenu().LogViewPopupPopup();
        QVERIFY(!Ui(*view.Form).CopyToClipboardItem->isEnabled());
        QVERIFY(!Ui(*view.Form).CustomHighlightItem->isEnabled());
        QVERIFY(Ui(*view.Form).AutoScrollItem->isChecked());
        view.Select({0});
        view.Form->LogViewMenu().LogViewPopupPopup();
        QVERIFY(Ui(*view.Form).CopyToClipboardItem->isEnabled());
        QVERIFY(Ui(*view.Form).CustomHighlightItem->isEnabled());
    }

    void rowColours_data()
    {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("lineText");
        QTest::addColumn<QColor>("timeText");
        const QPalette palette = QApplication::palette();
        const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
        const QColor highlightText = palette.color(QPalette::Active, QPalette::HighlightedText);
        const QColor font = palette.color(QPalette::Text);
        QTest::newRow("uncoloured") << Colors::clNone << false << palette.color(QPalette::Base) << font
                                    << QColor(128, 128, 128);
        QTest::newRow("yellow") << TColor(0x00FFFF) << false << QColor(255, 255, 0) << QColor(Qt::black)
                                << QColor(Qt::black);
        QTest::newRow("navy") << TColor(0x800000) << false << QColor(0, 0, 128) << QColor(Qt::white)
                              << QColor(Qt::white);
        QTest::newRow("yellow, selected")
            << TColor(0x00FFFF) << true << highlight << highlightText << highlightText;
        QTest::newRow("uncoloured, selected")
            << Colors::clNone << true << highlight << highlightText << highlightText;
    }

    void rowColours()
    {
        QFETCH(TColor, color);
        QFETCH(bool, selected);
        QFETCH(QColor, background);
        QFETCH(QColor, lineText);
        QFETCH(QColor, timeText);
        TView view;
        view.Feed("short\n");
        view.Buffer().SetColor(0, color);
        if (selected) view.Select({0});
        QCOMPARE(view.View().LogViewPaintText(0, TLogView::ColumnLine), lineText);
        QCOMPARE(view.View().LogViewPaintText(0, TLogView::ColumnTimestamp), timeText);
        view.View().clearFocus(); // the selection keeps its colour without focus
        QCOMPARE(view.PaintedAt(0, TLogView::ColumnLine), background);
        QCOMPARE(view.PaintedAt(0, TLogView::ColumnTimestamp), background);
    }

    void wordWrapMeasuresRows()
    {
        TView view;
        QByteArray longLine;
        for (int i = 0; i < 60; ++i)
            longLine += "word" + QByteArray::number(i) + " ";
        view.Feed("short\n" + longLine + "\n");
        QCOMPARE(view.View().RowHeight(1), TLogView::DefaultRowHeight);

        Ui(*view.Form).WordWrapItem->trigger();
        QVERIFY(view.View().WordWrap());
        const QFontMetrics metrics(view.View().ListFont());
        const int width = view.View().Header()->sectionSize(TLogView::ColumnLine) - 2 * TLogView::TextMargin;
        const int wrapped =
            metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, QString::fromLatin1(longLine))
                .height();
        QVERIFY(wrapped > 2 * metrics.height());
        QCOMPARE(view.View().RowHeight(0), metrics.height() + 5);
        QCOMPARE(view.View().RowHeight(1), wrapped + 5);
        QCOMPARE(view.View().RowTop(1), qint64(metrics.height() + 5));

        view.Feed(longLine + "\n"); // arrives while wrap is on
        QCOMPARE(view.View().RowHeight(2), wrapped + 5);
        QVERIFY(TestSupport::SetFilter(*view.Form, QStringLiteral("word"))); // hides row 0
        QCOMPARE(view.View().RowTop(1), qint64(wrapped + 5));

        Ui(*view.Form).WordWrapItem->trigger();
        for (int d = 0; d < 2; ++d)
            QCOMPARE(view.View().RowHeight(d), TLogView::DefaultRowHeight);
        QCOMPARE(view.View().ContentHeight(), 2 * TLogView::DefaultRowHeight);
    }

    void veryLongLinesArePaintedMeasuredAndCopied()
    {
        TView view;
        // One line of words and one without any break opportunity, 20 MB each.
        const QByteArray words = QByteArray("word ").repeated(4 * 1024 * 1024);
        const QByteArray solid(20 * 1024 * 1024, 'x');
        view.Feed(words + "\n" + solid + "\nafter\n");
        view.Select({0, 1});
        view.View().viewport()->grab();
        Ui(*view.Form).WordWrapItem->trigger();
        view.View().viewport()->grab();
        QVERIFY(view.View().RowHeight(0) > 10 * QFontMetrics(view.View().ListFont()).height());
        QCOMPARE(view.Buffer().Text(2), QStringLiteral("after"));
        view.Form->LogViewMenu().CopyToClipboardItemClick();
        QCOMPARE(QGuiApplication::clipboard()->text().size(),
                 words.size() + solid.size() + 2 * CopiedLineEnd.size());
    }

    // More than BackgroundCopyBytes is built off the UI thread under a busy cursor, from the
    // rows as they were at Ctrl+C: the clipboard gets all of it, NUL bytes as their symbol.
    void largeCopyFillsTheClipboardInTheBackground()
    {
        TView view;
        constexpr qsizetype Piece = 2 << 20; // as the reader delivers a line without breaks
        const qsizetype total = TLogViewMenu::BackgroundCopyBytes + 6 * Piece;
        const QByteArray hole(Piece, '\0');
        for (qsizetype fed = 0; fed < total; fed += Piece)
            view.Feed(hole);
        QCOMPARE(view.Buffer().RowCount(), 2); // the line is cut at the longest row
        QClipboard* const clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        view.View().setFocus();
        QTest::keyClick(&view.View(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view.View(), Qt::Key_C, Qt::ControlModifier);
        // The result can only arrive through the event loop, which has not run since.
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        view.Buffer().Clear(); // the rows' bytes must outlive them meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text() != QStringLiteral("before"), 60'000);
        const QString text = clipboard->text();
        QCOMPARE(text.size(), total + 2 * CopiedLineEnd.size());
        QCOMPARE(text.front(), QChar(0x2400));
        QCOMPARE(text.sliced(TLineAssembler::MaxRowBytes, CopiedLineEnd.size() + 1),
                 CopiedLineEnd + QChar(0x2400));
        QVERIFY(text.endsWith(QChar(0x2400) + CopiedLineEnd));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!view.Form->LogViewMenu().CopyBusy());
    }

    void timestampColumn()
    {
        TView view;
        view.Feed("x\n");
        view.Buffer().Line(0).Timestamp =
            DateTime::FromQDateTime(QDateTime(QDate(2024, 2, 3), QTime(14, 5, 9, 7)));
        QCOMPARE(view.View().LogViewGetText(0, TLogView::ColumnTimestamp),
                 QStringLiteral("03.02. 14:05:09:007"));
        QCOMPARE(view.View().LogViewGetText(0, TLogView::ColumnLine), QStringLiteral("x"));
        QCOMPARE(view.View().LogViewGetText(0, 7), QString());

        Ui(*view.Form).TimestampFormatItems[0]->trigger();
        QCOMPARE(view.Form->Settings().TimestampColumnFormat(), QStringLiteral("dd.mm.yy hh:nn:ss:zzz"));
        QCOMPARE(view.View().LogViewGetText(0, TLogView::ColumnTimestamp),
                 QStringLiteral("03.02.24 14:05:09:007"));
        QVERIFY(
            view.Form->LogViewMenu().CustomDateFormatEditItemAcceptText(QStringLiteral("hh:mm 'at' dd.mm")));
        QCOMPARE(view.View().LogViewGetText(0, TLogView::ColumnTimestamp), QStringLiteral("14:05 at 03.02"));
        view.Form->LogViewMenu().LogViewHeaderPopupPopup();
        QCOMPARE(Ui(*view.Form).CustomDateFormatEditItem->EditText(), QStringLiteral("hh:mm 'at' dd.mm"));

        QVERIFY(Ui(*view.Form).ShowTimestampColumnItem->isChecked());
        Ui(*view.Form).ShowTimestampColumnItem->trigger();
        QVERIFY(!view.View().IsColumnVisible(TLogView::ColumnTimestamp));
        QVERIFY(view.Form->Settings().ShowTimestamp()); // the setting is not touched
        view.Form->LogViewMenu().LogViewHeaderPopupPopup();
        QVERIFY(!Ui(*view.Form).ShowTimestampColumnItem->isChecked());
        // The line column takes the freed width.
        QCOMPARE(view.View().Header()->sectionSize(TLogView::ColumnLine), view.View().viewport()->width());
    }

    void autoScrollFollowsTheNewestVisibleRow()
    {
        TView view;
        view.Form->Settings().SetMaxBuffer(0);
        view.Feed(TestSupport::NumberedLines(0, 200));
        QScrollBar* const bar = view.View().verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(TestSupport::SetFilter(*view.Form, QStringLiteral("keep")));
        view.Feed("keep 1\n");
        const int before = bar->value();
        view.Feed("drop\n"); // hidden newest row: the view stays
        QCOMPARE(bar->value(), before);
        // A burst whose last row is hidden still brings its shown rows into sight.
        view.Feed(TestSupport::NumberedLines(0, 100, "keep "));
        const int scrolled = bar->value();
        view.Feed("keep a\nkeep b\ndrop\n");
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->value() > scrolled);

        Ui(*view.Form).FilterEdit->clear();
        Ui(*view.Form).AutoScrollItem->setChecked(false);
        view.Form->LogViewMenu().AutoScrollItemClick();
        bar->setValue(0);
        view.Feed(TestSupport::NumberedLines(0, 50, "more "));
        QCOMPARE(bar->value(), 0);
    }

    void trimmingKeepsTheRowBeingRead()
    {
        TView view;
        view.Form->Settings().SetAutoScroll(false);
        view.Form->Settings().SetMaxBuffer(300);
        view.Feed(TestSupport::NumberedLines(0, 300));
        QScrollBar* const bar = view.View().verticalScrollBar();
        bar->setValue(100 * TLogView::DefaultRowHeight);
        view.Feed(TestSupport::NumberedLines(0, 20, "new "));
        // 20 rows went from the front: "line 100" is still at the top edge.
        QCOMPARE(view.Buffer().Text(view.View().RowAt(QPoint(5, 1))), QStringLiteral("line 100"));
    }

    void changeFontOpensWithItsOwnFont()
    {
        TView view;
        QCOMPARE(view.Form->LogViewMenu().FontDialogFont().family(), ExternalNames::FontDialogFontName);
        QCOMPARE(view.Form->LogViewMenu().FontDialogFont().pixelSize(), 11);
        // What the dialog shows for a font depends on the fonts installed: compare with a
        // dialog opened on the same font.
        const auto dialogShows = [](const QFont& font) {
            return TListFontDialog(font, Colors::clWindowText).SelectedFont();
        };
        const QFont initial = dialogShows(view.Form->LogViewMenu().FontDialogFont());
        QFont shown;
        std::optional<TestSupport::TModalAnswer> answered;
        const auto answer = [&](int pointSize, TColor color, bool accept) {
            answered.emplace([&, pointSize, color, accept](QWidget* modal) {
                auto* dialog = qobject_cast<TListFontDialog*>(modal);
                if (dialog == nullptr) return modal->close(), void();
                shown = dialog->SelectedFont();
                QFont chosen = dialog->SelectedFont();
                chosen.setPointSize(pointSize);
                chosen.setUnderline(true);
                dialog->SetCurrentFont(chosen);
                dialog->SetCurrentColor(color);
                accept ? dialog->accept() : dialog->reject();
            });
        };
        answer(17, Colors::clNavy, true);
        view.Form->LogViewMenu().ChangeFontItemClick();
        QVERIFY(answered->Answered);
        QCOMPARE(shown, initial);
        QCOMPARE(view.View().ListFont().pointSize(), 17);
        QVERIFY(view.View().ListFont().underline());
        QCOMPARE(view.View().FontColor(), Colors::clNavy);
        // The settings record keeps what the settings store saves.
        QCOMPARE(view.Form->Settings().ListFont().Color, Colors::clNavy);
        QVERIFY(view.Form->Settings().ListFont().Style & TListFont::fsUnderline);

        view.View().SetListFont(QFont(QStringLiteral("Serif"), 9),
                                Colors::clWindowText); // not where it starts
        answer(23, Colors::clRed, false);
        view.Form->LogViewMenu().ChangeFontItemClick();
        QVERIFY(answered->Answered);
        QCOMPARE(shown.pointSize(), 17);
        QCOMPARE(view.View().ListFont().pointSize(), 9); // cancelled
        QCOMPARE(view.View().FontColor(), Colors::clWindowText);
    }

    void fontColourIsThatOfUncolouredText()
    {
        TView view;
        view.Feed("plain\ncoloured\n");
        view.Buffer().SetColor(1, Colors::clYellow);
        view.View().SetListFont(view.View().ListFont(), Colors::clNavy);
        const QColor navy = ToQColor(Colors::clNavy, view.View().palette());
        QCOMPARE(view.View().LogViewPaintText(0, TLogView::ColumnLine), navy);
        QVERIFY(view.View().LogViewPaintText(1, TLogView::ColumnLine) != navy);
        QVERIFY(view.View().LogViewPaintText(0, TLogView::ColumnTimestamp) != navy);
        view.Select({0});
        QVERIFY(view.View().LogViewPaintText(0, TLogView::ColumnLine) != navy);
        // A colour the list does not offer becomes its custom entry.
        TListFontDialog dialog(QFont(), TColor(0x123456));
        QCOMPARE(dialog.SelectedColor(), TColor(0x123456));
        dialog.SetCurrentColor(TColor(0x654321));
        QCOMPARE(dialog.SelectedColor(), TColor(0x654321));
        QCOMPARE(dialog.ColorBox()->findData(QVariant::fromValue(quint32(0x123456))), -1);
    }

    // A list font taller than the default row makes the rows taller; a small one leaves them
    // at the default height. The header keeps its own font and height either way.
    void rowsFitTheListFont_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("8 pt") << 8 << 0;
        QTest::newRow("12 pt") << 12 << 0;
        QTest::newRow("16 pt") << 16 << 0;
        QTest::newRow("40 px") << 0 << 40;
    }

    void rowsFitTheListFont()
    {
        QFETCH(int, pointSize);
        QFETCH(int, pixelSize);
        TView view;
        const QFont headerFont = view.View().Header()->font();
        QFont font(QStringLiteral("DejaVu Sans"));
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        else
            font.setPointSize(pointSize);
        view.View().SetListFont(font, Colors::clWindowText);
        view.Feed("tall\ntext\n");
        QCOMPARE(view.View().Header()->font(), headerFont);
        QCOMPARE(view.View().Header()->height(), TLogView::HeaderHeight);
        const int textHeight = QFontMetrics(font).height();
        const int rowHeight = view.View().RowHeight(0);
        QCOMPARE(rowHeight, std::max(TLogView::DefaultRowHeight, textHeight + 1));
        QCOMPARE(view.View().RowTop(1), qint64(rowHeight));
        QCOMPARE(view.View().ContentHeight(), 2 * qint64(rowHeight));
        QCOMPARE(view.View().RowAt(QPoint(20, rowHeight - 2)), 0);
        QCOMPARE(view.View().RowAt(QPoint(20, rowHeight)), 1);
        // The text stays inside its row: the grid line below row 0 is not painted over, and
        // both columns show ink in the row.
        const QImage image = view.View().viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QColor grid = ToQColor(Colors::clBtnFace, view.View().palette());
        for (int x = 10; x < 60; ++x)
            QCOMPARE(image.pixelColor(int(x * ratio), int((rowHeight - 1) * ratio)), grid);
        // The ink of each column reaches no higher than the row's top and no lower than its grid line.
        const QColor base = view.View().palette().color(QPalette::Base);
        QHeaderView* header = view.View().Header();
        for (int column : {int(TLogView::ColumnLine), int(TLogView::ColumnTimestamp)}) {
            QVERIFY(!header->isSectionHidden(column));
            int inkTop = -1, inkBottom = -1;
            const int left = header->sectionViewportPosition(column);
            for (int y = 0; y < rowHeight - 1; ++y)
                for (int x = left;
                     x < left + header->sectionSize(column) && x < view.View().viewport()->width(); ++x)
                    if (image.pixelColor(int(x * ratio), int(y * ratio)) != base) {
                        if (inkTop < 0) inkTop = y;
                        inkBottom = y;
                        break;
                    }
            QVERIFY2(inkTop > 0 && inkBottom < rowHeight - 2,
                     qPrintable(QStringLiteral("column %1: ink %2..%3 in a row of %4")
                                    .arg(column)
                                    .arg(inkTop)
                                    .arg(inkBottom)
                                    .arg(rowHeight)));
        }
        // Back to a small font: back to the default height.
        view.View().SetListFont(QFont(QStringLiteral("DejaVu Sans"), 8), Colors::clWindowText);
        QCOMPARE(view.View().RowHeight(0), TLogView::DefaultRowHeight);
        QCOMPARE(view.View().ContentHeight(), 2 * qint64(TLogView::DefaultRowHeight));
    }

    // Plain text is drawn without a line layout, text with a tab through one: the same words
    // land on the same pixels either way, and a line too long for its column ends at the
    // column's margin.
    void plainTextIsPlacedAsLaidOutText()
    {
        TView view;
        view.View().SetListFont(QFont(QStringLiteral("DejaVu Sans"), 10), Colors::clWindowText);
        const QByteArray words = "Wave fall AV To: 0123 [x]";
        view.Feed(words + '\n' + words + "\tend\n" + QByteArray(400, 'W') + '\n');
        const QImage image = view.View().viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QColor base = view.View().palette().color(QPalette::Base);
        QHeaderView* header = view.View().Header();
        const int left = header->sectionViewportPosition(TLogView::ColumnLine);
        const int right = left + header->sectionSize(TLogView::ColumnLine);
        const int wordsWidth =
            QFontMetrics(view.View().ListFont()).horizontalAdvance(QString::fromLatin1(words));
        const int rowHeight = view.View().RowHeight(0);
        int ink = 0;
        for (int y = 0; y < rowHeight - 1; ++y)
            for (int x = left; x < left + TLogView::TextMargin + wordsWidth; ++x) {
                const QColor plain = image.pixelColor(int(x * ratio), int(y * ratio));
                const QColor laidOut = image.pixelColor(int(x * ratio), int((y + rowHeight) * ratio));
                QVERIFY2(plain == laidOut, qPrintable(QStringLiteral("differs at %1,%2").arg(x).arg(y)));
                ink += plain != base;
            }
        QVERIFY(ink > 0);
        QVERIFY(right < view.View().viewport()->width());
        for (int y = 2 * rowHeight; y < 3 * rowHeight - 1; ++y)
            for (int x = right - TLogView::TextMargin; x < right; ++x)
                QCOMPARE(image.pixelColor(int(x * ratio), int(y * ratio)), base);
    }

    // No usual font has a glyph for U+2400, which a NUL byte becomes: the view draws a boxed
    // "NUL" of its own, on one line and wrapped; copies keep U+2400.
    void nulIsDrawnLegibly_data()
    {
        QTest::addColumn<bool>("wordWrap");
        QTest::newRow("one line") << false;
        QTest::newRow("word wrap") << true;
    }

    void nulIsDrawnLegibly()
    {
        QFETCH(bool, wordWrap);
        TView view;
        view.View().SetListFont(QFont(QStringLiteral("DejaVu Sans"), 10), Colors::clWindowText);
        if (wordWrap) Ui(*view.Form).WordWrapItem->trigger();
        view.Feed(QByteArray("\0\n", 2) + QByteArray("x\0y\n", 4));
        QCOMPARE(view.Buffer().RowCount(), 2);
        QCOMPARE(view.View().LogViewGetText(0, TLogView::ColumnLine), QString(QChar(0x2400)));

        // Across the middle of the first row, the box's two sides and the letters between
        // them: an empty box of a missing glyph would show its two sides alone.
        const QImage image = view.View().viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const int middle = int(view.View().RowHeight(0) / 2 * ratio);
        const QColor base = view.View().palette().color(QPalette::Base);
        int runs = 0;
        bool inInk = false;
        for (int x = 0; x < int(60 * ratio); ++x) {
            const bool ink = image.pixelColor(x, middle) != base;
            if (ink && !inInk) ++runs;
            inInk = ink;
        }
        QVERIFY2(runs >= 5, qPrintable(QString::number(runs)));

        view.Select({0, 1});
        view.Form->LogViewMenu().CopyToClipboardItemClick();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("\u2400%1x\u2400y%1").arg(CopiedLineEnd));
    }

    void wordWrapMeasuresOnlyRowsInSight()
    {
        TView view;
        const QByteArray longLine = QByteArray("some words of a long line ").repeated(1700); // ~44 KB
        QByteArray chunk;
        for (int i = 0; i < 300; ++i)
            chunk += longLine + "\n";
        view.Feed(chunk);
        view.View().verticalScrollBar()->setValue(0);
        Ui(*view.Form).WordWrapItem->trigger();
        QVERIFY(!view.View().IsHeightEstimated(view.View().RowAt(QPoint(5, 1))));
        QVERIFY(view.View().IsHeightEstimated(299));
        // Rows brought into sight are measured; what was read stays at the top edge.
        QScrollBar* const bar = view.View().verticalScrollBar();
        bar->setValue(bar->maximum());
        const qsizetype atTop = view.View().RowAt(QPoint(5, 1));
        QVERIFY(atTop > 0);
        QVERIFY(!view.View().IsHeightEstimated(atTop));
        QVERIFY(!view.View().IsHeightEstimated(299) ||
                view.View().RowAt(QPoint(5, view.View().viewport()->height() - 1)) != 299);
        view.View().viewport()->grab();
        // Heights in sight are the measured ones, and the running sums agree with them.
        const qsizetype display = view.Buffer().DisplayIndexOf(atTop);
        QCOMPARE(view.View().RowHeight(display), view.View().LogViewMeasureItem(atTop));
    }

    // One update changes an older row and appends rows, as a line that arrived in pieces
    // and the lines after it do: the view repaints only from the oldest changed row down,
    // and what it leaves on screen is what a full paint shows.
    void repaintsTheOldestChangedRow_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("row continued") << 0;
        QTest::newRow("row recoloured") << 1;
        QTest::newRow("row hidden") << 2;
        QTest::newRow("row continued, rows trimmed") << 3;
    }

    void repaintsTheOldestChangedRow()
    {
        QFETCH(int, change);
        TLogBuffer buffer; // outlives the view
        for (int i = 0; i < 6; ++i)
            buffer.Append("row " + QByteArray::number(i), 0);
        TLogView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.SetBuffer(&buffer);
        TPaintCount paints(view.viewport());
        QTRY_VERIFY(paints.Paints > 0);
        QCoreApplication::processEvents();
        QCOMPARE(OnScreen(view), FreshPaint(view));

        const int before = paints.Paints;
        {
            TBufferUpdate update(buffer);
            switch (change) {
            case 0:
                buffer.ExtendLast(" continued at last");
                break;
            case 1:
                buffer.SetColor(2, Colors::clYellow);
                break;
            case 2:
                buffer.SetVisible(2, false);
                break;
            case 3:
                buffer.ExtendLast(" continued at last");
                buffer.DeleteFront(1);
                break;
            }
            buffer.Append("row 6", 0);
            buffer.Append("row 7", 0);
        }
        QTRY_VERIFY(paints.Paints > before);
        QCoreApplication::processEvents();
        QCOMPARE(view.RowAt(QPoint(20, 2)), 0); // nothing scrolled: only the paint can differ
        QCOMPARE(OnScreen(view), FreshPaint(view));
    }

    // With word wrap on, a row whose text grew is measured again, the last one continued
    // (ExtendLast) or one further up that a merged view shares again (ShareText).
    void wordWrapMeasuresARowThatGrew_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("last row continued") << false;
        QTest::newRow("shared row grown") << true;
    }

    void wordWrapMeasuresARowThatGrew()
    {
        QFETCH(bool, shared);
        const QByteArray words = QByteArray("some more words ").repeated(80);
        // Both sources and the view's buffer outlive the view.
        TLogBuffer first;
        TLogBuffer second;
        TLogBuffer buffer;
        if (shared) {
            first.Append("first", 0);
            second.Append("second", 0);
            buffer.AppendShared(first, 0, 0);
            buffer.AppendShared(second, 0, 1);
        } else {
            for (int i = 0; i < 4; ++i)
                buffer.Append("short " + QByteArray::number(i), 0);
        }
        const qsizetype grown = shared ? 0 : buffer.RowCount() - 1;
        TLogView view;
        view.resize(600, 400);
        view.SetWordWrap(true);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.SetBuffer(&buffer);
        const int oneLine = view.LogViewMeasureItem(grown);
        QCOMPARE(view.RowHeight(grown), oneLine);
        QVERIFY(!view.IsHeightEstimated(grown));

        if (shared) {
            first.ExtendLast(' ' + words);
            buffer.ShareText(0, first, 0);
        } else {
            buffer.ExtendLast(' ' + words);
        }
        const int measured = view.LogViewMeasureItem(grown);
        QVERIFY(measured > 3 * oneLine);
        QVERIFY(!view.IsHeightEstimated(grown));
        QCOMPARE(view.RowHeight(grown), measured);
        // The rows below it moved down with it.
        qint64 top = 0;
        for (qsizetype row = 0; row < buffer.RowCount(); ++row) {
            QCOMPARE(view.RowTop(row), top);
            top += view.LogViewMeasureItem(row);
        }
        QCOMPARE(view.ContentHeight(), top);
    }
};

QTEST_MAIN(TLogViewTest)
#include "tst_logview.moc"
