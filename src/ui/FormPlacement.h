#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

class QWidget;
class TSettingsStore;

// A window's on-screen placement in a group of the settings store: FormVersion (0),
// ShowCmd (1 normal, 2 minimized, 3 maximized), Flags, PixelsPerInch, and MinMaxPos and
// NormPos each twice, once plain and once followed by the primary screen's resolution,
// "(1280x800)". NormPos is "left,top,right,bottom" of the window's normal (restored)
// rectangle without its frame, in screen pixels: the rectangle Qt places a window by.
namespace FormPlacement {

void Save(TSettingsStore& store, const QWidget* form, const QString& group);

// Values saved at the current resolution win over the plain ones; a placement saved at
// another pixels-per-inch setting is ignored; a window of fixed size keeps its size. The
// rectangle is moved onto the nearest screen, so a hand-edited or outdated placement never
// hides the window. A hidden window stays hidden. Returns whether a placement was applied.
bool Restore(const TSettingsStore& store, QWidget* form, const QString& group);

// "(width x height)" of the primary screen, as the suffix of the resolution-bound values.
QString ResolutionSuffix();
int ScreenPixelsPerInch();
// `rect` moved, and shrunk if it must, into the available area of the screen that it
// overlaps most or, overlapping none, lies nearest to; `frame` is the room the window's
// frame takes around it.
QRect OntoNearestScreen(const QRect& rect, const QMargins& frame = {});

// Where a tool window whose frame is `outer` (its size matters) goes beside its owner's frame
// `owner`, not over it: to the right, else to the left, on the owner's screen and level with
// its top. With no room on either side it keeps to the screen's right edge, over the end of
// the owner's lines rather than their start. The result is a frame rectangle.
QRect BesideOwner(const QRect& owner, const QRect& outer);

// Puts a window into the band of windows that stay on top, or takes it out, where it is:
// its native window stays the same one (on X11 the window manager's above state changes),
// so it neither flickers nor hides, takes no activation and stays known to tools that follow
// it. A window not created yet only takes the flag. (Qt's X11 plugin gives a window whose
// band changed a new native window when it is next shown after a hide.)
void SetStaysOnTop(QWidget* window, bool onTop);

// A main window's rules on Windows: it alone is minimised and restored, it keeps a taskbar
// button of its own, and activating it while a modal dialog is open activates the dialog.
// True when the message was handled; nothing elsewhere.
bool HandleNativeEvent(const QByteArray& eventType, void* message, qintptr* result);

} // namespace FormPlacement
