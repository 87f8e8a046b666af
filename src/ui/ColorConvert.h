#pragma once

#include "support/Colors.h"

#include <QColor>

class QPalette;

// A TColor as Qt paints it: plain colours directly, system colours through the palette.
QColor ToQColor(TColor color, const QPalette& palette);
TColor FromQColor(const QColor& color);
