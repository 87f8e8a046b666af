/*
 * Packs red, green and blue into one integer, takes them apart again, and names fixed and system
 * colours as compile-time constants.
 */
#pragma once

#include <cstdint>

// A colour as 0x00BBGGRR (red in the low byte); system colours are 0xFF000000 plus a
// system colour index and are resolved through the palette only when painted.
using TColor = std::uint32_t;

namespace Colors {

// Neither this nor clDefault has 0xFF in its top byte, so IsSystemColor is false for both, and the
// channel functions read them like any colour: Red(clNone) is 255.
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clSystemBase = 0xFF000000;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

// The offset is the system colour index: clHighlight is 0xFF00000D, for which Red returns 13, an
// index and not a share of red.
inline constexpr TColor clWindow = clSystemBase + 5;
inline constexpr TColor clWindowText = clSystemBase + 8;
inline constexpr TColor clHighlight = clSystemBase + 13;
inline constexpr TColor clHighlightText = clSystemBase + 14;
inline constexpr TColor clBtnFace = clSystemBase + 15;

constexpr TColor FromRgb(int r, int g, int b)
{
    // Each part keeps only its low 8 bits, so 256 becomes 0 and cannot spill into the next
    // channel. FromRgb(255, 128, 0) gives 0x000080FF.
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}
constexpr int Red(TColor c)
{
    return int(c & 0xFF);
}
constexpr int Green(TColor c)
{
    return int((c >> 8) & 0xFF);
}
constexpr int Blue(TColor c)
{
    return int((c >> 16) & 0xFF);
}
constexpr bool IsSystemColor(TColor c)
{
    return (c & 0xFF000000) == clSystemBase;
}

} // namespace Colors
