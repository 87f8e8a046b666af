/*
 * Shows a message balloon whose tail points at a control, and hides it on a timeout, a key, a
 * click or a change to the control's window. ShowAt fills the labels, then Place chooses the side
 * and position and records them in FPointsUp and FTailX. Outline derives the shape from these for
 * both the window mask and the painting. While the balloon is shown, WatchInput keeps event
 * filters installed; hideEvent removes them and stops the timer, whatever caused the hiding.
 */
#include "ui/Balloon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int Radius = 6;
constexpr int TailHeight = 10;
constexpr int TailWidth = 16;
constexpr int Padding = 8;
constexpr int TextWidth = 320;
// How far into the control the tail points from its left edge.
constexpr int TipInset = 20;

// Answers for the balloon's exact class name; null lets Qt go on to other factories.
QAccessibleInterface* BalloonAccessibleFactory(const QString& className, QObject* object)
{
    auto* balloon = qobject_cast<TBalloon*>(object);
    if (balloon == nullptr || className != QLatin1String(TBalloon::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(balloon, QAccessible::AlertMessage);
}

void InstallBalloonAccessibility()
{
    // The static initialiser runs once, so further balloons do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(BalloonAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QStyle::StandardPixmap IconPixmap(const TBalloon::TIcon icon)
{
    switch (icon) {
    case TBalloon::TIcon::Information:
        return QStyle::SP_MessageBoxInformation;
    case TBalloon::TIcon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case TBalloon::TIcon::Error:
    case TBalloon::TIcon::None:
        break;
    }
    // Error ends up here. None does too, but ShowAt does not ask for an icon in that case.
    return QStyle::SP_MessageBoxCritical;
}

} // namespace

TBalloon::TBalloon(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), FIconLabel(new QLabel(this)),
      FTitleLabel(new QLabel(this)), FTextLabel(new QLabel(this))
{
    InstallBalloonAccessibility();
    setObjectName(QStringLiteral("Balloon"));
    // Keeps the active window and its keyboard focus as they are when the balloon appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setPalette(QToolTip::palette());
    setAutoFillBackground(false);

    QFont titleFont = FTitleLabel->font();
    titleFont.setBold(true);
    FTitleLabel->setFont(titleFont);
    FTextLabel->setWordWrap(true);
    // Shows any markup in a message literally.
    FTextLabel->setTextFormat(Qt::PlainText);
    FTitleLabel->setTextFormat(Qt::PlainText);

    auto* layout = new QGridLayout(this);
    // Ties the window to the layout's size hint, so it follows the labels.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setHorizontalSpacing(Padding);
    layout->setVerticalSpacing(Padding / 2);
    layout->addWidget(FIconLabel, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(FTitleLabel, 0, 1);
    layout->addWidget(FTextLabel, 1, 1);

    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &QWidget::hide);
}

TBalloon::~TBalloon()
{
    // When the QWidget destructor runs, this class's hideEvent can no longer be called, so the
    // filters are removed here.
    WatchInput(false);
}

QString TBalloon::Title() const
{
    return FTitleLabel->text();
}

QString TBalloon::Text() const
{
    return FTextLabel->text();
}

void TBalloon::ShowAt(QWidget* control, const TIcon icon, const QString& title, const QString& text,
                      const int timeoutMs)
{
    // Hiding a visible balloon stops its timer and removes the filter from the old window, so it
    // has to happen before FControlWindow changes. With a null control, hiding is all that
    // happens.
    hide();
    if (control == nullptr) return;
    FControl = control;
    FControlWindow = control->window();
    FIcon = icon;

    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    FIconLabel->setVisible(icon != TIcon::None);
    if (icon != TIcon::None)
        FIconLabel->setPixmap(style()->standardIcon(IconPixmap(icon), nullptr, this).pixmap(iconSize));
    FTitleLabel->setText(title);
    FTitleLabel->setVisible(!title.isEmpty());
    FTextLabel->setText(text);
    // One line while it fits, wrapped at a comfortable width otherwise (QLabel alone wraps early).
    const int longest = FTextLabel->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, text).width();
    // A text 200 pixels wide gets a width of 202; one of 500 gets 320 and wraps.
    FTextLabel->setFixedWidth(std::clamp(longest + 2, 1, TextWidth));
    setAccessibleName(title);
    setAccessibleDescription(text);

    // Needs the labels filled, as their size decides the position, and comes before show() so the
    // balloon appears in its final place.
    Place();
    WatchInput(true);
    show();
    // Zero or a negative timeout leaves the balloon up until something else hides it.
    if (timeoutMs > 0) FTimer.start(timeoutMs);

    // Lets assistive software announce the message, so the accessible name and description are set
    // beforehand.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TBalloon::Place()
{
    const QRect target(FControl->mapToGlobal(QPoint(0, 0)), FControl->size());
    QScreen* const screen =
        FControl->screen() != nullptr ? FControl->screen() : QApplication::primaryScreen();
    const QRect area =
        screen != nullptr ? screen->availableGeometry() : QRect(target.topLeft(), QSize(4096, 4096));

    // Below the control when it fits, above it otherwise.
    const auto sizeFor = [this](const bool up) {
        // The side with the tail gets TailHeight more margin, which keeps the labels inside the
        // body.
        layout()->setContentsMargins(Padding, Padding + (up ? TailHeight : 0), Padding,
                                     Padding + (up ? 0 : TailHeight));
        layout()->activate();
        adjustSize();
        return size();
    };
    FPointsUp = true;
    QSize extent = sizeFor(true);
    int top = target.bottom() + 1;
    // Moves above only if there is room there; otherwise it stays below and is pushed into the
    // area. QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 1039 available,
    // a control on rows 1000 to 1019 and a balloon 60 high, 1020 + 60 exceeds 1040, so the top
    // becomes 1000 - 60 = 940.
    if (top + extent.height() > area.bottom() + 1 && target.top() - extent.height() >= area.top()) {
        FPointsUp = false;
        extent = sizeFor(false);
        top = target.top() - extent.height();
    }
    // std::clamp needs a lower bound no greater than the upper, which the max guarantees even for
    // a balloon taller than the area.
    top = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - extent.height()));

    // Controls narrower than 40 pixels are pointed at in their middle.
    const int tipX = target.left() + std::min(TipInset, target.width() / 2);
    int left = tipX - Radius - TailWidth / 2;
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - extent.width()));
    // With the control's left edge at 100 and a width of 200, tipX is 120, left is 106 and the
    // tail sits at 14. When the screen edge shifts the balloon, the tail moves the other way to
    // stay on the control, but stops short of the rounded corners.
    FTailX = std::clamp(tipX - left, Radius + TailWidth / 2, extent.width() - Radius - TailWidth / 2);
    FTip = QPoint(left + FTailX, FPointsUp ? top : top + extent.height() - 1);

    // Has to come before the mask, because Outline works from the window's current size.
    setGeometry(QRect(QPoint(left, top), extent));
    // Without a compositor a translucent window would show black corners: cut the shape out
    // (where the platform has window shapes at all).
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        setMask(QRegion(Outline().toFillPolygon().toPolygon()));
}

QPainterPath TBalloon::Outline() const
{
    const QRectF body =
        QRectF(rect()).adjusted(0, FPointsUp ? TailHeight : 0, 0, FPointsUp ? 0 : -TailHeight);
    QPainterPath path;
    // Half a pixel inwards, the one-pixel pen falls on whole pixels and is not cut off at the
    // window's edge.
    path.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), Radius, Radius);
    QPolygonF tail;
    const qreal x = FTailX;
    if (FPointsUp)
        tail << QPointF(x - TailWidth / 2.0, body.top() + 1) << QPointF(x, 0.5)
             << QPointF(x + TailWidth / 2.0, body.top() + 1);
    else
        tail << QPointF(x - TailWidth / 2.0, body.bottom() - 1) << QPointF(x, height() - 0.5)
             << QPointF(x + TailWidth / 2.0, body.bottom() - 1);
    QPainterPath tailPath;
    tailPath.addPolygon(tail);
    tailPath.closeSubpath();
    // The base of the tail reaches slightly into the body, so the union is one contour with no
    // line between them.
    return path.united(tailPath);
}

void TBalloon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::ToolTipText), 1));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawPath(Outline());
}

void TBalloon::hideEvent(QHideEvent* event)
{
    FTimer.stop();
    WatchInput(false);
    QWidget::hideEvent(event);
}

void TBalloon::WatchInput(const bool on)
{
    // Makes repeated calls harmless, as when the destructor follows a hide.
    if (on == FWatching) return;
    FWatching = on;
    if (on) {
        // A filter on the application also sees input meant for other widgets, so a click
        // elsewhere in the program closes the balloon.
        qApp->installEventFilter(this);
        if (FControlWindow) FControlWindow->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        if (FControlWindow) FControlWindow->removeEventFilter(this);
    }
}

bool TBalloon::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
        hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::Close:
        // The application filter reports moves and resizes of other objects too; without this test
        // any of them would close the balloon.
        if (watched == FControlWindow) hide();
        break;
    default:
        break;
    }
    // The key or click goes on to where it was headed.
    return QWidget::eventFilter(watched, event);
}
