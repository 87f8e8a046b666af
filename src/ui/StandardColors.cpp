/*
 * Holds two fixed palettes of named colours and finds a colour's place in either of them. Each
 * table is built on the first call and handed out by reference, so callers share one array that
 * lives until the program ends. A position found by IndexOf is valid only for the table it was
 * given.
 */
#include "ui/StandardColors.h"

namespace StandardColors {

// The lowest byte is red: Brown, 0x003399, has red 0x99, green 0x33 and no blue. The order is the
// layout, so entry 20, Aqua, is the fifth colour of the third row. Leaving an entry out still
// compiles: the array would end in an entry with a null name.
const std::array<TNamedColor, Count>& Table()
{
    // Five rows of eight, as 0x00BBGGRR.
    static const std::array<TNamedColor, Count> colors{{
        {"Black", 0x000000},
        {"Brown", 0x003399},
        {"Olive Green", 0x003333},
        {"Dark Green", 0x003300},
        {"Dark Teal", 0x663300},
        {"Dark blue", 0x800000},
        {"Indigo", 0x993333},
        {"Gray-80%", 0x333333},
        {"Dark Red", 0x000080},
        {"Orange", 0x0066FF},
        {"Dark Yellow", 0x008080},
        {"Green", 0x008000},
        {"Teal", 0x808000},
        {"Blue", 0xFF0000},
        {"Blue-Gray", 0x996666},
        {"Gray-50%", 0x808080},
        {"Red", 0x0000FF},
        {"Light Orange", 0x0099FF},
        {"Lime", 0x00CC99},
        {"Sea Green", 0x669933},
        {"Aqua", 0xCCCC33},
        {"Light Blue", 0xFF6633},
        {"Violet", 0x800080},
        {"Gray-40%", 0x969696},
        {"Pink", 0xFF00FF},
        {"Gold", 0x00CCFF},
        {"Yellow", 0x00FFFF},
        {"Bright Green", 0x00FF00},
        {"Turquoise", 0xFFFF00},
        {"Sky Blue", 0xFFCC00},
        {"Plum", 0x663399},
        {"Gray-25%", 0xC0C0C0},
        {"Rose", 0xCC99FF},
        {"Tan", 0x99CCFF},
        {"Light Yellow", 0x99FFFF},
        {"Light Green", 0xCCFFCC},
        {"Light Turquoise", 0xFFFFCC},
        {"Pale Blue", 0xFFCC99},
        {"Lavender", 0xFF99CC},
        {"White", 0xFFFFFF},
    }};
    return colors;
}

// Has the same order as Table(), so one index gives the matching entry in both, even where value
// or spelling differs.
const std::array<TNamedColor, Count>& RuleColors()
{
    static const std::array<TNamedColor, Count> colors{{
        {"Black", 0x000000},
        {"Brown", 0x003399},
        {"Olive Green", 0x003333},
        {"Dark Green", 0x003300},
        {"Dark Teal", 0x663300},
        {"Dark Blue", 0x800000},
        {"Indigo", 0x993333},
        {"Gray 80%", 0x333333},
        {"Dark Red", 0x000080},
        {"Orange", 0x0066FF},
        {"Dark Yellow", 0x008080},
        {"Green", 0x008000},
        {"Teal", 0x808000},
        {"Blue", 0xFF0000},
        {"Blue Gray", 0x996666},
        {"Gray 50%", 0x808080},
        {"Red", 0x0000FF},
        {"Light Orange", 0x0099FF},
        {"Lime", 0x00CC99},
        {"Sea Green", 0x669933},
        {"Aqua", 0x999933},
        {"Light Blue", 0xFF6633},
        {"Violet", 0x800080},
        {"Gray 40%", 0x999999},
        {"Pink", 0xFF00FF},
        {"Gold", 0x00CCFF},
        {"Yellow", 0x00FFFF},
        {"Bright Green", 0x00FF00},
        {"Turquoise", 0xFFFF00},
        {"Sky Blue", 0xF0CAA6},
        {"Plum", 0x663399},
        {"Gray 25%", 0xC0C0C0},
        {"Rose", 0xCC99FF},
        {"Tan", 0x99CCFF},
        {"Light Yellow", 0x99FFFF},
        {"Light Green", 0xCCFFCC},
        {"Light Turquoise", 0xFFFFCC},
        {"Pale Blue", 0xFFCC99},
        {"Lavender", 0xFF99CC},
        {"White", 0xFFFFFF},
    }};
    return colors;
}

// Needs an exact match: 0x999933 is found at 20 in RuleColors() but gives -1 in Table(), whose
// Aqua is 0xCCCC33. No colour occurs twice within either palette, so the first match is the only
// one.
int IndexOf(const std::array<TNamedColor, Count>& table, const TColor color)
{
    for (int i = 0; i < Count; ++i)
        if (table[std::size_t(i)].Color == color) return i;
    return -1;
}

} // namespace StandardColors
