/*
 * Scans the text once from left to right, adding up an unsigned magnitude in 64 bits and applying
 * the sign last.
 */
#include "support/ParseInteger.h"

std::optional<std::int32_t> ParseInteger(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects empty or blank text, a lone sign and a bare prefix such as "$".
    if (i == n) return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Hexadecimal may spell a negative number in two's complement ($FFFFFFFF = -1).
        if (value > (base == 16 ? 0xFFFFFFFFll : 0x80000000ll)) return std::nullopt;
    }
    // For $FFFFFFFF, 4294967295 - 4294967296 gives -1. A minus sign is applied afterwards, so
    // "-$FFFFFFFF" reads as 1.
    if (base == 16 && value > 0x7FFFFFFF) value -= 0x100000000ll;
    if (negative) value = -value;
    // 2147483648 passes the check in the loop so that "-2147483648" can be read; without the minus
    // it fails here.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return std::int32_t(value);
}
