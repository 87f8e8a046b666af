#include "ui/FoundRowsStrip.h"

#include "support/Translation.h"
#include "ui/ColorConvert.h"
#include "ui/LogView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace {

// The display rows [first, last) that pixel row `y` of `height` stands for: those whose place
// in the strip, row * height / count, falls in it. Fewer rows than pixels: each pixel row
// stands for the row that falls there or just above, so a found row is never a gap.
std::pair<qsizetype, qsizetype> RowsAt(qsizetype y, qsizetype count, qsizetype height)
{
    const qsizetype first = (y * count + height - 1) / height;
    const qsizetype last = ((y + 1) * count + height - 1) / height;
    if (first < last) return {first, last};
    return {y * count / height, y * count / height + 1};
}

} // namespace

TFoundRowsStrip::TFoundRowsStrip(TLogView& view) : QWidget(&view), FView(view)
{
    setObjectName(QStringLiteral("FoundStrip"));
    setToolTip(TranslateText(QStringLiteral("Rows found; click to go there")));
    setCursor(Qt::PointingHandCursor);
    setVisible(false);
}

void TFoundRowsStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, ToQColor(Colors::clBtnFace, FView.palette()));
    const TLogBuffer& buffer = FView.Buffer();
    const qsizetype count = buffer.VisibleCount();
    if (FFound == nullptr || FFound->empty() || count == 0 || area.height() <= 0) return;
    const qsizetype height = area.height();
    // Each pixel row stands for a run of display rows; it gets a tick when a shown found row
    // lies in the run, so dense found rows merge into one mark.
    for (qsizetype y = 0; y < height; ++y) {
        const auto [first, last] = RowsAt(y, count, height);
        const std::uint64_t fromSeq = buffer.SeqOf(buffer.VisibleRow(first));
        const std::uint64_t toSeq = buffer.SeqOf(buffer.VisibleRow(std::min(last, count) - 1));
        for (auto it = std::lower_bound(FFound->begin(), FFound->end(), fromSeq);
             it != FFound->end() && *it <= toSeq; ++it)
            if (const qsizetype row = buffer.RowOfSeq(*it); row >= 0 && buffer.IsVisible(row)) {
                painter.fillRect(QRect(area.left() + 1, area.top() + int(y), area.width() - 2, 1),
                                 TLogView::FindMarkColor().darker(130));
                break;
            }
    }
}

void TFoundRowsStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) Clicked(int(event->position().y()));
}

void TFoundRowsStrip::Clicked(int y)
{
    const TLogBuffer& buffer = FView.Buffer();
    const qsizetype count = buffer.VisibleCount();
    if (FFound == nullptr || count == 0 || height() <= 0) return;
    const qsizetype display = std::clamp<qsizetype>(RowsAt(y, count, height()).first, 0, count - 1);
    const std::uint64_t seq = buffer.SeqOf(buffer.VisibleRow(display));
    // The first shown found row from there on, else the last one before it.
    const auto shown = [&buffer](std::uint64_t at) {
        const qsizetype row = buffer.RowOfSeq(at);
        return row >= 0 && buffer.IsVisible(row) ? row : -1;
    };
    const auto from = std::lower_bound(FFound->begin(), FFound->end(), seq);
    for (auto it = from; it != FFound->end(); ++it)
        if (const qsizetype row = shown(*it); row >= 0) {
            FView.SelectRow(row);
            return;
        }
    for (auto it = from; it != FFound->begin();)
        if (const qsizetype row = shown(*--it); row >= 0) {
            FView.SelectRow(row);
            return;
        }
}
