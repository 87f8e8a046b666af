#pragma once

#include "support/Colors.h"

#include <array>

// A colour the user picks by name. The two palettes of 40 come from the two colour pickers
// the program was designed with: the log view's highlight palette and the rule dialog's
// colour panel. They differ in three colours (Aqua, Gray 40%, Sky Blue) and in the spelling
// of six names, and each keeps its own, so that a colour stored with a rule is found again
// among the rule dialog's buttons.
struct TNamedColor
{
    const char* Name; // English; translated where it is shown
    TColor Color;
};

namespace StandardColors {

inline constexpr int Columns = 8;
inline constexpr int Count = 40;

// The log view's highlight palette, five rows of eight.
const std::array<TNamedColor, Count>& Table();
// The rule dialog's colour panel, five rows of eight.
const std::array<TNamedColor, Count>& RuleColors();

// The position of the first entry of `table` with this colour, or -1.
int IndexOf(const std::array<TNamedColor, Count>& table, TColor color);

} // namespace StandardColors
