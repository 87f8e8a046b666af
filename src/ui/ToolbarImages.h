#pragma once

#include <QIcon>
#include <QSize>

// The pictures of the toolbars and menus, one list shown at two sizes. Indexes are the
// positions in the list; the gaps are pictures no window uses.
namespace ToolbarImages {

enum TIndex : int
{
    WordWrap = 0,
    Copy = 1,
    PutInTray = 2,
    ChangeFont = 4,
    Close = 5,
    PreviousFiles = 7,
    About = 8,
    AlwaysOnTop = 11,
    ColoringRules = 14,
    Count = 16,
};

// The picture at `index`; an empty icon for an unused or unknown index.
QIcon Image(int index);
// 16 x 16 for the small list, 32 x 32 for the large one.
QSize ImageSize(bool large);
// The tray's two pictures: 0 the program's own, 1 a darker variant for blinking.
QIcon TrayImage(int index);
// The program's picture, for its windows and the desktop.
QIcon ApplicationIcon();

} // namespace ToolbarImages
