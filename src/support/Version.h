#pragma once

#include <QByteArray>

// The version as 8-bit text, "major.minor.build" with the minor number written as the
// decimal places of a fraction: at least two digits, trailing zeros dropped down to one
// digit (3 -> "03", 30 -> "3", 0 -> "0", 10 -> "1").
QByteArray FormatVersionString(int major, int minor, int build);

// This build's version, from the numbers the build system fixed; "1.03.101" for 1.3.101.
QByteArray GetVersionString();
