/*
 * Converts the font height between pixels and points at a fixed resolution; only the pixel height
 * is stored, so 8 points at 96 per inch become -11.
 */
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
