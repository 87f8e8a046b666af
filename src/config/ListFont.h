#pragma once

#include "support/Colors.h"

#include <QString>

// The log view's font as the settings describe it. Height and Size are two views of one
// value: a negative height is the character height in pixels, and setting either one
// recomputes the other at the screen's resolution, so the one set last decides.
class TListFont final
{
public:
    enum class TPitch
    {
        fpDefault,
        fpVariable,
        fpFixed
    };
    enum TStyle : unsigned
    {
        fsBold = 1,
        fsItalic = 2,
        fsUnderline = 4,
        fsStrikeOut = 8
    };

    explicit TListFont(int pixelsPerInch = 96);

    QString Name;
    int Charset = 1; // DEFAULT_CHARSET
    TColor Color = Colors::clWindowText;
    TPitch Pitch = TPitch::fpDefault;
    int Orientation = 0;
    unsigned Style = 0;

    int Height() const { return FHeight; }
    void SetHeight(int value);
    int Size() const;
    void SetSize(int points);
    int PixelsPerInch() const { return FPixelsPerInch; }

    bool operator==(const TListFont&) const = default;

private:
    int FPixelsPerInch;
    int FHeight = -11;
};
