/*
 * Replaces the caller's font with one built from the system's settings. On Windows a LOGFONTW is
 * fetched and converted field by field, with Qt's general font as the last resort; elsewhere that
 * font is used directly.
 */
#include "support/SystemFont.h"

#include <QFont>
#include <QFontDatabase>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>

namespace {

// The icon-title font, else the stock default GUI font.
std::optional<LOGFONTW> SystemLogFont()
{
    LOGFONTW logFont{};
    if (SystemParametersInfoW(SPI_GETICONTITLELOGFONT, UINT(sizeof logFont), &logFont, 0)) return logFont;
    // Clears whatever the failed call may have written before the second attempt.
    logFont = LOGFONTW{};
    const HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
    if (stock && GetObjectW(stock, int(sizeof logFont), &logFont) > 0) return logFont;
    return std::nullopt;
}

QFont FontFromLogFont(const LOGFONTW& logFont)
{
    QFont font;
    // The face name is a fixed array, so the search for its end stops at LF_FACESIZE.
    const std::size_t length = wcsnlen(logFont.lfFaceName, LF_FACESIZE);
    if (length > 0) font.setFamily(QString::fromWCharArray(logFont.lfFaceName, qsizetype(length)));
    if (logFont.lfHeight != 0) {
        // The height is in pixels at the system DPI; Qt's pixel sizes are device-independent.
        int dpi = 96;
        if (const HDC screen = GetDC(nullptr)) {
            dpi = GetDeviceCaps(screen, LOGPIXELSY);
            ReleaseDC(nullptr, screen);
        }
        if (dpi <= 0) dpi = 96;
        const qint64 height = logFont.lfHeight;
        // A negative height measures the characters and a positive one the cell; both are used as
        // a plain size.
        const qint64 pixels = height < 0 ? -height : height;
        // At 120 DPI a height of -15 becomes 15 * 96 / 120 = 12.
        font.setPixelSize(int(std::clamp<qint64>(pixels * 96 / dpi, 1, 1000)));
    }
    // Weight 0 means "don't care" and leaves Qt's default.
    if (logFont.lfWeight > 0) font.setWeight(QFont::Weight(std::clamp<int>(int(logFont.lfWeight), 1, 1000)));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    return font;
}

} // namespace

void ApplySystemFont(QFont& font)
{
    const std::optional<LOGFONTW> logFont = SystemLogFont();
    font = logFont ? FontFromLogFont(*logFont) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

#else

void ApplySystemFont(QFont& font)
{
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

#endif
