#pragma once

class QFont;

// Gives `font` the system's icon-title font (face, size, weight and style): on Windows the
// icon-title font, or the default GUI font when the system cannot describe it; elsewhere the
// desktop's general user-interface font.
void ApplySystemFont(QFont& font);
