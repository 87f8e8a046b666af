#include "ui/ToolbarImages.h"

#include "ui/UiResources.h"

#include <QString>

namespace ToolbarImages {

namespace {

// SVG sources drawn on a 16-pixel grid, so that they are sharp at 16 and 32 pixels and at
// any whole scale factor.
const char* FileOf(int index)
{
    switch (index) {
    case WordWrap:
        return "wordwrap.svg";
    case Copy:
        return "copy.svg";
    case PutInTray:
        return "tray.svg";
    case ChangeFont:
        return "font.svg";
    case Close:
        return "close.svg";
    case PreviousFiles:
        return "previous.svg";
    case About:
        return "about.svg";
    case AlwaysOnTop:
        return "ontop.svg";
    case ColoringRules:
        return "rules.svg";
    default:
        return nullptr;
    }
}

QIcon FromResource(const char* file)
{
    InitUiResources();
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(file));
}

} // namespace

QIcon Image(int index)
{
    const char* file = FileOf(index);
    return file != nullptr ? FromResource(file) : QIcon();
}

QSize ImageSize(bool large)
{
    return large ? QSize(32, 32) : QSize(16, 16);
}

QIcon TrayImage(int index)
{
    return FromResource(index == 1 ? "app-dark.svg" : "app.svg");
}

QIcon ApplicationIcon()
{
    return TrayImage(0);
}

} // namespace ToolbarImages
