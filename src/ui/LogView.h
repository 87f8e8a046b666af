#pragma once

#include "engine/LogBuffer.h"
#include "engine/MarkFinder.h"
#include "engine/ViewPlace.h"
#include "support/DateTimeFormat.h"
#include "ui/LogViewHeights.h"
#include "ui/RowPainter.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <deque>
#include <functional>

class QHeaderView;
class TFollowSession;
class QKeyEvent;
class QStandardItemModel;
class QTimer;
class TFoundRowsStrip;

// The log view: the line buffer shown as a list of rows in two columns, "Line" and
// "Timestamp", and a third, "Source", while it shows a merged view's rows (SetSources). It
// paints only the rows in sight, so appending, trimming and filtering cost the same at a
// thousand rows as at millions. Rows have a fixed height while word wrap is off; with word
// wrap on a row's height is first estimated from its length and measured when it comes into
// sight, and the rows' tops are kept as running sums, so finding the row at a given height
// stays O(log n) and no wrap costs more than the rows on screen. The heights are the view's
// own (TLogViewHeights), not the rows'. The list font is the rows' alone: the header keeps
// the window's font.
//
// The view keeps the rows' geometry, scrolling and input; TRowPainter paints a row and
// TFoundRowsStrip is the strip of found rows beside the scroll bar.
//
// The view owns no rows: it shows a buffer it is given (a follow session's) and can be
// switched to another one. The buffer's change listener is the view's while it is shown.
class TLogView final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLogView)

public:
    enum TColumn
    {
        ColumnLine = 0,
        ColumnTimestamp = 1,
        ColumnSource = 2,
        ColumnCount = 3
    };
    // The least height of a row without word wrap; a taller list font makes rows taller.
    static constexpr int DefaultRowHeight = 18;
    static constexpr int HeaderHeight = 22;
    static constexpr int TextMargin = 4;

    explicit TLogView(QWidget* parent = nullptr);
    ~TLogView() override;

    // The Menu key, or Shift+F10 where the platform does not turn it into a popup request.
    static bool IsPopupKey(const QKeyEvent* event);

    // The buffer shown; an empty one of the view's while none was given. The buffer must
    // outlive the view or be switched away from (SetBuffer(nullptr)) before it goes.
    void SetBuffer(TLogBuffer* buffer);
    // Where the view stands in its buffer: the row at the top edge, how far it is scrolled,
    // and the keyboard cursor. Whoever switches the view between buffers keeps it.
    using TPlace = TViewPlace;
    TPlace Place() const;
    // Shows `buffer` at a place Place() gave while it was shown (rows gone since are skipped).
    void SetBuffer(TLogBuffer* buffer, const TPlace& place);
    TLogBuffer& Buffer() { return *FBuffer; }
    const TLogBuffer& Buffer() const { return *FBuffer; }
    QHeaderView* Header() const { return FHeader; }
    // Shows a session at a place: its buffer, its marks, its sources when it merges others,
    // and its found rows while ShowFoundRows is on. Null shows nothing; the session must
    // outlive the view or be switched away from before it goes.
    void Show(TFollowSession* session, const TPlace& place = {});
    // Whether the strip of found rows shows the session's (while the find bar is open).
    void ShowFoundRows(bool shown);

    // The row callbacks of the view, in the names the rest of the program knows them by.
    QString LogViewGetText(qsizetype row, int column) const;
    // Text colour of a cell; `selected` is the row's selection state.
    QColor LogViewPaintText(qsizetype row, int column) const;
    // The row's own background, or an invalid colour for the view's normal background.
    QColor LogViewBeforeItemErase(qsizetype row) const;
    int LogViewMeasureItem(qsizetype row) const;

    // Where patterns matched in the rows (the find's, the filter's, span rules'): painted
    // behind the matched text. Null for none; it must outlive the view or be switched away.
    void SetMarks(TMarkFinder* marks);
    // The looks of the find's matches, and the lighter one of the filter's.
    static QColor FindMarkColor() { return QColor(255, 214, 10); }
    static QColor FilterMarkColor() { return QColor(255, 240, 170); }

    // The rows that hold the find's pattern (sorted sequence numbers, as TRowFinder keeps
    // them): a strip beside the vertical scroll bar shows where the shown ones lie, and a click
    // on it selects the nearest one there. Null hides the strip. The list must outlive the
    // view or be switched away; FoundRowsChanged repaints the strip.
    void SetFoundRows(const std::deque<std::uint64_t>* found);
    void FoundRowsChanged();
    static constexpr int StripWidth = 8;
    // The strip itself (TFoundRowsStrip), for tests.
    QWidget* FoundStrip() const;

    // The format of the "Timestamp" column; the view repaints on every call.
    void SetTimestampFormat(const QString& format);
    // The system names and formats used for timestamps (tests pin an English record).
    void SetFormatSettings(const TFormatSettings& settings);

    // The list font and its colour (system colours allowed); the colour is that of text
    // that no rule, highlight or selection colours.
    void SetListFont(const QFont& font, TColor color);
    const QFont& ListFont() const { return FPainter.Font(); }
    TColor FontColor() const { return FPainter.FontColor(); }

    // The height of every row while word wrap is off: DefaultRowHeight, or more when the
    // list font needs it.
    int LineRowHeight() const { return FRowHeight; }

    bool WordWrap() const { return FWordWrap; }
    // Estimates every row's height again and measures the rows in sight.
    void SetWordWrap(bool on);
    // Whether a row's wrapped height is still an estimate.
    bool IsHeightEstimated(qsizetype row) const;

    bool IsColumnVisible(int column) const;
    // For "Source", the user's choice, which holds whenever the view shows sources.
    void SetColumnVisible(int column, bool visible);
    // A merged view's sources: a row's name and chip colour by its source mark
    // (TLogLine::Source). An empty function for the rows of one source: no Source column.
    using TSourceLabel = TRowPainter::TSourceLabel;
    using TSourceLabels = TRowPainter::TSourceLabels;
    void SetSources(TSourceLabels labels);
    bool ShowsSources() const { return FPainter.ShowsSources(); }
    // The columns in use: the Source column only while the view shows sources.
    int ColumnsInUse() const { return ShowsSources() ? ColumnCount : ColumnSource; }
    // The eight chip colours, light enough under black text, told apart at a glance.
    static QColor SourceChipColor(int chip);

    // Scrolls so that the row is in sight, not centred and without horizontal scrolling:
    // to the bottom edge when it lies below, the top edge when above. Hidden rows: nothing.
    void ScrollIntoView(qsizetype row);
    // Brings the newest shown row into sight: the newest row itself may be hidden.
    void ScrollToNewest();
    // The buffer rows that are selected, in display order.
    QList<qsizetype> SelectedRows() const;
    void SelectAll();
    qsizetype CurrentRow() const;
    // Makes a shown row the current and only selected one and scrolls it into sight.
    void SelectRow(qsizetype row);
    // Buffer row under a point of the viewport, or -1.
    qsizetype RowAt(const QPoint& viewportPos) const;
    // The tool tip of a point of the viewport: the whole text of a row cut at the text
    // column's edge (at most MaxTipChars of it), else nothing. Wrapped rows are never cut.
    QString CutRowText(const QPoint& viewportPos) const;
    static constexpr int MaxTipChars = 2000;
    // Top of a visible row in content coordinates, and its height.
    qint64 RowTop(qsizetype displayIndex) const;
    int RowHeight(qsizetype displayIndex) const;
    qint64 ContentHeight() const;

Q_SIGNALS:
    void RowsContextMenuRequested(const QPoint& globalPos);
    void HeaderContextMenuRequested(const QPoint& globalPos);
    void SelectionChanged();
    void CurrentRowChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void OnBufferChanged(const TLogBuffer::TChange& change);
    void RebuildTopsFrom(qsizetype displayIndex);
    void MeasureAll();
    // Replaces the estimated heights of the rows in sight by measured ones.
    void MeasureRowsInSight();
    std::uint16_t EstimatedHeight(qsizetype row) const;
    // Where a popup opened from the keyboard appears: below the current row when it is in
    // sight, else at the top left of the rows.
    QPoint KeyboardPopupPosition() const;
    void UpdateScrollBars();
    void UpdateHeaderGeometry();
    void AdjustAutoSizeColumn();
    void RememberAnchor();
    void RestoreAnchor();
    qsizetype DisplayIndexAtY(qint64 contentY) const;
    void MoveCurrent(qsizetype displayIndex, Qt::KeyboardModifiers modifiers);
    void SelectRange(qsizetype fromDisplay, qsizetype toDisplay, bool keepOthers);

    TLogBuffer FNoRows; // shown while no buffer is given; never filled
    TLogBuffer* FBuffer = &FNoRows;
    QHeaderView* FHeader;
    QStandardItemModel* FHeaderModel;
    QTimer* FRemeasureTimer;
    TFoundRowsStrip* FStrip;
    // The rows' looks (list font, colours, timestamp format, marks, sources) and their paint.
    TRowPainter FPainter;
    TFollowSession* FSession = nullptr; // what Show showed
    bool FFoundRowsShown = false;
    bool FSourceColumnWanted = true;

    int FRowHeight = DefaultRowHeight;
    bool FWordWrap = false;
    bool FMeasuringInSight = false;
    bool FAdjustingColumns = false;
    bool FSyncingScroll = false;
    // Repaints what changed in sight below the oldest changed row; the rest stays painted.
    void UpdateChangedRows(const TLogBuffer::TChange& change);

    // With word wrap on: the rows' heights, estimated or measured (empty while it is off),
    // content top of each visible row, absolute running sums (the layout's origin is
    // FTops.front()), and the running sum after the last row.
    TLogViewHeights FHeights;
    std::deque<qint64> FTops;
    qint64 FTopsEnd = 0;

    // The row at the top edge and how far it is scrolled, so that trimming and filtering
    // do not move what the user is reading.
    std::uint64_t FAnchorSeq = TLogBuffer::NoSeq;
    qint64 FAnchorOffset = 0;

    // Keyboard cursor and the start of a Shift range, as sequence numbers.
    std::uint64_t FCurrentSeq = TLogBuffer::NoSeq;
    std::uint64_t FRangeStartSeq = TLogBuffer::NoSeq;
};
