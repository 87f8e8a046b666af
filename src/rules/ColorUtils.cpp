/*
 * Weighs a colour's channels to choose black or white text on it.
 */
#include "rules/ColorUtils.h"

int ColorBrightness(TColor c)
{
    // The weights total 256, so white gives 255.
    return (Colors::Red(c) * 77 + Colors::Green(c) * 151 + Colors::Blue(c) * 28) >> 8;
}

TColor ContrastTextColor(TColor c)
{
    return ColorBrightness(c) >= 128 ? Colors::clBlack : Colors::clWhite;
}
