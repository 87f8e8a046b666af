#include "config/ListFont.h"

#include <QtMath>

namespace {

int MulDivRounded(int a, int b, int c)
{
    return c == 0 ? 0 : int(qRound64(double(a) * b / c));
}

} // namespace

TListFont::TListFont(int pixelsPerInch) : FPixelsPerInch(pixelsPerInch > 0 ? pixelsPerInch : 96)
{
    SetSize(8);
}

void TListFont::SetHeight(int value)
{
    FHeight = value;
}

int TListFont::Size() const
{
    return -MulDivRounded(FHeight, 72, FPixelsPerInch);
}

void TListFont::SetSize(int points)
{
    FHeight = -MulDivRounded(points, FPixelsPerInch, 72);
}

QFont TListFont::ToQFont() const
{
    QFont font(Name);
    // A negative height is the em height in pixels; a positive one the cell height,
    // which Qt has no direct setter for, so take it as the pixel size as well.
    font.setPixelSize(qMax(1, qAbs(FHeight)));
    font.setBold(Style & fsBold);
    font.setItalic(Style & fsItalic);
    font.setUnderline(Style & fsUnderline);
    font.setStrikeOut(Style & fsStrikeOut);
    if (Pitch == TPitch::fpFixed) font.setFixedPitch(true);
    return font;
}

void TListFont::Assign(const QFont& font)
{
    Name = font.family();
    if (font.pixelSize() > 0)
        FHeight = -font.pixelSize();
    else
        FHeight = -qRound(font.pointSizeF() * FPixelsPerInch / 72.0);
    Style = (font.bold() ? fsBold : 0u) | (font.italic() ? fsItalic : 0u) |
            (font.underline() ? fsUnderline : 0u) | (font.strikeOut() ? fsStrikeOut : 0u);
    Pitch = font.fixedPitch() ? TPitch::fpFixed : TPitch::fpDefault;
}
