/*
 * Translates colours and character sets to stored names and back by searching two constant tables.
 * Both tables share one entry type, so a single pair of templates does the searching: NameOf goes
 * from number to name, ValueOf from name to number. The public functions only pick the table and
 * convert the types. Nothing here changes at run time, and a failed search is reported as an empty
 * string or std::nullopt, leaving the fallback to the caller.
 */
#include "config/StoreNames.h"

#include <array>
#include <cstdint>

namespace {

// Name must be plain Latin-1, because both searches read it that way. Renaming an entry makes
// stores that hold the old name unreadable for that value.
struct TNamedValue
{
    const char* Name;
    std::uint32_t Value;
};

constexpr std::uint32_t Sys = Colors::clSystemBase;

// Plain colours carry red in the lowest byte and blue in the third: clRed is 0x0000FF, clBlue
// 0xFF0000. The system colours give their offsets explicitly because the run has a gap: Sys + 25
// has no entry, so that colour has no name.
constexpr std::array ColorNames = {
    TNamedValue{"clBlack", 0x000000},
    TNamedValue{"clMaroon", 0x000080},
    TNamedValue{"clGreen", 0x008000},
    TNamedValue{"clOlive", 0x008080},
    TNamedValue{"clNavy", 0x800000},
    TNamedValue{"clPurple", 0x800080},
    TNamedValue{"clTeal", 0x808000},
    TNamedValue{"clGray", 0x808080},
    TNamedValue{"clSilver", 0xC0C0C0},
    TNamedValue{"clRed", 0x0000FF},
    TNamedValue{"clLime", 0x00FF00},
    TNamedValue{"clYellow", 0x00FFFF},
    TNamedValue{"clBlue", 0xFF0000},
    TNamedValue{"clFuchsia", 0xFF00FF},
    TNamedValue{"clAqua", 0xFFFF00},
    TNamedValue{"clWhite", 0xFFFFFF},
    TNamedValue{"clMoneyGreen", 0xC0DCC0},
    TNamedValue{"clSkyBlue", 0xF0CAA6},
    TNamedValue{"clCream", 0xF0FBFF},
    TNamedValue{"clMedGray", 0xA4A0A0},
    TNamedValue{"clNone", 0x1FFFFFFF},
    TNamedValue{"clDefault", 0x20000000},
    TNamedValue{"clScrollBar", Sys + 0},
    TNamedValue{"clBackground", Sys + 1},
    TNamedValue{"clActiveCaption", Sys + 2},
    TNamedValue{"clInactiveCaption", Sys + 3},
    TNamedValue{"clMenu", Sys + 4},
    TNamedValue{"clWindow", Sys + 5},
    TNamedValue{"clWindowFrame", Sys + 6},
    TNamedValue{"clMenuText", Sys + 7},
    TNamedValue{"clWindowText", Sys + 8},
    TNamedValue{"clCaptionText", Sys + 9},
    TNamedValue{"clActiveBorder", Sys + 10},
    TNamedValue{"clInactiveBorder", Sys + 11},
    TNamedValue{"clAppWorkSpace", Sys + 12},
    TNamedValue{"clHighlight", Sys + 13},
    TNamedValue{"clHighlightText", Sys + 14},
    TNamedValue{"clBtnFace", Sys + 15},
    TNamedValue{"clBtnShadow", Sys + 16},
    TNamedValue{"clGrayText", Sys + 17},
    TNamedValue{"clBtnText", Sys + 18},
    TNamedValue{"clInactiveCaptionText", Sys + 19},
    TNamedValue{"clBtnHighlight", Sys + 20},
    TNamedValue{"cl3DDkShadow", Sys + 21},
    TNamedValue{"cl3DLight", Sys + 22},
    TNamedValue{"clInfoText", Sys + 23},
    TNamedValue{"clInfoBk", Sys + 24},
    TNamedValue{"clHotLight", Sys + 26},
    TNamedValue{"clGradientActiveCaption", Sys + 27},
    TNamedValue{"clGradientInactiveCaption", Sys + 28},
    TNamedValue{"clMenuHighlight", Sys + 29},
    TNamedValue{"clMenuBar", Sys + 30},
};

constexpr std::array CharsetNames = {
    TNamedValue{"ANSI_CHARSET", 0},          TNamedValue{"DEFAULT_CHARSET", 1},
    TNamedValue{"SYMBOL_CHARSET", 2},        TNamedValue{"MAC_CHARSET", 77},
    TNamedValue{"SHIFTJIS_CHARSET", 128},    TNamedValue{"HANGEUL_CHARSET", 129},
    TNamedValue{"JOHAB_CHARSET", 130},       TNamedValue{"GB2312_CHARSET", 134},
    TNamedValue{"CHINESEBIG5_CHARSET", 136}, TNamedValue{"GREEK_CHARSET", 161},
    TNamedValue{"TURKISH_CHARSET", 162},     TNamedValue{"HEBREW_CHARSET", 177},
    TNamedValue{"ARABIC_CHARSET", 178},      TNamedValue{"BALTIC_CHARSET", 186},
    TNamedValue{"RUSSIAN_CHARSET", 204},     TNamedValue{"THAI_CHARSET", 222},
    TNamedValue{"EASTEUROPE_CHARSET", 238},  TNamedValue{"OEM_CHARSET", 255},
};

// The first entry with the value wins, so if two names ever shared one value, the earlier would be
// the one written while both could still be read.
template <typename Table> QString NameOf(const Table& table, std::uint32_t value)
{
    for (const TNamedValue& entry : table)
        if (entry.Value == value) return QString::fromLatin1(entry.Name);
    return {};
}

// Surrounding blanks are dropped first, so " clred " finds clRed. Digits are not parsed: "255"
// gives std::nullopt.
template <typename Table> std::optional<std::uint32_t> ValueOf(const Table& table, const QString& name)
{
    const QString trimmed = name.trimmed();
    for (const TNamedValue& entry : table)
        if (trimmed.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0) return entry.Value;
    return std::nullopt;
}

} // namespace

namespace StoreNames {

QString ColorName(TColor color)
{
    return NameOf(ColorNames, color);
}

std::optional<TColor> ColorFromName(const QString& name)
{
    return ValueOf(ColorNames, name);
}

QString CharsetName(int charset)
{
    // A negative number is turned away before the cast, which would wrap -1 to 4294967295.
    return charset < 0 ? QString() : NameOf(CharsetNames, std::uint32_t(charset));
}

std::optional<int> CharsetFromName(const QString& name)
{
    // The cast to int loses nothing, as the largest value in the table is 255.
    if (const auto value = ValueOf(CharsetNames, name)) return int(*value);
    return std::nullopt;
}

} // namespace StoreNames
