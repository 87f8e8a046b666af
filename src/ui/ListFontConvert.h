#pragma once

#include "config/OrvelleSettings.h"

#include <QFont>

// The settings record's list font meets Qt here: the record itself knows no screens or fonts.

// The primary screen's pixels per inch and the desktop's general font, or the defaults of
// TScreenFacts when there is no GUI application.
TScreenFacts CurrentScreenFacts();

QFont ToQFont(const TListFont& font);
// Takes face, height, style and pitch from `from`; charset, colour and orientation stay.
void AssignQFont(TListFont& font, const QFont& from);
