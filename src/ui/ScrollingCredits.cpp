/*
 * Turns coded text lines into formatted credits and draws them as a strip that moves upward.
 * SetLines runs each line through ParseCreditLine and keeps the results in FLines. From then on
 * each timer tick calls Step, which lowers FPosition by one and asks for a repaint, and paintEvent
 * works out each line's place from FPosition and its index. Restart puts the text back below the
 * area. UpdateTimer decides whether ticks come at all, so changes to the lines, the animation or
 * the visibility go through it.
 */
#include "ui/ScrollingCredits.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

namespace {

// "R,G,B" with each number from 0 to 255.
std::optional<QColor> ParseColor(QStringView text)
{
    // Empty parts are kept: "1,2," splits into three, and the empty last one then fails as a
    // number.
    const QList<QStringView> parts = text.split(u',');
    if (parts.size() != 3) return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255) return std::nullopt;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace

TCreditLine ParseCreditLine(const QString& line)
{
    TCreditLine result;
    result.Text.reserve(line.size());
    // A code counts wherever it stands, since the flags belong to the whole line: "Big &bnews"
    // becomes a bold "Big news".
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c != u'&') {
            result.Text.append(c);
            continue;
        }
        if (i + 1 >= line.size()) break; // a lone "&" at the end is dropped
        // Steps onto the code character, so the loop goes on after it. That is why "&&b" gives the
        // text "&b" and no bold.
        const QChar code = line[++i].toLower();
        if (code == u'&') {
            result.Text.append(u'&');
        } else if (code == u'b') {
            result.Bold = true;
        } else if (code == u'u') {
            result.Underline = true;
        } else if (code == u'i') {
            result.Italic = true;
        } else if (code == u'c') {
            const qsizetype end = line.indexOf(u';', i + 1);
            if (end < 0) continue; // no end: only the code itself goes
            // In "&c255,0,16;Red" i is 1 and end is 10, so the eight characters "255,0,16" are
            // read. A refused colour leaves an earlier valid one in place.
            if (const std::optional<QColor> color = ParseColor(QStringView(line).sliced(i + 1, end - i - 1)))
                result.Color = color;
            i = end;
        }
        // any other code is dropped with its character
    }
    return result;
}

TScrollingCredits::TScrollingCredits(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background first, so paintEvent has to cover every pixel: the border
    // and the filled inner area together do.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TScrollingCredits::SetLines(const QStringList& lines)
{
    FLines.clear();
    FLines.reserve(lines.size());
    for (const QString& line : lines)
        FLines.push_back(ParseCreditLine(line));
    Restart();
    UpdateTimer(isVisible());
}

void TScrollingCredits::SetCreditsFont(const QFont& font)
{
    FCreditsFont = font;
    update();
}

void TScrollingCredits::SetFontColor(const QColor& color)
{
    FFontColor = color;
    update();
}

void TScrollingCredits::SetBackgroundColor(const QColor& color)
{
    FBackgroundColor = color;
    update();
}

void TScrollingCredits::SetBorderColor(const QColor& color)
{
    FBorderColor = color;
    update();
}

// Leaves the position alone: the changed inner height counts from the next Restart.
void TScrollingCredits::SetBorder(bool border)
{
    FBorder = border;
    update();
}

void TScrollingCredits::SetInterval(int milliseconds)
{
    // A zero interval would fire on every pass of the event loop.
    FInterval = std::max(1, milliseconds);
    if (FTimer.isActive()) FTimer.start(FInterval, this);
}

void TScrollingCredits::SetAnimate(bool animate)
{
    // Only a change from off to on starts over; a repeated true lets the text scroll on.
    if (animate && !FAnimate) Restart();
    FAnimate = animate;
    UpdateTimer(isVisible());
}

int TScrollingCredits::LineHeight() const
{
    // At least 1, because paintEvent divides by it.
    return std::max(1, QFontMetrics(FCreditsFont).size(Qt::TextSingleLine, QStringLiteral("A")).height());
}

void TScrollingCredits::Step()
{
    --FPosition;
    // With three lines of 15 pixels the text starts over when FPosition reaches -45.
    if (FPosition + TextHeight() <= 0) Restart();
    update(InnerRect());
}

QRect TScrollingCredits::InnerRect() const
{
    return FBorder ? rect().adjusted(1, 1, -1, -1) : rect();
}

void TScrollingCredits::Restart()
{
    FPosition = InnerRect().height();
    update();
}

// The caller passes the visibility, because isVisible() stays true for a minimised window although
// it got a hide event. A running timer is not started again, which would delay its next tick.
void TScrollingCredits::UpdateTimer(bool shown)
{
    const bool run = FAnimate && shown && !FLines.empty();
    if (run && !FTimer.isActive())
        FTimer.start(FInterval, this);
    else if (!run)
        FTimer.stop();
}

void TScrollingCredits::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect inner = InnerRect();
    if (FBorder) {
        painter.setPen(FBorderColor);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws the right and bottom edges just outside the rectangle, hence one
        // less on each.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    painter.fillRect(inner, FBackgroundColor);
    painter.setClipRect(inner);

    const int lineHeight = LineHeight();
    const int count = int(FLines.size());
    // Only the lines that reach into the area are drawn.
    const int first = std::max(0, -FPosition / lineHeight);
    // At position -25 with lines of 10 pixels, drawing starts at index 2, whose top is -5; the
    // clip cuts off its upper half. A positive position starts at index 0.
    for (int index = first; index < count; ++index) {
        const int top = inner.top() + FPosition + index * lineHeight;
        if (top >= inner.bottom() + 1) break;
        const TCreditLine& line = FLines[size_t(index)];
        // An empty line still takes up its height, as the tops come from the index.
        if (line.Text.isEmpty()) continue;
        // Starts from the credits font each time, so one line's style does not carry over to the
        // next; codes can add a style but not remove one.
        QFont font = FCreditsFont;
        font.setBold(line.Bold || FCreditsFont.bold());
        font.setUnderline(line.Underline || FCreditsFont.underline());
        font.setItalic(line.Italic || FCreditsFont.italic());
        painter.setFont(font);
        painter.setPen(line.Color.value_or(FFontColor));
        painter.drawText(QRect(inner.left(), top, inner.width(), lineHeight),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line.Text);
    }
}

void TScrollingCredits::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A text still waiting below the old bottom edge waits below the new one.
    if (FPosition > InnerRect().height()) Restart();
}

void TScrollingCredits::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    UpdateTimer(true);
}

void TScrollingCredits::hideEvent(QHideEvent* event)
{
    // Also a minimised window's hide: nothing ticks while nobody can see it.
    QWidget::hideEvent(event);
    UpdateTimer(false);
}

void TScrollingCredits::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == FTimer.timerId())
        Step();
    else
        QWidget::timerEvent(event);
}
