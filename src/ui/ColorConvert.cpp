#include "ui/ColorConvert.h"

#include <QPalette>

QColor ToQColor(TColor color, const QPalette& palette)
{
    if (!Colors::IsSystemColor(color))
        return QColor(Colors::Red(color), Colors::Green(color), Colors::Blue(color));
    // Windows system colour indexes and the palette roles that stand for them.
    switch (color & 0xFF) {
    case 1:
        return palette.color(QPalette::Window); // background
    case 4:
        return palette.color(QPalette::Window); // menu
    case 5:
        return palette.color(QPalette::Base); // window
    case 6:
        return palette.color(QPalette::Shadow); // window frame
    case 7:
        return palette.color(QPalette::WindowText); // menu text
    case 8:
        return palette.color(QPalette::Text); // window text
    case 13:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case 14:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case 15:
        return palette.color(QPalette::Button); // button face
    case 16:
        return palette.color(QPalette::Dark); // button shadow
    case 17:
        return palette.color(QPalette::Disabled, QPalette::Text); // grey text
    case 18:
        return palette.color(QPalette::ButtonText);
    case 20:
        return palette.color(QPalette::Light); // button highlight
    case 21:
        return palette.color(QPalette::Shadow); // 3D dark shadow
    case 22:
        return palette.color(QPalette::Midlight); // 3D light
    case 23:
        return palette.color(QPalette::ToolTipText); // info text
    case 24:
        return palette.color(QPalette::ToolTipBase); // info background
    case 26:
        return palette.color(QPalette::Link); // hot light
    default:
        return palette.color(QPalette::WindowText);
    }
}

TColor FromQColor(const QColor& color)
{
    return Colors::FromRgb(color.red(), color.green(), color.blue());
}
