/*
 * Writes a window's placement to a settings group and applies it again, and offers the screen
 * arithmetic this needs. Save and Restore share the key names and a text form of four numbers,
 * which Join writes and Numbers reads. Restore sends the stored rectangle through
 * OntoNearestScreen before it touches the window, and sets the minimized or maximized state last.
 * BesideOwner relies on the same function to find the owner's screen. SetStaysOnTop and
 * HandleNativeEvent deal with the native window instead, the latter with an effect on Windows
 * only.
 */
#include "ui/FormPlacement.h"

#include "config/SettingsStore.h"
#include "support/CodePage.h"
#include "support/ParseInteger.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // std::numeric_limits<>::max() stays usable
#endif
#include <windows.h>
#endif

namespace {

// Windows show commands.
constexpr int SwShowNormal = 1;
constexpr int SwShowMinimized = 2;
constexpr int SwShowMaximized = 3;
// A flag for the Flags value, not a show command: the minimized window goes back to maximized when
// it is restored.
constexpr int WpfRestoreToMaximized = 2;

// The group "Main" and the name "ShowCmd" give "Main\ShowCmd".
QString Path(const QString& group, const char* name)
{
    return group + u'\\' + QLatin1String(name);
}

QString Join(const std::array<int, 4>& n)
{
    return QStringLiteral("%1,%2,%3,%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
}

// Numbers separated by commas or blanks; a missing or unreadable one stays unset.
std::array<std::optional<int>, 4> Numbers(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // A run of separators counts as one, so "10, 20 30" gives 10, 20 and 30 and leaves the fourth
    // number unset. Parts after the fourth are ignored.
    const QStringList parts = text.trimmed().split(separators);
    std::array<std::optional<int>, 4> numbers;
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
        numbers[std::size_t(i)] = ParseInteger(CodePage::ToAnsi(parts[i]));
    return numbers;
}

std::optional<QString> ReadResolutionBound(const TSettingsStore& store, const QString& group,
                                           const char* name)
{
    if (auto value = store.ReadString(Path(group, name) + FormPlacement::ResolutionSuffix())) return value;
    return store.ReadString(Path(group, name));
}

// Zero for a point inside the area. For an area spanning 0 to 1919 and 0 to 1079, the point (1925,
// -8) gives 6 * 6 + 8 * 8 = 100. The squares are taken in 64 bits because those of far-off
// coordinates exceed an int.
qint64 DistanceSquared(const QRect& area, const QPoint& point)
{
    const qint64 dx = point.x() < area.left()    ? area.left() - point.x()
                      : point.x() > area.right() ? point.x() - area.right()
                                                 : 0;
    const qint64 dy = point.y() < area.top()      ? area.top() - point.y()
                      : point.y() > area.bottom() ? point.y() - area.bottom()
                                                  : 0;
    return dx * dx + dy * dy;
}

} // namespace

namespace FormPlacement {

QString ResolutionSuffix()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the empty QSize yields "(-1x-1)", which still makes a usable key.
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize();
    return QStringLiteral("(%1x%2)").arg(size.width()).arg(size.height());
}

int ScreenPixelsPerInch()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? qRound(screen->logicalDotsPerInch()) : 96;
}

// On an area from 0 to 1919 with a tool window 400 wide, an owner spanning 100 to 899 puts it at
// 900. An owner spanning 1000 to 1799 has no room on its right, so the window goes to 600. One
// spanning 200 to 1799 has room on neither side, which leaves 1919 - 400 + 1 = 1520.
QRect BesideOwner(const QRect& owner, const QRect& outer)
{
    // The centre of an owner that hangs off the desktop may lie on no screen; moving the rectangle
    // first gives screenAt a point it can find.
    const QRect onScreen = OntoNearestScreen(owner);
    const QScreen* screen = QGuiApplication::screenAt(onScreen.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return outer;
    const QRect area = screen->availableGeometry();
    // Cutting the size down to the area also keeps the upper bound of the clamp below from falling
    // under the lower one, which std::clamp requires.
    const QSize size = outer.size().boundedTo(area.size());
    const int top = std::clamp(owner.top(), area.top(), area.bottom() - size.height() + 1);
    int left = area.right() - size.width() + 1;
    if (owner.right() + size.width() <= area.right())
        left = owner.right() + 1;
    else if (owner.left() - size.width() >= area.left())
        left = owner.left() - size.width();
    return QRect(QPoint(left, top), size);
}

// The screen is chosen by the rectangle with its frame, but the result is again one without it.
// With no screen, or a frame that leaves no room, the rectangle comes back unchanged.
QRect OntoNearestScreen(const QRect& rect, const QMargins& frame)
{
    const QRect outer = rect.marginsAdded(frame);
    const QScreen* best = nullptr;
    qint64 bestOverlap = 0;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect common = area.intersected(outer);
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        const qint64 distance = DistanceSquared(area, outer.center());
        // A larger overlap always wins. Distance decides only as long as no screen has overlapped,
        // and on a tie the earlier screen stays.
        if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
            best = screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return rect;
    const QRect area = best->availableGeometry().marginsRemoved(frame);
    if (area.isEmpty()) return rect;
    const QSize size = rect.size().boundedTo(area.size());
    // QRect's right edge is left + width - 1, hence the + 1. With an area of 8 to 1911 after the
    // frame is taken off, a window 800 wide at x = 1500 moves to 1911 - 800 + 1 = 1112.
    const int x = std::clamp(rect.x(), area.left(), area.right() - size.width() + 1);
    const int y = std::clamp(rect.y(), area.top(), area.bottom() - size.height() + 1);
    return QRect(QPoint(x, y), size);
}

void Save(TSettingsStore& store, const QWidget* form, const QString& group)
{
    store.WriteInteger(Path(group, "FormVersion"), 0);
    const Qt::WindowStates state = form->windowState();
    const int showCmd = state & Qt::WindowMinimized   ? SwShowMinimized
                        : state & Qt::WindowMaximized ? SwShowMaximized
                                                      : SwShowNormal;
    // Qt keeps both state bits for a window minimized from maximized, while ShowCmd can hold just
    // one of them, so the other goes into Flags.
    const bool restoreToMaximized = (state & Qt::WindowMinimized) && (state & Qt::WindowMaximized);
    store.WriteInteger(Path(group, "ShowCmd"), showCmd);
    store.WriteInteger(Path(group, "Flags"), restoreToMaximized ? WpfRestoreToMaximized : 0);
    store.WriteInteger(Path(group, "PixelsPerInch"), ScreenPixelsPerInch());

    // Qt has no positions of its own for the minimized or maximized window: -1 means
    // "wherever the system puts it", except for a maximized window's corner.
    std::array<int, 4> minMax = {-1, -1, -1, -1};
    if (state & Qt::WindowMaximized) {
        minMax[2] = form->frameGeometry().x();
        minMax[3] = form->frameGeometry().y();
    }
    // For a minimized, maximized or full-screen window, geometry() is not the rectangle it returns
    // to. normalGeometry() is, unless it is empty, and then the current geometry has to do.
    QRect normal = form->geometry();
    if ((state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        !form->normalGeometry().isEmpty())
        normal = form->normalGeometry();
    // Right and bottom are stored one past the last pixel: left 100 and width 800 give 900, where
    // QRect::right() would say 899. Restore gets the width back by plain subtraction.
    const std::array<int, 4> norm = {normal.left(), normal.top(), normal.left() + normal.width(),
                                     normal.top() + normal.height()};
    // The plain values are overwritten by each save, while the suffixed ones for other resolutions
    // stay as they were.
    const QString suffix = ResolutionSuffix();
    store.WriteString(Path(group, "MinMaxPos") + suffix, Join(minMax));
    store.WriteString(Path(group, "MinMaxPos"), Join(minMax));
    store.WriteString(Path(group, "NormPos") + suffix, Join(norm));
    store.WriteString(Path(group, "NormPos"), Join(norm));
}

bool Restore(const TSettingsStore& store, QWidget* form, const QString& group)
{
    (void)store.ReadInteger(Path(group, "FormVersion"));
    const std::optional<QString> minMax = ReadResolutionBound(store, group, "MinMaxPos");
    const std::optional<QString> norm = ReadResolutionBound(store, group, "NormPos");
    if (!minMax && !norm) return false;
    // A mismatch returns before the window is touched. A missing value does not stop the restore.
    if (const std::optional<std::int32_t> ppi = store.ReadInteger(Path(group, "PixelsPerInch")))
        if (*ppi != ScreenPixelsPerInch()) return false;

    // Qt places minimized and maximized windows itself, so MinMaxPos is read but not used.
    const QRect current = form->geometry();
    // Far beyond any screen anyway; bounded so that no rectangle arithmetic overflows.
    const auto bounded = [](std::optional<int> value, int fallback) {
        return std::clamp(value.value_or(fallback), -1'000'000, 1'000'000);
    };
    // Each number that could not be read falls back to the window's current edge, so a partly
    // damaged entry still counts for the rest.
    const auto n = Numbers(norm.value_or(QString()));
    const int left = bounded(n[0], current.left());
    const int top = bounded(n[1], current.top());
    const int right = bounded(n[2], current.left() + current.width());
    const int bottom = bounded(n[3], current.top() + current.height());
    const bool fixedSize = form->minimumSize() == form->maximumSize();
    QSize size = current.size();
    // A rectangle without positive width and height says nothing useful about the size, so the
    // current size stays while the position is still used.
    if (!fixedSize && right > left && bottom > top) size = QSize(right - left, bottom - top);
    size = size.expandedTo(form->minimumSize()).boundedTo(form->maximumSize());
    QMargins frame;
    // The frame can be measured only on a visible window: a content top of 131 and an outer top of
    // 100 make a top margin of 31. For a hidden window the margins stay zero.
    if (form->isVisible()) {
        const QRect outer = form->frameGeometry();
        frame = QMargins(current.left() - outer.left(), current.top() - outer.top(),
                         outer.right() - current.right(), outer.bottom() - current.bottom());
    }
    form->setGeometry(OntoNearestScreen(QRect(QPoint(left, top), size), frame));

    const int showCmd = store.ReadInteger(Path(group, "ShowCmd")).value_or(SwShowNormal);
    // Only these two bits are replaced; other state, such as full screen, is kept.
    Qt::WindowStates state = form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    switch (showCmd) {
    // Save writes 2 for a minimized window; 6 and 7 are accepted as minimized too. A value not
    // listed here leaves the window neither minimized nor maximized.
    case 2:
    case 6:
    case 7:
        state |= Qt::WindowMinimized;
        break;
    case 3:
        state |= Qt::WindowMaximized;
        break;
    default:
        break;
    }
    form->setWindowState(state);
    return true;
}

void SetStaysOnTop(QWidget* window, const bool onTop)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    QWindow* const native = window->windowHandle();
    // With no native window yet there is nothing to lose, so the ordinary call is enough and the
    // flag takes effect on creation.
    if (native == nullptr) {
        window->setWindowFlags(flags);
        return;
    }
    // QWidget::setWindowFlags would destroy the native window and make a new one; the
    // platform window changes these flags in place.
    window->overrideWindowFlags(flags);
    // The call above changes only what the widget records; this one reaches the platform. It
    // starts from the native window's own flags, so that no other flag changes along the way.
    native->setFlags(native->flags().setFlag(Qt::WindowStaysOnTopHint, onTop));
}

} // namespace FormPlacement

// True with a result of 0 ends the message here, and Qt and the default window procedure do not
// see it. False lets it take its usual way, even where something was done, as for WM_SHOWWINDOW.
bool FormPlacement::HandleNativeEvent([[maybe_unused]] const QByteArray& eventType,
                                      [[maybe_unused]] void* message, [[maybe_unused]] qintptr* result)
{
#ifdef _WIN32
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        switch (msg->message) {
        // The system uses the low four bits of wParam for itself, so they are masked off before
        // the command is compared.
        case WM_SYSCOMMAND:
            // This window alone is minimised and restored, never the rules window with it.
            switch (msg->wParam & 0xFFF0) {
            case SC_MINIMIZE:
                ShowWindow(msg->hwnd, SW_MINIMIZE);
                *result = 0;
                return true;
            case SC_RESTORE:
                ShowWindow(msg->hwnd, SW_RESTORE);
                *result = 0;
                return true;
            default:
                break;
            }
            break;
        case WM_SHOWWINDOW:
            // Its own taskbar button, whatever style the platform layer chose.
            if (msg->wParam != 0) {
                // Reached only when the window is being shown. WS_EX_APPWINDOW asks for a taskbar
                // button and WS_EX_TOOLWINDOW suppresses one, so the first is set, the second
                // removed, and the style written only if that changes it.
                const LONG_PTR style = GetWindowLongPtrW(msg->hwnd, GWL_EXSTYLE);
                const LONG_PTR wanted = (style | WS_EX_APPWINDOW) & ~LONG_PTR(WS_EX_TOOLWINDOW);
                if (wanted != style) SetWindowLongPtrW(msg->hwnd, GWL_EXSTYLE, wanted);
            }
            break;
        case WM_ACTIVATE:
            // Activated from the keyboard while a modal dialog is open: the dialog gets it.
            if (LOWORD(msg->wParam) == WA_ACTIVE && !IsWindowEnabled(msg->hwnd)) {
                // An open modal dialog disables the other windows, which is how this case is
                // recognised. Activation by mouse click carries a different code and is not caught
                // here.
                if (QWidget* modal = QApplication::activeModalWidget()) modal->activateWindow();
                *result = 0;
                return true;
            }
            break;
        default:
            break;
        }
    }
#endif
    return false;
}
