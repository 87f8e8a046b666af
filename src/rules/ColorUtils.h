#pragma once

#include "support/Colors.h"

// Perceived brightness 0..255 of a plain colour. The top byte is ignored, so system colours
// are not resolved to their current RGB value first.
int ColorBrightness(TColor c);

// Black or white, whichever reads better on a background of colour c.
TColor ContrastTextColor(TColor c);
