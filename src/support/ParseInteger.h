#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <optional>

// Reads a whole text as a 32-bit signed integer the way number fields of the program do:
// optional leading blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x", "X", "0x" or "0X". Nothing may follow; out-of-range values fail.
std::optional<std::int32_t> ParseInteger(QByteArrayView text);
