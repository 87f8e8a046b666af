#include "ui/RowPainter.h"

#include "engine/MarkFinder.h"
#include "engine/RowJudge.h"
#include "rules/ColorUtils.h"
#include "support/CodePage.h"
#include "ui/ColorConvert.h"
#include "ui/LogView.h"

#include <QHeaderView>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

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
void DrawNulBoxes(QPainter& painter, const QTextLayout& layout, const QPointF& origin,
                  const QList<int>& starts, int fillers)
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
            const QRectF box(area.left() + std::min(left, right), area.top() + line.y(),
                             std::abs(right - left), line.height());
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
                                           const std::vector<TMarkFinder::TMark>& marks,
                                           const QPalette& palette)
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

} // namespace

TRowPainter::TRowPainter(const QHeaderView& header)
    : FHeader(header), FFont(WithoutOptionalShaping(QFont())), FFontColor(Colors::clWindowText),
      FTimestampFormat(QStringLiteral("dd.mm. hh:nn:ss:zzz")), FFormatSettings(SystemFormatSettings())
{
}

void TRowPainter::SetFont(const QFont& font, TColor color)
{
    FFont = WithoutOptionalShaping(font);
    FFontColor = color;
}

QString TRowPainter::CellText(const TLogBuffer& buffer, qsizetype row, int column, int maxChars) const
{
    if (column == TLogView::ColumnTimestamp)
        return FormatDateTime(FTimestampFormat, buffer.Line(row).Timestamp, FFormatSettings);
    if (column == TLogView::ColumnSource)
        return FSourceLabels ? FSourceLabels(buffer.Line(row).Source).Name.left(maxChars) : QString();
    if (column != TLogView::ColumnLine) return {};
    const QByteArrayView bytes = buffer.AnsiText(row);
    // Decode only what can be shown: a character takes at most four bytes.
    const qsizetype maxBytes = qsizetype(maxChars) * 4;
    if (bytes.size() <= maxBytes) return CodePage::FromAnsi(bytes);
    QString text = CodePage::FromAnsi(bytes.first(CodePage::SafeCut(bytes, maxBytes)));
    if (text.size() > maxChars) text.truncate(maxChars);
    return text;
}

QColor TRowPainter::TextColor(const TLogBuffer& buffer, qsizetype row, int column,
                              const QPalette& palette) const
{
    const TLogLine& line = buffer.Line(row);
    QColor color = ToQColor(FFontColor, palette);
    if (column == TLogView::ColumnTimestamp) color = ToQColor(Colors::clGray, palette);
    if (line.Color != Colors::clNone) color = ToQColor(ContrastTextColor(line.Color), palette);
    if (line.Flags & TLogLine::Selected) color = ToQColor(Colors::clHighlightText, palette);
    return color;
}

QColor TRowPainter::Background(const TLogBuffer& buffer, qsizetype row, const QPalette& palette)
{
    const TColor color = buffer.Line(row).Color;
    return color == Colors::clNone ? QColor() : ToQColor(color, palette);
}

int TRowPainter::WrappedTextHeight(const TLogBuffer& buffer, qsizetype row, int width) const
{
    const QString text = WithNulRoom(CellText(buffer, row, TLogView::ColumnLine, MaxWrappedChars), FFont);
    const QFontMetrics metrics(FFont);
    // Most lines fit on one line: measuring their advance is much cheaper than a layout.
    if (!text.contains(u'\t') && metrics.horizontalAdvance(text) <= width) return metrics.height();
    const QRect bounds(0, 0, width, std::numeric_limits<int>::max() / 2);
    return metrics.boundingRect(bounds, Qt::TextWordWrap | Qt::TextExpandTabs, text).height();
}

void TRowPainter::PaintRow(QPainter& painter, const TFrame& frame, qsizetype row, const QRect& rowRect) const
{
    const TLogBuffer& buffer = frame.Buffer;
    const QPalette& palette = frame.Palette;
    const bool selected = buffer.IsSelected(row);
    // The selection keeps its colour when the view has no focus.
    const QColor background =
        selected ? ToQColor(Colors::clHighlight, palette) : Background(buffer, row, palette);
    if (background.isValid()) painter.fillRect(rowRect, background);
    // The grid line as a fill: a drawn line goes through the rasterizer, a tenth of a paint.
    painter.fillRect(QRect(rowRect.left(), rowRect.bottom(), rowRect.width(), 1),
                     ToQColor(Colors::clBtnFace, palette));

    const QRect textArea = rowRect.adjusted(0, 0, 0, -1);
    for (int visual = 0; visual < FHeader.count(); ++visual) {
        const int column = FHeader.logicalIndex(visual);
        if (FHeader.isSectionHidden(column)) continue;
        const QRect cell(FHeader.sectionViewportPosition(column), textArea.top(), FHeader.sectionSize(column),
                         textArea.height());
        if (cell.right() < 0 || cell.left() >= rowRect.width()) continue;
        const int maxChars = frame.WordWrap ? MaxWrappedChars : cell.width() + 16;
        const QString text = CellText(buffer, row, column, maxChars);
        if (text.isEmpty()) continue;
        painter.save();
        const QRect visible = cell.intersected(textArea);
        painter.setClipRect(visible);
        painter.setPen(TextColor(buffer, row, column, palette));
        if (column == TLogView::ColumnSource) {
            // A chip of the source's colour, the same on every row, selected or not.
            const QRect chip(cell.left() + 2, textArea.top() + 2, cell.width() - 4,
                             std::min(textArea.height(), frame.LineRowHeight - 1) - 4);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(FSourceLabels(buffer.Line(row).Source).Chip);
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(chip, 3, 3);
            painter.setPen(Qt::black);
            const int textHeight = painter.fontMetrics().height();
            painter.drawText(QRect(chip.left() + TLogView::TextMargin,
                                   chip.top() + (chip.height() - textHeight) / 2,
                                   chip.width() - 2 * TLogView::TextMargin, textHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             painter.fontMetrics().elidedText(text, Qt::ElideRight,
                                                              chip.width() - 2 * TLogView::TextMargin));
            painter.restore();
            continue;
        }
        // Shown only on request, for checking a rule: set apart from the rows it leaves.
        if (buffer.Line(row).Flags & TLogLine::RuleHidden) {
            QFont italic = painter.font();
            italic.setItalic(true);
            painter.setFont(italic);
            if (!selected) painter.setPen(ToQColor(Colors::clGray, palette));
        }
        // The matches in it, once they are found (painted again then).
        QList<QTextLayout::FormatRange> marks;
        if (column == TLogView::ColumnLine && FMarks != nullptr && !FMarks->IsEmpty())
            if (const std::vector<TMarkFinder::TMark>* found = FMarks->Marks(row);
                found != nullptr && !found->empty())
                marks = MarkRanges(buffer.AnsiText(row), text, *found, palette);
        if (frame.WordWrap) {
            const QRect inner =
                cell.adjusted(TLogView::TextMargin, WrapExtraHeight / 2, -TLogView::TextMargin, 0);
            DrawLaidOutText(painter, inner, std::min(visible.bottom(), frame.ViewportHeight), text, true,
                            marks);
        } else {
            // The row is at least as tall as the font: the text is centred on it.
            const int textHeight = painter.fontMetrics().height();
            const QRect inner(cell.left() + TLogView::TextMargin,
                              textArea.top() + (textArea.height() - textHeight) / 2,
                              cell.width() - 2 * TLogView::TextMargin, textHeight);
            if (text.contains(QChar(NulSymbol)) || !marks.isEmpty())
                DrawLaidOutText(painter, inner, inner.bottom(), text, false, marks);
            else if (IsPlainText(text)) {
                // Cut at the margin, as the rectangle form would cut it.
                painter.setClipRect(QRect(inner.left(), visible.top(), inner.width(), visible.height()),
                                    Qt::IntersectClip);
                painter.drawText(QPointF(inner.left(), inner.top() + QFontMetricsF(painter.font()).ascent()),
                                 text);
            } else
                painter.drawText(
                    inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs, text);
        }
        painter.restore();
    }
    if (frame.FocusSeq != TLogBuffer::NoSeq && buffer.SeqOf(row) == frame.FocusSeq) {
        painter.setPen(QPen(ToQColor(selected ? Colors::clHighlightText : Colors::clWindowText, palette), 1,
                            Qt::DotLine));
        painter.drawRect(textArea.adjusted(0, 0, -1, -1));
    }
}
