/*
 * Shows a log buffer as a scrollable list, translating between buffer rows, display indexes of the
 * rows not hidden, and pixel positions. Buffer changes enter through OnBufferChanged, which brings
 * the row tops up to date, then the scroll range, then the scroll position, and finally repaints.
 * The position is held as an anchor, a sequence number plus a pixel offset, so it survives
 * trimming and filtering. Without word wrap positions come from multiplication; with it they come
 * from FTops, which has to match the buffer's visible rows before any lookup. FSyncingScroll marks
 * scrolling done to restore the anchor, which must not be taken for the user's.
 */
#include "ui/LogView.h"

#include "ui/FoundRowsStrip.h"
#include "ui/LogViewAccessible.h"
#include "ui/LogViewHeader.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The timer restarts on each width change, so dragging a column edge leads to one full estimate,
// 150 ms after the last movement.
constexpr int RemeasureDelayMs = 150;
// Rows corrected in sight can bring further rows into sight; this many rounds settle it.
constexpr int MeasureRounds = 8;

// Content heights are 64-bit while scroll bars take int. Negative values become 0, as when 100
// pixels of content in a 300 pixel viewport give -200.
int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

TLogView::TLogView(QWidget* parent)
    : QAbstractScrollArea(parent), FHeader(new TLogViewHeader(this)),
      FHeaderModel(new QStandardItemModel(0, ColumnCount, this)), FRemeasureTimer(new QTimer(this)),
      FStrip(new TFoundRowsStrip(*this)), FPainter(*FHeader)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setAutoFillBackground(false);
    // It paints every pixel it is asked for: scrolling can move the rows already painted.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    FHeaderModel->setObjectName(QStringLiteral("LogViewColumns"));
    FHeaderModel->setHorizontalHeaderLabels(
        {QStringLiteral("Line"), QStringLiteral("Timestamp"), QStringLiteral("Source")});
    FHeader->setObjectName(QStringLiteral("LogViewHeader"));
    FHeader->setModel(FHeaderModel);
    FHeader->setSectionsMovable(true);
    FHeader->setSectionsClickable(false);
    FHeader->setHighlightSections(false);
    FHeader->setStretchLastSection(false);
    FHeader->setSectionResizeMode(QHeaderView::Interactive);
    FHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FHeader->resizeSection(ColumnLine, 335);
    FHeader->resizeSection(ColumnTimestamp, 140);
    FHeader->resizeSection(ColumnSource, 100);
    // Hidden although FSourceColumnWanted starts true: SetSources applies that wish once there are
    // sources to show.
    FHeader->setSectionHidden(ColumnSource, true);
    FHeader->setFixedHeight(HeaderHeight);
    FHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    // The top margin frees the space above the viewport where UpdateHeaderGeometry places the
    // header.
    setViewportMargins(0, HeaderHeight, 0, 0);

    connect(FHeader, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { Q_EMIT HeaderContextMenuRequested(FHeader->mapToGlobal(pos)); });
    // A change to another column makes AdjustAutoSizeColumn resize "Line", which enters this
    // handler again for ColumnLine. So a wrapped view is measured anew whichever column was
    // dragged, since only the width of "Line" decides the wrapping.
    connect(FHeader, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        if (logical != ColumnLine)
            AdjustAutoSizeColumn();
        else if (FWordWrap)
            FRemeasureTimer->start();
        UpdateScrollBars();
        viewport()->update();
    });
    connect(FHeader, &QHeaderView::sectionMoved, viewport(), qOverload<>(&QWidget::update));

    FRemeasureTimer->setObjectName(QStringLiteral("RemeasureTimer"));
    FRemeasureTimer->setSingleShot(true);
    FRemeasureTimer->setInterval(RemeasureDelayMs);
    connect(FRemeasureTimer, &QTimer::timeout, this, [this] {
        // Word wrap may have been switched off while the timer was running.
        if (FWordWrap) MeasureAll();
    });

    verticalScrollBar()->setSingleStep(FRowHeight);
    horizontalScrollBar()->setSingleStep(20);
}

TLogView::~TLogView()
{
    // The listener captures this view, so it must not stay behind in a buffer that outlives it.
    FBuffer->OnChanged = nullptr;
}

void TLogView::SetBuffer(TLogBuffer* buffer)
{
    TLogBuffer* next = buffer != nullptr ? buffer : &FNoRows;
    // Giving the same buffer again keeps the scroll position and the cursor.
    if (next == FBuffer) return;
    // To the top while the old rows are still in place: else the new range would clamp the
    // old offset, and that scroll event would anchor the new buffer there.
    FSyncingScroll = true;
    verticalScrollBar()->setValue(0);
    FSyncingScroll = false;
    FBuffer->OnChanged = nullptr;
    FBuffer = next;
    FBuffer->OnChanged = [this](const TLogBuffer::TChange& change) { OnBufferChanged(change); };
    // Positions by sequence number mean nothing in another buffer.
    FAnchorSeq = TLogBuffer::NoSeq;
    FAnchorOffset = 0;
    FCurrentSeq = TLogBuffer::NoSeq;
    FRangeStartSeq = TLogBuffer::NoSeq;
    // The heights kept are the other buffer's.
    if (FWordWrap) MeasureAll();
    // A reset change sends the new buffer through the ordinary update path: scroll range, anchor,
    // repaint and notifications. With no anchor set, RestoreAnchor goes to the top and then
    // remembers the row it finds there.
    TLogBuffer::TChange reset;
    reset.Reset = true;
    OnBufferChanged(reset);
}

TLogView::TPlace TLogView::Place() const
{
    return TPlace{FAnchorSeq, FAnchorOffset, FCurrentSeq, FRangeStartSeq};
}

// The place is filled in after the plain SetBuffer, which clears all four values when the buffer
// changes. If the anchor row has been trimmed since, RestoreAnchor falls back to the top.
void TLogView::SetBuffer(TLogBuffer* buffer, const TPlace& place)
{
    SetBuffer(buffer);
    FCurrentSeq = place.CurrentSeq;
    FRangeStartSeq = place.RangeStartSeq;
    FAnchorSeq = place.AnchorSeq;
    FAnchorOffset = place.AnchorOffset;
    RestoreAnchor();
    // Restoring the anchor may have brought rows into sight that hold only estimated heights.
    MeasureRowsInSight();
    viewport()->update();
}

QWidget* TLogView::FoundStrip() const
{
    return FStrip;
}

void TLogView::SetFoundRows(const std::deque<std::uint64_t>* found)
{
    // Only the pointer is compared, so a list whose contents changed is announced through
    // FoundRowsChanged instead.
    if (found == FStrip->FoundRows()) return;
    // The strip gets its list before the margins change, because UpdateHeaderGeometry places the
    // strip only when it has one.
    FStrip->SetFoundRows(found);
    setViewportMargins(0, HeaderHeight, found != nullptr ? StripWidth : 0, 0);
    FStrip->setVisible(found != nullptr);
    UpdateHeaderGeometry();
    FStrip->update();
}

void TLogView::FoundRowsChanged()
{
    if (FStrip->FoundRows() != nullptr) FStrip->update();
}

void TLogView::SetMarks(TMarkFinder* marks)
{
    FPainter.SetMarks(marks);
    viewport()->update();
}

void TLogView::SetSources(TSourceLabels labels)
{
    FPainter.SetSources(std::move(labels));
    // The wish itself does not change here. SetColumnVisible is called again because ShowsSources
    // may now answer differently, which decides whether the column really appears.
    const bool wanted = FSourceColumnWanted;
    SetColumnVisible(ColumnSource, wanted);
}

QColor TLogView::SourceChipColor(int chip)
{
    static const QRgb Chips[] = {0xaec7e8, 0xffbb78, 0x98df8a, 0xff9896,
                                 0xc5b0d5, 0xdbdb8d, 0xf7b6d2, 0x9edae5};
    // Chip numbers wrap around the eight colours: chip 9 gives 9 % 8 = 1, the second one.
    return QColor(Chips[std::size_t(chip) % std::size(Chips)]);
}

QString TLogView::LogViewGetText(qsizetype row, int column) const
{
    return FPainter.CellText(*FBuffer, row, column, std::numeric_limits<int>::max() / 4);
}

QColor TLogView::LogViewPaintText(qsizetype row, int column) const
{
    return FPainter.TextColor(*FBuffer, row, column, palette());
}

QColor TLogView::LogViewBeforeItemErase(qsizetype row) const
{
    return TRowPainter::Background(*FBuffer, row, palette());
}

int TLogView::LogViewMeasureItem(qsizetype row) const
{
    if (!FWordWrap) return FRowHeight;
    // The margin is taken off both sides, so a 335 pixel column leaves 327 for the text. The lower
    // bound of 1 keeps a very narrow column from giving a zero or negative width.
    const int width = std::max(1, FHeader->sectionSize(ColumnLine) - 2 * TextMargin);
    return TLogViewHeights::Measured(FPainter.WrappedTextHeight(*FBuffer, row, width) +
                                     TRowPainter::WrapExtraHeight);
}

std::uint16_t TLogView::EstimatedHeight(qsizetype row) const
{
    // Cheap enough for every row: only the length counts, no text is decoded or measured.
    const QByteArrayView bytes = FBuffer->AnsiText(row);
    const QFontMetrics metrics(FPainter.Font());
    const qint64 width = std::max(1, FHeader->sectionSize(ColumnLine) - 2 * TextMargin);
    // Bytes stand in for characters, capped at the length beyond which a wrapped row's text is not
    // counted.
    const qint64 chars = std::min<qint64>(bytes.size(), TRowPainter::MaxWrappedChars);
    // A line that fits even in the widest characters takes one line: that is its measure.
    if (chars * metrics.maxWidth() <= width &&
        std::memchr(bytes.data(), '\t', std::size_t(bytes.size())) == nullptr)
        return TLogViewHeights::Measured(metrics.height() + TRowPainter::WrapExtraHeight);
    // Rounds up to whole lines: 200 characters averaging 7 pixels need 1400 pixels, and at a width
    // of 327 that is (1400 + 326) / 327 = 5 lines.
    const qint64 lines =
        std::max<qint64>(1, (chars * std::max(1, metrics.averageCharWidth()) + width - 1) / width);
    const qint64 height = lines * metrics.lineSpacing() + TRowPainter::WrapExtraHeight;
    // Marked as an estimate, so that MeasureRowsInSight replaces it when the row comes into sight.
    return TLogViewHeights::Estimated(int(std::clamp<qint64>(height, 1, TLogViewHeights::MaxHeight)));
}

bool TLogView::IsHeightEstimated(qsizetype row) const
{
    return FWordWrap && TLogViewHeights::IsEstimate(FHeights.At(FBuffer->SeqOf(row)));
}

void TLogView::SetTimestampFormat(const QString& format)
{
    FPainter.SetTimestampFormat(format);
    viewport()->update();
}

void TLogView::SetFormatSettings(const TFormatSettings& settings)
{
    FPainter.SetFormatSettings(settings);
    viewport()->update();
}

void TLogView::SetListFont(const QFont& font, TColor color)
{
    // Kept off the widget's own font, which its header and scroll bars would inherit.
    const QFont before = FPainter.Font();
    FPainter.SetFont(font, color);
    const bool changed = FPainter.Font() != before;
    // The text and the grid line below it fit in a row, which is never lower than the default.
    const int rowHeight =
        std::clamp(QFontMetrics(FPainter.Font()).height() + 1, DefaultRowHeight, TLogViewHeights::MaxHeight);
    if (rowHeight != FRowHeight) {
        FRowHeight = rowHeight;
        verticalScrollBar()->setSingleStep(FRowHeight);
        if (!FWordWrap) {
            // The offset has to stay inside the anchor row. If it was 25 in a 30 pixel row and
            // rows are now 18 high, it becomes 17; otherwise the view would slip to the next row.
            FAnchorOffset = std::min<qint64>(FAnchorOffset, FRowHeight - 1);
            // The range comes first, because the scroll bar would cut the restored value to the
            // old range.
            UpdateScrollBars();
            RestoreAnchor();
        }
    }
    if (changed && FWordWrap)
        MeasureAll();
    else
        viewport()->update();
}

void TLogView::SetWordWrap(bool on)
{
    FWordWrap = on;
    if (on) {
        MeasureAll();
    } else {
        FTops.clear();
        FTopsEnd = 0;
        // Heights are kept only while wrapping. From here on RowTop and RowHeight work from
        // FRowHeight alone.
        FHeights.Release();
        UpdateScrollBars();
        RestoreAnchor();
        viewport()->update();
    }
}

void TLogView::MeasureAll()
{
    // Measuring every row would take seconds on long ones: estimate them all, hidden rows
    // too, and measure those in sight.
    FHeights.Reset(*FBuffer);
    FTops.clear();
    // With FTops empty, RebuildTopsFrom starts at this sum, so it has to be zeroed as well.
    FTopsEnd = 0;
    RebuildTopsFrom(0);
    UpdateScrollBars();
    RestoreAnchor();
    MeasureRowsInSight();
    viewport()->update();
}

void TLogView::MeasureRowsInSight()
{
    if (!FWordWrap || FMeasuringInSight || FTops.empty()) return;
    // Setting the scroll range can move the scroll value, and scrollContentsBy would then call
    // this method again. The flag stops that.
    FMeasuringInSight = true;
    FHeights.Sync(*FBuffer);
    // Each round measures the estimated rows between the viewport's edges. If a row estimated at
    // 90 pixels measures 54, all below it move up by 36 and new rows may appear, which the next
    // round handles. A round that finds no estimate ends the loop.
    for (int round = 0; round < MeasureRounds; ++round) {
        const qint64 top = verticalScrollBar()->value();
        const qint64 bottom = top + std::max(1, viewport()->height());
        qsizetype firstMeasured = -1;
        for (qsizetype d = DisplayIndexAtY(top); d < qsizetype(FTops.size()) && RowTop(d) < bottom; ++d) {
            const qsizetype row = FBuffer->VisibleRow(d);
            const std::uint64_t seq = FBuffer->SeqOf(row);
            if (!TLogViewHeights::IsEstimate(FHeights.At(seq))) continue;
            FHeights.Set(seq, std::uint16_t(LogViewMeasureItem(row)));
            if (firstMeasured < 0) firstMeasured = d;
        }
        if (firstMeasured < 0) break;
        // Tops above the first measured row are still right, so the sums are redone only from
        // there. Until this call RowTop answers with the old tops.
        RebuildTopsFrom(firstMeasured);
        UpdateScrollBars();
        RestoreAnchor(); // the row at the top edge stays where it was
    }
    FMeasuringInSight = false;
}

bool TLogView::IsColumnVisible(int column) const
{
    return !FHeader->isSectionHidden(column);
}

void TLogView::SetColumnVisible(int column, bool visible)
{
    if (column == ColumnSource) {
        // The wish is stored even when the column cannot be shown now, so that it takes effect
        // when the view next gets sources.
        FSourceColumnWanted = visible;
        visible = visible && ShowsSources();
    }
    FHeader->setSectionHidden(column, !visible);
    AdjustAutoSizeColumn();
    UpdateScrollBars();
    viewport()->update();
}

void TLogView::OnBufferChanged(const TLogBuffer::TChange& change)
{
    if (FStrip->FoundRows() != nullptr) FStrip->update();
    if (FWordWrap) {
        // Rows from the oldest changed one on are measured again: their text may have grown.
        FHeights.Follow(*FBuffer, change.FirstChangedSeq);
        // The oldest changed row may already have been trimmed. It can then no longer mark where
        // to start, and the tops are rebuilt from the beginning.
        const bool lostChangedRows =
            change.FirstChangedSeq != TLogBuffer::NoSeq && change.FirstChangedSeq < FBuffer->FirstSeq();
        if (change.Reset || lostChangedRows || change.RemovedFrontVisible > qsizetype(FTops.size())) {
            FTops.clear();
            FTopsEnd = 0;
            RebuildTopsFrom(0);
        } else {
            // The sums are absolute, so trimming drops entries and shifts none. Tops 0, 18, 54
            // become 18, 54, and RowTop subtracts the new front to give 0 and 36.
            FTops.erase(FTops.begin(), FTops.begin() + change.RemovedFrontVisible);
            if (change.FirstChangedSeq != TLogBuffer::NoSeq) {
                const qsizetype row = FBuffer->RowOfSeq(change.FirstChangedSeq);
                // A row not found at this point lies past the buffer's end, so the tops already
                // kept stay as they are.
                RebuildTopsFrom(row < 0 ? FBuffer->VisibleCount() : FBuffer->DisplayIndexAtOrAfter(row));
            }
        }
    }
    // Changes of selection or colour alone leave the geometry as it is and skip this part.
    if (change.Reset || change.RemovedFront || change.FirstChangedSeq != TLogBuffer::NoSeq) {
        UpdateScrollBars();
        RestoreAnchor();
        MeasureRowsInSight();
    }
    UpdateChangedRows(change);
    // Accessibility and the SelectionChanged signal come last, when tops, scroll range and anchor
    // agree with the buffer again, since listeners may ask the view about them.
    NotifyLogViewRowsChanged(*this, change);
    // Trimming counts as a selection change because the rows removed may have been selected.
    if (change.SelectionChanged || change.Reset || change.RemovedFront) Q_EMIT SelectionChanged();
}

void TLogView::UpdateChangedRows(const TLogBuffer::TChange& change)
{
    // Following a log: rows were added at the end (and the oldest trimmed, the rows in sight
    // kept where they were by the anchor). Only the rows from the oldest changed one down need
    // painting; when it is above the rows in sight, or anything else changed, all of them.
    const std::uint64_t firstSeq = std::min(change.FirstChangedSeq, change.FirstRecoloredSeq);
    const bool following = (change.Appended > 0 || change.RemovedFront > 0) && !change.Reset &&
                           !change.SelectionChanged && !FWordWrap;
    // Colours that changed without a known first row could be anywhere in sight, so the whole
    // viewport is painted.
    if (!following || (change.ColorsChanged && firstSeq == TLogBuffer::NoSeq)) {
        viewport()->update();
        return;
    }
    if (firstSeq == TLogBuffer::NoSeq) return; // only rows out of sight were trimmed
    const qsizetype row = FBuffer->RowOfSeq(firstSeq);
    // When the row is not in the buffer, its number tells which side it fell off: older than the
    // first row means painting from the top, otherwise from the end of the content.
    const qsizetype display = row < 0 ? (firstSeq < FBuffer->FirstSeq() ? 0 : FBuffer->VisibleCount())
                                      : FBuffer->DisplayIndexAtOrAfter(row);
    // Display row 100 at 18 pixels starts at 1800; scrolled to 1500, it lies at 300, and only the
    // part from there down is painted.
    const qint64 top = RowTop(display) - verticalScrollBar()->value();
    if (top >= viewport()->height()) return;
    // A first row above the viewport is raised to 0. The rectangle may reach past the bottom edge,
    // where Qt clips it.
    viewport()->update(QRect(0, int(std::max<qint64>(top, 0)), viewport()->width(), viewport()->height()));
}

// Recomputes the tops from one display index to the end, keeping those before it. With heights 18,
// 36, 18 the tops are 0, 18, 54 and the end is 72; if the second row grows to 54, a rebuild from
// index 1 gives 0, 18, 72 and an end of 90.
void TLogView::RebuildTopsFrom(qsizetype displayIndex)
{
    qint64 running;
    if (displayIndex < qsizetype(FTops.size())) {
        running = FTops[std::size_t(displayIndex)];
        FTops.erase(FTops.begin() + displayIndex, FTops.end());
    } else {
        // Nothing kept needs replacing, so new rows continue from the end of the last one. An
        // index beyond the kept tops is pulled back, so that no gap arises.
        running = FTopsEnd;
        displayIndex = qsizetype(FTops.size());
    }
    FHeights.Sync(*FBuffer);
    for (qsizetype d = displayIndex; d < FBuffer->VisibleCount(); ++d) {
        const qsizetype row = FBuffer->VisibleRow(d);
        const std::uint64_t seq = FBuffer->SeqOf(row);
        std::uint16_t height = FHeights.At(seq);
        // Only rows without a height are estimated; heights already measured or estimated are
        // reused.
        if (height == TLogViewHeights::Unknown) FHeights.Set(seq, height = EstimatedHeight(row));
        FTops.push_back(running);
        running += TLogViewHeights::HeightOf(height);
    }
    FTopsEnd = running;
}

qint64 TLogView::RowTop(qsizetype displayIndex) const
{
    if (!FWordWrap) return qint64(displayIndex) * FRowHeight;
    if (FTops.empty()) return 0;
    // An index past the last row gives the bottom of the content, which UpdateChangedRows uses
    // when a change lies after every visible row.
    if (displayIndex >= qsizetype(FTops.size())) return FTopsEnd - FTops.front();
    return FTops[std::size_t(displayIndex)] - FTops.front();
}

int TLogView::RowHeight(qsizetype displayIndex) const
{
    if (!FWordWrap) return FRowHeight;
    if (displayIndex < 0 || displayIndex >= qsizetype(FTops.size())) return DefaultRowHeight;
    // A row ends where the next begins, and the last one ends at FTopsEnd.
    const qint64 next =
        displayIndex + 1 < qsizetype(FTops.size()) ? FTops[std::size_t(displayIndex + 1)] : FTopsEnd;
    return int(next - FTops[std::size_t(displayIndex)]);
}

qint64 TLogView::ContentHeight() const
{
    if (!FWordWrap) return qint64(FBuffer->VisibleCount()) * FRowHeight;
    return FTops.empty() ? 0 : FTopsEnd - FTops.front();
}

// Clamps rather than fails: a position above the content or an empty list gives 0, one below it
// the last row. Callers therefore check for an empty list or a position outside the content
// themselves.
qsizetype TLogView::DisplayIndexAtY(qint64 contentY) const
{
    const qsizetype count = FWordWrap ? qsizetype(FTops.size()) : FBuffer->VisibleCount();
    if (count == 0 || contentY < 0) return 0;
    if (!FWordWrap) return std::min<qsizetype>(contentY / FRowHeight, count - 1);
    const qint64 absolute = FTops.front() + contentY;
    // Finds the first top beyond the position, then steps back one. With tops 18 and 54, content
    // position 40 is absolute 58; no top lies beyond it, so the result is index 1.
    const auto it = std::upper_bound(FTops.begin(), FTops.end(), absolute);
    return std::max<qsizetype>(0, (it - FTops.begin()) - 1);
}

qsizetype TLogView::RowAt(const QPoint& viewportPos) const
{
    const qint64 y = qint64(verticalScrollBar()->value()) + viewportPos.y();
    // Without this test a click in the blank area under the last row would count as a click on
    // that row, because DisplayIndexAtY clamps.
    if (y < 0 || y >= ContentHeight()) return -1;
    return FBuffer->VisibleRow(DisplayIndexAtY(y));
}

void TLogView::UpdateScrollBars()
{
    const QSize size = viewport()->size();
    verticalScrollBar()->setPageStep(std::max(1, size.height()));
    // The largest value puts the last row at the bottom edge: 100 rows of 18 pixels in a viewport
    // of 500 give 1800 - 500 = 1300. Content shorter than the viewport gives 0.
    verticalScrollBar()->setRange(0, ClampToInt(ContentHeight() - size.height()));
    horizontalScrollBar()->setPageStep(std::max(1, size.width()));
    horizontalScrollBar()->setRange(0, std::max(0, FHeader->length() - size.width()));
}

void TLogView::UpdateHeaderGeometry()
{
    const QRect area = viewport()->geometry();
    // The header is no part of the scrolled viewport, so it is placed in the margin above and
    // follows sideways scrolling through its offset.
    FHeader->setGeometry(area.left(), area.top() - HeaderHeight, area.width(), HeaderHeight);
    if (FStrip->FoundRows() != nullptr)
        FStrip->setGeometry(area.right() + 1, area.top(), StripWidth, area.height());
    FHeader->setOffset(horizontalScrollBar()->value());
}

// Gives "Line" the width the other shown columns leave: a 600 pixel viewport with a 140 pixel
// "Timestamp" gives 460. Below the header's minimum section size it stops shrinking, and the
// horizontal scroll bar covers the excess.
void TLogView::AdjustAutoSizeColumn()
{
    if (FAdjustingColumns) return;
    int others = 0;
    for (int logical = 0; logical < FHeader->count(); ++logical)
        if (logical != ColumnLine && !FHeader->isSectionHidden(logical))
            others += FHeader->sectionSize(logical);
    const int wanted = std::max(FHeader->minimumSectionSize(), viewport()->width() - others);
    if (wanted == FHeader->sectionSize(ColumnLine)) return;
    // Resizing the section updates the scroll bars, which can resize the viewport and lead back
    // here through resizeEvent.
    FAdjustingColumns = true;
    FHeader->resizeSection(ColumnLine, wanted);
    FAdjustingColumns = false;
}

// Takes the row at the top edge as the anchor. Scrolled to 100 with 18 pixel rows, that is display
// row 5, whose top is 90, with an offset of 10.
void TLogView::RememberAnchor()
{
    if (FSyncingScroll) return;
    if (FBuffer->VisibleCount() == 0) {
        FAnchorSeq = TLogBuffer::NoSeq;
        FAnchorOffset = 0;
        return;
    }
    const qint64 y = verticalScrollBar()->value();
    const qsizetype displayIndex = DisplayIndexAtY(y);
    FAnchorSeq = FBuffer->SeqOf(FBuffer->VisibleRow(displayIndex));
    FAnchorOffset = y - RowTop(displayIndex);
}

void TLogView::RestoreAnchor()
{
    qint64 y = 0;
    if (FAnchorSeq != TLogBuffer::NoSeq) {
        const qsizetype row = FBuffer->RowOfSeq(FAnchorSeq);
        if (row >= 0) {
            const qsizetype displayIndex = FBuffer->DisplayIndexAtOrAfter(row);
            // If a filter has hidden the anchor row, the next visible row takes its place at the
            // top edge. The old offset belonged to the hidden row and is dropped.
            y = RowTop(displayIndex) + (FBuffer->IsVisible(row) ? FAnchorOffset : 0);
        }
    }
    // Keeps scrollContentsBy from taking this movement for the user's and setting a new anchor
    // halfway through.
    FSyncingScroll = true;
    verticalScrollBar()->setValue(ClampToInt(y));
    FSyncingScroll = false;
    // The anchor row where it was: the rows in sight did not move. Else they all did.
    if (verticalScrollBar()->value() != ClampToInt(y) || FBuffer->RowOfSeq(FAnchorSeq) < 0)
        viewport()->update();
    // The scroll bar may have cut the value, or another row may have stood in for the anchor, so
    // the anchor is taken again from where the view really ended up.
    RememberAnchor();
}

// Scrolls as a user would, without FSyncingScroll, so the new top row becomes the anchor. With 18
// pixel rows and a 180 pixel viewport at 0, display row 20 ends at 378 and the view scrolls to
// 198.
void TLogView::ScrollIntoView(qsizetype row)
{
    const qsizetype displayIndex = FBuffer->DisplayIndexOf(row);
    if (displayIndex < 0) return;
    const qint64 top = RowTop(displayIndex);
    const qint64 bottom = top + RowHeight(displayIndex);
    const qint64 y = verticalScrollBar()->value();
    const int height = viewport()->height();
    if (top < y)
        verticalScrollBar()->setValue(ClampToInt(top));
    else if (bottom > y + height)
        verticalScrollBar()->setValue(ClampToInt(bottom - height));
}

void TLogView::ScrollToNewest()
{
    if (FBuffer->VisibleCount() > 0) ScrollIntoView(FBuffer->VisibleRow(FBuffer->VisibleCount() - 1));
}

void TLogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateHeaderGeometry();
    // The columns are fitted before the scroll bars, whose horizontal range depends on the
    // header's total length. Measuring follows because a taller viewport shows more rows.
    AdjustAutoSizeColumn();
    UpdateScrollBars();
    MeasureRowsInSight();
    viewport()->update();
}

void TLogView::scrollContentsBy(int dx, int dy)
{
    if (dx != 0) FHeader->setOffset(horizontalScrollBar()->value());
    // Keeping the anchor row in place moves the rows' coordinates, not the rows in sight.
    if (FSyncingScroll && dx == 0) return;
    if (dy != 0) {
        // The anchor is taken before measuring, because MeasureRowsInSight holds the anchor row
        // still while heights change. The old anchor would pull the view back to where it was.
        RememberAnchor();
        MeasureRowsInSight();
    }
    // The rows that stay in sight are moved, not painted again: following a busy log then
    // paints only the rows that came in.
    if (dx == 0 && !FWordWrap && std::abs(dy) < viewport()->height())
        viewport()->scroll(0, dy);
    else
        viewport()->update();
}

void TLogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
}

void TLogView::contextMenuEvent(QContextMenuEvent* event)
{
    // Mouse clicks reach the viewport; this is the platform's keyboard request.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        Q_EMIT RowsContextMenuRequested(viewport()->mapToGlobal(KeyboardPopupPosition()));
        event->accept();
        return;
    }
    QAbstractScrollArea::contextMenuEvent(event);
}

QPoint TLogView::KeyboardPopupPosition() const
{
    const qsizetype row = CurrentRow();
    const qsizetype displayIndex = row >= 0 ? FBuffer->DisplayIndexOf(row) : -1;
    if (displayIndex >= 0) {
        // Seen from the viewport: a row at 360 that is 18 high ends at 178 when the view is
        // scrolled to 200. The popup opens there only if that edge is in sight.
        const qint64 bottom = RowTop(displayIndex) + RowHeight(displayIndex) - verticalScrollBar()->value();
        if (bottom > 0 && bottom <= viewport()->height()) return QPoint(TextMargin, int(bottom));
    }
    return QPoint(0, 0);
}

// Both focus handlers repaint because paintEvent passes on the current row only while the view has
// focus.
void TLogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TLogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TLogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect clip = event->rect();
    // The viewport is marked as opaque, so Qt clears nothing beforehand. This fill covers the area
    // below the last row and the whole of an empty view.
    painter.fillRect(clip, palette().brush(QPalette::Base));
    if (FBuffer->VisibleCount() == 0) return;
    painter.setFont(FPainter.Font());
    const qint64 scrollY = verticalScrollBar()->value();
    const int width = viewport()->width();
    const qsizetype count = FBuffer->VisibleCount();
    const TRowPainter::TFrame frame{.Buffer = *FBuffer,
                                    .Palette = palette(),
                                    .WordWrap = FWordWrap,
                                    .LineRowHeight = FRowHeight,
                                    .ViewportHeight = viewport()->height(),
                                    .FocusSeq = hasFocus() ? FCurrentSeq : TLogBuffer::NoSeq};
    // Starts at the row under the clip's top edge and stops at the first one below it, so the cost
    // follows the painted area and not the buffer's size. The first top may be negative: scrolled
    // to 100 with 18 pixel rows, row 5 is painted at -10.
    for (qsizetype d = DisplayIndexAtY(scrollY + clip.top()); d < count; ++d) {
        const qint64 top = RowTop(d) - scrollY;
        if (top > clip.bottom()) break;
        FPainter.PaintRow(painter, frame, FBuffer->VisibleRow(d), QRect(0, int(top), width, RowHeight(d)));
    }
}
