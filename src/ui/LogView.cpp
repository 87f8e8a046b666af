#include "ui/LogView.h"

#include "engine/RowJudge.h"
#include "rules/ColorUtils.h"
#include "support/CodePage.h"
#include "support/Translation.h"
#include "ui/ColorConvert.h"
#include "ui/LogViewAccessible.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A line is measured and drawn wrapped from at most this many characters: enough for
// hundreds of screen lines, and it keeps a line of tens of megabytes from freezing the view.
constexpr int MaxWrappedChars = 32 * 1024;
constexpr int WrapExtraHeight = 5;
constexpr int RemeasureDelayMs = 150;
// A wrapped row's stored height carries this bit while it is an estimate.
constexpr std::uint16_t EstimatedBit = 0x8000;
constexpr int MaxRowHeight = 0x7FFF;
// Rows corrected in sight can bring further rows into sight; this many rounds settle it.
constexpr int MeasureRounds = 8;

int HeightOf(const TLogLine& line)
{
    return line.Height & ~EstimatedBit;
}

// U+2400, which a NUL byte becomes, has no glyph in the usual fonts: the view draws a small
// boxed "NUL" in its place. The text laid out holds no-break spaces there, as many as the
// box is wide, so that wrapping never splits the box; copies keep U+2400.
constexpr char16_t NulSymbol = 0x2400;
constexpr char16_t NulFiller = 0x00A0;

QFont NulLabelFont(const QFont& font)
{
    QFont label = font;
    label.setBold(false);
    label.setItalic(false);
    label.setUnderline(false);
    label.setStrikeOut(false);
    label.setPixelSize(std::max(7, QFontMetrics(font).ascent() * 3 / 4));
    return label;
}

// How many fillers stand for one NUL in `font`.
int NulFillers(const QFont& font)
{
    const int box = QFontMetrics(NulLabelFont(font)).horizontalAdvance(QStringLiteral("NUL")) + 6;
    const int filler = std::max(1, QFontMetrics(font).horizontalAdvance(QChar(NulFiller)));
    return std::max(1, (box + filler - 1) / filler);
}

// `text` with the room of a box in place of each NUL symbol; `starts` gets where each box begins.
QString WithNulRoom(const QString& text, const QFont& font, QList<int>* starts = nullptr)
{
    if (!text.contains(QChar(NulSymbol))) return text;
    const int fillers = NulFillers(font);
    QString shown;
    shown.reserve(text.size() + text.count(QChar(NulSymbol)) * (fillers - 1));
    for (const QChar c : text) {
        if (c != QChar(NulSymbol)) {
            shown.append(c);
            continue;
        }
        if (starts != nullptr) starts->append(int(shown.size()));
        shown.append(QString(fillers, QChar(NulFiller)));
    }
    return shown;
}

// Text without tabs or other control characters: drawn at its baseline, it needs none of
// the line layout that the rectangle form of QPainter::drawText makes (a sixth of a paint).
bool IsPlainText(const QString& text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

// Shaping was most of a paint. Without it Latin text has no OpenType kerning and no
// ligatures, as in a terminal (monospaced fonts look the same); scripts that need shaping
// are still shaped.
QFont WithoutOptionalShaping(QFont font)
{
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

// Draws the boxes of the NULs at `starts` (each `fillers` long) of a laid-out text drawn at `origin`.
void DrawNulBoxes(QPainter& painter, const QTextLayout& layout, const QPointF& origin, const QList<int>& starts,
                  int fillers)
{
    if (starts.isEmpty()) return;
    painter.save();
    const QFont label = NulLabelFont(painter.font());
    const int labelHeight = QFontMetrics(label).height();
    painter.setFont(label);
    painter.setBrush(Qt::NoBrush);
    for (const int start : starts) {
        const QTextLine line = layout.lineForTextPosition(start);
        if (!line.isValid()) continue; // below what was laid out
        const qreal left = line.cursorToX(start);
        const qreal right = line.cursorToX(start + fillers);
        const qreal height = std::min<qreal>(line.height() - 2, labelHeight + 2);
        const QRectF box(origin.x() + left + 1.5, origin.y() + line.y() + (line.height() - height) / 2 + 0.5,
                         std::max<qreal>(1, right - left - 3), std::max<qreal>(1, height - 1));
        painter.drawRect(box);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("NUL"));
    }
    painter.restore();
}

// Draws `text` into `area`, wrapped at word boundaries or on one line, laying out no line
// below `clipBottom`: only what can be seen costs anything, however long the row.
// Draws the text laid out, with `marks` (ranges of `text`) painted behind their characters.
void DrawLaidOutText(QPainter& painter, const QRect& area, int clipBottom, const QString& text, bool wrap,
                     QList<QTextLayout::FormatRange> marks = {})
{
    const QFontMetricsF metrics(painter.font());
    QList<int> nuls;
    const QString shown = WithNulRoom(text, painter.font(), &nuls);
    if (!nuls.isEmpty()) {
        // A NUL is drawn as several fillers: the ranges move by them.
        const int more = NulFillers(painter.font()) - 1;
        for (QTextLayout::FormatRange& mark : marks) {
            const auto before = QStringView(text).left(mark.start).count(QChar(NulSymbol));
            const auto inside = QStringView(text).mid(mark.start, mark.length).count(QChar(NulSymbol));
            mark.start += int(before) * more;
            mark.length += int(inside) * more;
        }
    }
    QTextLayout layout(shown, painter.font(), painter.device());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    // Wrapped rows have tab stops of eight characters; single lines those of QPainter::drawText.
    if (wrap) option.setTabStopDistance(8 * metrics.horizontalAdvance(u'x'));
    layout.setTextOption(option);
    const qreal leading = metrics.leading();
    qreal y = -leading;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (wrap) line.setLineWidth(area.width());
        y = std::ceil(y + leading); // whole pixels, as QPainter::drawText places lines
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (!wrap || area.top() + y > clipBottom) break;
    }
    layout.endLayout();
    // Each mark's background behind its characters, the text over them once, and again in
    // a mark's own colour where it has one, clipped to it: far cheaper than selections.
    std::vector<std::pair<QRectF, QColor>> recolored;
    for (const QTextLayout::FormatRange& mark : marks)
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const int from = std::max(mark.start, line.textStart());
            const int to = std::min(mark.start + mark.length, line.textStart() + line.textLength());
            if (from >= to) continue;
            const qreal left = line.cursorToX(from);
            const qreal right = line.cursorToX(to);
            const QRectF box(area.left() + std::min(left, right), area.top() + line.y(), std::abs(right - left),
                             line.height());
            painter.fillRect(box, mark.format.background());
            if (mark.format.foreground().color() != painter.pen().color())
                recolored.emplace_back(box, mark.format.foreground().color());
        }
    layout.draw(&painter, area.topLeft());
    for (const auto& [box, color] : recolored) {
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
        painter.setPen(color);
        layout.draw(&painter, area.topLeft());
        painter.restore();
    }
    if (!nuls.isEmpty()) DrawNulBoxes(painter, layout, area.topLeft(), nuls, NulFillers(painter.font()));
}

// The marks as ranges of `text`, the start of the decoded `bytes`: byte offsets become
// positions of the decoded text; what lies beyond `text` is left out.
QList<QTextLayout::FormatRange> MarkRanges(QByteArrayView bytes, const QString& text,
                                           const std::vector<TMarkFinder::TMark>& marks, const QPalette& palette)
{
    std::vector<qsizetype> bounds;
    bounds.reserve(marks.size() * 2);
    for (const TMarkFinder::TMark& mark : marks) {
        bounds.push_back(std::min(mark.Start, bytes.size()));
        bounds.push_back(std::min(mark.Start + mark.Length, bytes.size()));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<qsizetype> positions(bounds.size());
    qsizetype done = 0;
    qsizetype chars = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (chars <= text.size()) chars += CodePage::FromAnsi(bytes.sliced(done, bounds[i] - done)).size();
        done = bounds[i];
        positions[i] = std::min(chars, text.size());
    }
    const auto position = [&](qsizetype byte) {
        const auto at = std::lower_bound(bounds.begin(), bounds.end(), std::min(byte, bytes.size()));
        return positions[std::size_t(at - bounds.begin())];
    };
    QList<QTextLayout::FormatRange> ranges;
    for (const TMarkFinder::TMark& mark : marks) {
        const qsizetype from = position(mark.Start);
        const qsizetype to = position(mark.Start + mark.Length);
        if (from >= to) continue;
        QTextLayout::FormatRange range;
        range.start = int(from);
        range.length = int(to - from);
        switch (mark.Kind) {
        case TMarkFinder::TKind::Rule:
            range.format.setBackground(ToQColor(mark.Color, palette));
            range.format.setForeground(ToQColor(ContrastTextColor(mark.Color), palette));
            break;
        case TMarkFinder::TKind::Filter:
            range.format.setBackground(TLogView::FilterMarkColor());
            range.format.setForeground(QColor(Qt::black));
            break;
        case TMarkFinder::TKind::Find:
            range.format.setBackground(TLogView::FindMarkColor());
            range.format.setForeground(QColor(Qt::black));
            break;
        }
        ranges.append(range);
    }
    return ranges;
}

// The column header: a tab stop of its own, so that the keyboard can open its popup.
class TLogViewHeader final : public QHeaderView
{
public:
    explicit TLogViewHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (TLogView::IsPopupKey(event)) {
            Q_EMIT customContextMenuRequested(QPoint(0, height()));
            return;
        }
        QHeaderView::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QHeaderView::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(viewport());
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QHeaderView::focusInEvent(event);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QHeaderView::focusOutEvent(event);
        viewport()->update();
    }
};

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

// The strip beside the vertical scroll bar that shows where found rows lie.
class TFoundStrip final : public QWidget
{
public:
    explicit TFoundStrip(TLogView& view) : QWidget(&view), FView(view)
    {
        setObjectName(QStringLiteral("FoundStrip"));
        setToolTip(TranslateText(QStringLiteral("Rows found; click to go there")));
        setCursor(Qt::PointingHandCursor);
        setVisible(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        FView.PaintStrip(painter, rect());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) FView.StripClicked(int(event->position().y()));
    }

private:
    TLogView& FView;
};

TLogView::TLogView(QWidget* parent)
    : QAbstractScrollArea(parent), FHeader(new TLogViewHeader(this)),
      FHeaderModel(new QStandardItemModel(0, ColumnCount, this)), FRemeasureTimer(new QTimer(this)),
      FTimestampFormat(QStringLiteral("dd.mm. hh:nn:ss:zzz")), FFormatSettings(SystemFormatSettings()),
      FListFont(WithoutOptionalShaping(QFont())), FFontColor(Colors::clWindowText)
{
    FStrip = new TFoundStrip(*this);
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
    FHeader->setSectionHidden(ColumnSource, true);
    FHeader->setFixedHeight(HeaderHeight);
    FHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    setViewportMargins(0, HeaderHeight, 0, 0);

    connect(FHeader, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { Q_EMIT HeaderContextMenuRequested(FHeader->mapToGlobal(pos)); });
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
        if (FWordWrap) MeasureAll();
    });

    verticalScrollBar()->setSingleStep(FRowHeight);
    horizontalScrollBar()->setSingleStep(20);
}

TLogView::~TLogView()
{
    FBuffer->OnChanged = nullptr;
}

void TLogView::SetBuffer(TLogBuffer* buffer)
{
    TLogBuffer* next = buffer != nullptr ? buffer : &FNoRows;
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
    // Heights measured for another view's width may not fit this one.
    if (FWordWrap) MeasureAll();
    TLogBuffer::TChange reset;
    reset.Reset = true;
    OnBufferChanged(reset);
}

TLogView::TPlace TLogView::Place() const
{
    return TPlace{FAnchorSeq, FAnchorOffset, FCurrentSeq, FRangeStartSeq};
}

void TLogView::SetBuffer(TLogBuffer* buffer, const TPlace& place)
{
    SetBuffer(buffer);
    FCurrentSeq = place.CurrentSeq;
    FRangeStartSeq = place.RangeStartSeq;
    FAnchorSeq = place.AnchorSeq;
    FAnchorOffset = place.AnchorOffset;
    RestoreAnchor();
    MeasureRowsInSight();
    viewport()->update();
}

QWidget* TLogView::FoundStrip() const
{
    return FStrip;
}

void TLogView::SetFoundRows(const std::deque<std::uint64_t>* found)
{
    if (found == FFound) return;
    FFound = found;
    setViewportMargins(0, HeaderHeight, found != nullptr ? StripWidth : 0, 0);
    FStrip->setVisible(found != nullptr);
    UpdateHeaderGeometry();
    FStrip->update();
}

void TLogView::FoundRowsChanged()
{
    if (FFound != nullptr) FStrip->update();
}

void TLogView::PaintStrip(QPainter& painter, const QRect& area) const
{
    painter.fillRect(area, ToQColor(Colors::clBtnFace, palette()));
    const qsizetype count = FBuffer->VisibleCount();
    if (FFound == nullptr || FFound->empty() || count == 0 || area.height() <= 0) return;
    const qsizetype height = area.height();
    // Each pixel row stands for a run of display rows; it gets a tick when a shown found row
    // lies in the run, so dense found rows merge into one mark.
    for (qsizetype y = 0; y < height; ++y) {
        const qsizetype first = y * count / height;
        const qsizetype last = std::max(first + 1, (y + 1) * count / height);
        const std::uint64_t fromSeq = FBuffer->SeqOf(FBuffer->VisibleRow(first));
        const std::uint64_t toSeq = FBuffer->SeqOf(FBuffer->VisibleRow(std::min(last, count) - 1));
        for (auto it = std::lower_bound(FFound->begin(), FFound->end(), fromSeq); it != FFound->end() && *it <= toSeq;
             ++it)
            if (const qsizetype row = FBuffer->RowOfSeq(*it); row >= 0 && FBuffer->IsVisible(row)) {
                painter.fillRect(QRect(area.left() + 1, area.top() + int(y), area.width() - 2, 1),
                                 FindMarkColor().darker(130));
                break;
            }
    }
}

void TLogView::StripClicked(int y)
{
    const qsizetype count = FBuffer->VisibleCount();
    if (FFound == nullptr || count == 0 || FStrip->height() <= 0) return;
    const qsizetype display = std::clamp<qsizetype>(qsizetype(y) * count / FStrip->height(), 0, count - 1);
    const std::uint64_t seq = FBuffer->SeqOf(FBuffer->VisibleRow(display));
    // The first shown found row from there on, else the last one before it.
    const auto shown = [this](std::uint64_t at) {
        const qsizetype row = FBuffer->RowOfSeq(at);
        return row >= 0 && FBuffer->IsVisible(row) ? row : -1;
    };
    const auto from = std::lower_bound(FFound->begin(), FFound->end(), seq);
    for (auto it = from; it != FFound->end(); ++it)
        if (const qsizetype row = shown(*it); row >= 0) {
            SelectRow(row);
            return;
        }
    for (auto it = from; it != FFound->begin();)
        if (const qsizetype row = shown(*--it); row >= 0) {
            SelectRow(row);
            return;
        }
}

void TLogView::SetMarks(TMarkFinder* marks)
{
    FMarks = marks;
    viewport()->update();
}

void TLogView::SetSources(TSourceLabels labels)
{
    FSourceLabels = std::move(labels);
    const bool wanted = FSourceColumnWanted;
    SetColumnVisible(ColumnSource, wanted);
}

QColor TLogView::SourceChipColor(int chip)
{
    static const QRgb Chips[] = {0xaec7e8, 0xffbb78, 0x98df8a, 0xff9896, 0xc5b0d5, 0xdbdb8d, 0xf7b6d2, 0x9edae5};
    return QColor(Chips[std::size_t(chip) % std::size(Chips)]);
}

QString TLogView::CellText(qsizetype row, int column, int maxChars) const
{
    if (column == ColumnTimestamp)
        return FormatDateTime(FTimestampFormat, FBuffer->Line(row).Timestamp, FFormatSettings);
    if (column == ColumnSource)
        return FSourceLabels ? FSourceLabels(FBuffer->Line(row).Source).Name.left(maxChars) : QString();
    if (column != ColumnLine) return {};
    const QByteArrayView bytes = FBuffer->AnsiText(row);
    // Decode only what can be shown: a character takes at most four bytes.
    const qsizetype maxBytes = qsizetype(maxChars) * 4;
    if (bytes.size() <= maxBytes) return CodePage::FromAnsi(bytes);
    QString text = CodePage::FromAnsi(bytes.first(CodePage::SafeCut(bytes, maxBytes)));
    if (text.size() > maxChars) text.truncate(maxChars);
    return text;
}

QString TLogView::LogViewGetText(qsizetype row, int column) const
{
    return CellText(row, column, std::numeric_limits<int>::max() / 4);
}

QColor TLogView::LogViewPaintText(qsizetype row, int column) const
{
    const TLogLine& line = FBuffer->Line(row);
    QColor color = ToQColor(FFontColor, palette());
    if (column == ColumnTimestamp) color = ToQColor(Colors::clGray, palette());
    if (line.Color != Colors::clNone) color = ToQColor(ContrastTextColor(line.Color), palette());
    if (line.Flags & TLogLine::Selected) color = ToQColor(Colors::clHighlightText, palette());
    return color;
}

QColor TLogView::LogViewBeforeItemErase(qsizetype row) const
{
    const TColor color = FBuffer->Line(row).Color;
    return color == Colors::clNone ? QColor() : ToQColor(color, palette());
}

int TLogView::LogViewMeasureItem(qsizetype row) const
{
    if (!FWordWrap) return FRowHeight;
    const QString text = WithNulRoom(CellText(row, ColumnLine, MaxWrappedChars), FListFont);
    const int width = std::max(1, FHeader->sectionSize(ColumnLine) - 2 * TextMargin);
    const QFontMetrics metrics(FListFont);
    int height;
    // Most lines fit on one line: measuring their advance is much cheaper than a layout.
    if (!text.contains(u'\t') && metrics.horizontalAdvance(text) <= width)
        height = metrics.height();
    else
        height = metrics
                     .boundingRect(QRect(0, 0, width, std::numeric_limits<int>::max() / 2),
                                   Qt::TextWordWrap | Qt::TextExpandTabs, text)
                     .height();
    return std::clamp(height + WrapExtraHeight, 1, MaxRowHeight);
}

std::uint16_t TLogView::EstimatedHeight(qsizetype row) const
{
    // Cheap enough for every row: only the length counts, no text is decoded or measured.
    const QByteArrayView bytes = FBuffer->AnsiText(row);
    const QFontMetrics metrics(FListFont);
    const qint64 width = std::max(1, FHeader->sectionSize(ColumnLine) - 2 * TextMargin);
    const qint64 chars = std::min<qint64>(bytes.size(), MaxWrappedChars);
    // A line that fits even in the widest characters takes one line: that is its measure.
    if (chars * metrics.maxWidth() <= width &&
        std::memchr(bytes.data(), '\t', std::size_t(bytes.size())) == nullptr)
        return std::uint16_t(metrics.height() + WrapExtraHeight);
    const qint64 lines =
        std::max<qint64>(1, (chars * std::max(1, metrics.averageCharWidth()) + width - 1) / width);
    const qint64 height = lines * metrics.lineSpacing() + WrapExtraHeight;
    return std::uint16_t(std::clamp<qint64>(height, 1, MaxRowHeight)) | EstimatedBit;
}

bool TLogView::IsHeightEstimated(qsizetype row) const
{
    const std::uint16_t height = FBuffer->Line(row).Height;
    return FWordWrap && (height == 0 || (height & EstimatedBit) != 0);
}

void TLogView::SetTimestampFormat(const QString& format)
{
    FTimestampFormat = format;
    viewport()->update();
}

void TLogView::SetFormatSettings(const TFormatSettings& settings)
{
    FFormatSettings = settings;
    viewport()->update();
}

void TLogView::SetListFont(const QFont& font, TColor color)
{
    FFontColor = color;
    // Kept off the widget's own font, which its header and scroll bars would inherit.
    const QFont shown = WithoutOptionalShaping(font);
    const bool changed = shown != FListFont;
    FListFont = shown;
    // The text and the grid line below it fit in a row, which is never lower than the default.
    const int rowHeight = std::clamp(QFontMetrics(FListFont).height() + 1, DefaultRowHeight, MaxRowHeight);
    if (rowHeight != FRowHeight) {
        FRowHeight = rowHeight;
        verticalScrollBar()->setSingleStep(FRowHeight);
        if (!FWordWrap) {
            FAnchorOffset = std::min<qint64>(FAnchorOffset, FRowHeight - 1);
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
        UpdateScrollBars();
        RestoreAnchor();
        viewport()->update();
    }
}

void TLogView::MeasureAll()
{
    // Measuring every row would take seconds on long ones: estimate them all, hidden rows
    // too, and measure those in sight.
    for (qsizetype row = 0; row < FBuffer->RowCount(); ++row)
        FBuffer->Line(row).Height = 0;
    FTops.clear();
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
    FMeasuringInSight = true;
    for (int round = 0; round < MeasureRounds; ++round) {
        const qint64 top = verticalScrollBar()->value();
        const qint64 bottom = top + std::max(1, viewport()->height());
        qsizetype firstMeasured = -1;
        for (qsizetype d = DisplayIndexAtY(top); d < qsizetype(FTops.size()) && RowTop(d) < bottom; ++d) {
            const qsizetype row = FBuffer->VisibleRow(d);
            TLogLine& line = FBuffer->Line(row);
            if ((line.Height & EstimatedBit) == 0) continue;
            line.Height = std::uint16_t(LogViewMeasureItem(row));
            if (firstMeasured < 0) firstMeasured = d;
        }
        if (firstMeasured < 0) break;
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
    if (FFound != nullptr) FStrip->update();
    if (FWordWrap) {
        const bool lostChangedRows =
            change.FirstChangedSeq != TLogBuffer::NoSeq && change.FirstChangedSeq < FBuffer->FirstSeq();
        if (change.Reset || lostChangedRows || change.RemovedFrontVisible > qsizetype(FTops.size())) {
            FTops.clear();
            FTopsEnd = 0;
            RebuildTopsFrom(0);
        } else {
            FTops.erase(FTops.begin(), FTops.begin() + change.RemovedFrontVisible);
            if (change.FirstChangedSeq != TLogBuffer::NoSeq) {
                const qsizetype row = FBuffer->RowOfSeq(change.FirstChangedSeq);
                RebuildTopsFrom(row < 0 ? FBuffer->VisibleCount() : FBuffer->DisplayIndexAtOrAfter(row));
            }
        }
    }
    if (change.Reset || change.RemovedFront || change.FirstChangedSeq != TLogBuffer::NoSeq) {
        UpdateScrollBars();
        RestoreAnchor();
        MeasureRowsInSight();
    }
    UpdateChangedRows(change);
    NotifyLogViewRowsChanged(*this, change);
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
    if (!following || (change.ColorsChanged && firstSeq == TLogBuffer::NoSeq)) {
        viewport()->update();
        return;
    }
    if (firstSeq == TLogBuffer::NoSeq) return; // only rows out of sight were trimmed
    const qsizetype row = FBuffer->RowOfSeq(firstSeq);
    const qsizetype display = row < 0 ? (firstSeq < FBuffer->FirstSeq() ? 0 : FBuffer->VisibleCount())
                                      : FBuffer->DisplayIndexAtOrAfter(row);
    const qint64 top = RowTop(display) - verticalScrollBar()->value();
    if (top >= viewport()->height()) return;
    viewport()->update(QRect(0, int(std::max<qint64>(top, 0)), viewport()->width(), viewport()->height()));
}

void TLogView::RebuildTopsFrom(qsizetype displayIndex)
{
    qint64 running;
    if (displayIndex < qsizetype(FTops.size())) {
        running = FTops[std::size_t(displayIndex)];
        FTops.erase(FTops.begin() + displayIndex, FTops.end());
    } else {
        running = FTopsEnd;
        displayIndex = qsizetype(FTops.size());
    }
    for (qsizetype d = displayIndex; d < FBuffer->VisibleCount(); ++d) {
        const qsizetype row = FBuffer->VisibleRow(d);
        TLogLine& line = FBuffer->Line(row);
        if (line.Height == 0) line.Height = EstimatedHeight(row);
        FTops.push_back(running);
        running += HeightOf(line);
    }
    FTopsEnd = running;
}

qint64 TLogView::RowTop(qsizetype displayIndex) const
{
    if (!FWordWrap) return qint64(displayIndex) * FRowHeight;
    if (FTops.empty()) return 0;
    if (displayIndex >= qsizetype(FTops.size())) return FTopsEnd - FTops.front();
    return FTops[std::size_t(displayIndex)] - FTops.front();
}

int TLogView::RowHeight(qsizetype displayIndex) const
{
    if (!FWordWrap) return FRowHeight;
    if (displayIndex < 0 || displayIndex >= qsizetype(FTops.size())) return DefaultRowHeight;
    const qint64 next =
        displayIndex + 1 < qsizetype(FTops.size()) ? FTops[std::size_t(displayIndex + 1)] : FTopsEnd;
    return int(next - FTops[std::size_t(displayIndex)]);
}

qint64 TLogView::ContentHeight() const
{
    if (!FWordWrap) return qint64(FBuffer->VisibleCount()) * FRowHeight;
    return FTops.empty() ? 0 : FTopsEnd - FTops.front();
}

qsizetype TLogView::DisplayIndexAtY(qint64 contentY) const
{
    const qsizetype count = FWordWrap ? qsizetype(FTops.size()) : FBuffer->VisibleCount();
    if (count == 0 || contentY < 0) return 0;
    if (!FWordWrap) return std::min<qsizetype>(contentY / FRowHeight, count - 1);
    const qint64 absolute = FTops.front() + contentY;
    const auto it = std::upper_bound(FTops.begin(), FTops.end(), absolute);
    return std::max<qsizetype>(0, (it - FTops.begin()) - 1);
}

qsizetype TLogView::RowAt(const QPoint& viewportPos) const
{
    const qint64 y = qint64(verticalScrollBar()->value()) + viewportPos.y();
    if (y < 0 || y >= ContentHeight()) return -1;
    return FBuffer->VisibleRow(DisplayIndexAtY(y));
}

void TLogView::UpdateScrollBars()
{
    const QSize size = viewport()->size();
    verticalScrollBar()->setPageStep(std::max(1, size.height()));
    verticalScrollBar()->setRange(0, ClampToInt(ContentHeight() - size.height()));
    horizontalScrollBar()->setPageStep(std::max(1, size.width()));
    horizontalScrollBar()->setRange(0, std::max(0, FHeader->length() - size.width()));
}

void TLogView::UpdateHeaderGeometry()
{
    const QRect area = viewport()->geometry();
    FHeader->setGeometry(area.left(), area.top() - HeaderHeight, area.width(), HeaderHeight);
    if (FFound != nullptr) FStrip->setGeometry(area.right() + 1, area.top(), StripWidth, area.height());
    FHeader->setOffset(horizontalScrollBar()->value());
}

void TLogView::AdjustAutoSizeColumn()
{
    if (FAdjustingColumns) return;
    int others = 0;
    for (int logical = 0; logical < FHeader->count(); ++logical)
        if (logical != ColumnLine && !FHeader->isSectionHidden(logical))
            others += FHeader->sectionSize(logical);
    const int wanted = std::max(FHeader->minimumSectionSize(), viewport()->width() - others);
    if (wanted == FHeader->sectionSize(ColumnLine)) return;
    FAdjustingColumns = true;
    FHeader->resizeSection(ColumnLine, wanted);
    FAdjustingColumns = false;
}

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
            y = RowTop(displayIndex) + (FBuffer->IsVisible(row) ? FAnchorOffset : 0);
        }
    }
    FSyncingScroll = true;
    verticalScrollBar()->setValue(ClampToInt(y));
    FSyncingScroll = false;
    // The anchor row where it was: the rows in sight did not move. Else they all did.
    if (verticalScrollBar()->value() != ClampToInt(y) || FBuffer->RowOfSeq(FAnchorSeq) < 0) viewport()->update();
    RememberAnchor();
}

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

void TLogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateHeaderGeometry();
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
        const qint64 bottom = RowTop(displayIndex) + RowHeight(displayIndex) - verticalScrollBar()->value();
        if (bottom > 0 && bottom <= viewport()->height()) return QPoint(TextMargin, int(bottom));
    }
    return QPoint(0, 0);
}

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
    painter.fillRect(clip, palette().brush(QPalette::Base));
    if (FBuffer->VisibleCount() == 0) return;
    painter.setFont(FListFont);
    const qint64 scrollY = verticalScrollBar()->value();
    const int width = viewport()->width();
    const qsizetype count = FBuffer->VisibleCount();
    for (qsizetype d = DisplayIndexAtY(scrollY + clip.top()); d < count; ++d) {
        const qint64 top = RowTop(d) - scrollY;
        if (top > clip.bottom()) break;
        PaintRow(painter, d, FBuffer->VisibleRow(d), QRect(0, int(top), width, RowHeight(d)));
    }
}

void TLogView::PaintRow(QPainter& painter, qsizetype displayIndex, qsizetype row, const QRect& rowRect)
{
    Q_UNUSED(displayIndex);
    const bool selected = FBuffer->IsSelected(row);
    // The selection keeps its colour when the view has no focus.
    const QColor background =
        selected ? ToQColor(Colors::clHighlight, palette()) : LogViewBeforeItemErase(row);
    if (background.isValid()) painter.fillRect(rowRect, background);
    // The grid line as a fill: a drawn line goes through the rasterizer, a tenth of a paint.
    painter.fillRect(QRect(rowRect.left(), rowRect.bottom(), rowRect.width(), 1),
                     ToQColor(Colors::clBtnFace, palette()));

    const QRect textArea = rowRect.adjusted(0, 0, 0, -1);
    for (int visual = 0; visual < FHeader->count(); ++visual) {
        const int column = FHeader->logicalIndex(visual);
        if (FHeader->isSectionHidden(column)) continue;
        const QRect cell(FHeader->sectionViewportPosition(column), textArea.top(),
                         FHeader->sectionSize(column), textArea.height());
        if (cell.right() < 0 || cell.left() >= rowRect.width()) continue;
        const int maxChars = FWordWrap ? MaxWrappedChars : cell.width() + 16;
        const QString text = CellText(row, column, maxChars);
        if (text.isEmpty()) continue;
        painter.save();
        const QRect visible = cell.intersected(textArea);
        painter.setClipRect(visible);
        painter.setPen(LogViewPaintText(row, column));
        if (column == ColumnSource) {
            // A chip of the source's colour, the same on every row, selected or not.
            const QRect chip(cell.left() + 2, textArea.top() + 2, cell.width() - 4,
                             std::min(textArea.height(), FRowHeight - 1) - 4);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(FSourceLabels(FBuffer->Line(row).Source).Chip);
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(chip, 3, 3);
            painter.setPen(Qt::black);
            const int textHeight = painter.fontMetrics().height();
            painter.drawText(QRect(chip.left() + TextMargin, chip.top() + (chip.height() - textHeight) / 2,
                                   chip.width() - 2 * TextMargin, textHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             painter.fontMetrics().elidedText(text, Qt::ElideRight, chip.width() - 2 * TextMargin));
            painter.restore();
            continue;
        }
        // Shown only on request, for checking a rule: set apart from the rows it leaves.
        if (FBuffer->Line(row).Flags & TRowJudge::RuleHidden) {
            QFont italic = painter.font();
            italic.setItalic(true);
            painter.setFont(italic);
            if (!selected) painter.setPen(ToQColor(Colors::clGray, palette()));
        }
        // The matches in it, once they are found (painted again then).
        QList<QTextLayout::FormatRange> marks;
        if (column == ColumnLine && FMarks != nullptr && !FMarks->IsEmpty())
            if (const std::vector<TMarkFinder::TMark>* found = FMarks->Marks(row); found != nullptr && !found->empty())
                marks = MarkRanges(FBuffer->AnsiText(row), text, *found, palette());
        if (FWordWrap) {
            const QRect inner = cell.adjusted(TextMargin, WrapExtraHeight / 2, -TextMargin, 0);
            DrawLaidOutText(painter, inner, std::min(visible.bottom(), viewport()->height()), text, true, marks);
        } else {
            // The row is at least as tall as the font: the text is centred on it.
            const int textHeight = painter.fontMetrics().height();
            const QRect inner(cell.left() + TextMargin, textArea.top() + (textArea.height() - textHeight) / 2,
                              cell.width() - 2 * TextMargin, textHeight);
            if (text.contains(QChar(NulSymbol)) || !marks.isEmpty())
                DrawLaidOutText(painter, inner, inner.bottom(), text, false, marks);
            else if (IsPlainText(text)) {
                // Cut at the margin, as the rectangle form would cut it.
                painter.setClipRect(QRect(inner.left(), visible.top(), inner.width(), visible.height()),
                                    Qt::IntersectClip);
                painter.drawText(QPointF(inner.left(), inner.top() + QFontMetricsF(painter.font()).ascent()),
                                 text);
            } else
                painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                                 text);
        }
        painter.restore();
    }
    if (hasFocus() && FBuffer->SeqOf(row) == FCurrentSeq) {
        painter.setPen(QPen(ToQColor(selected ? Colors::clHighlightText : Colors::clWindowText, palette()), 1,
                            Qt::DotLine));
        painter.drawRect(textArea.adjusted(0, 0, -1, -1));
    }
}
