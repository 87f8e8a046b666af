#pragma once

#include "support/Colors.h"

#include <array>

// The 40 named colours offered wherever the user picks a colour for lines: the log view's
// highlight palette and the rule dialog. One table, so that a colour picked in one place is
// the same colour, under the same name, in the other.
struct TNamedColor
{
    const char* Name; // English; translated where it is shown
    TColor Color;
};

namespace StandardColors {

inline constexpr int Columns = 8;
inline constexpr int Count = 40;

const std::array<TNamedColor, Count>& Table();

// The position of the first entry with this colour, or -1.
int IndexOf(TColor color);

} // namespace StandardColors
