#pragma once

#include "support/Colors.h"

#include <QString>

#include <optional>

// The names under which colours and character sets are kept in the settings store, so
// that a stored file stays readable by hand ("clRed" rather than 255). Names are matched
// ignoring letter case; a value without a name is stored as a number.
namespace StoreNames {

QString ColorName(TColor color); // empty when the colour has no name
std::optional<TColor> ColorFromName(const QString& name);
QString CharsetName(int charset); // empty when the character set has no name
std::optional<int> CharsetFromName(const QString& name);

} // namespace StoreNames
