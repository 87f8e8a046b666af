#pragma once

#include <QByteArrayView>

#include <cstring>

// Splits a chunk into lines: CR LF, a lone CR and a lone LF each end a line; LF CR is two
// breaks (the CR ends a further, empty line); a break at the very end adds no empty line;
// a NUL ends the chunk and whatever follows it is dropped. Calls onLine(QByteArrayView)
// for each line, in order.
template <typename F> void SplitLines(QByteArrayView chunk, F&& onLine)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    while (p != end && *p != '\0') {
        const char* q = p;
        // Line ends are rare bytes: test the common case with one comparison.
        while (q != end &&
               (static_cast<unsigned char>(*q) > '\r' || (*q != '\r' && *q != '\n' && *q != '\0')))
            ++q;
        onLine(QByteArrayView(p, q - p));
        if (q != end && *q == '\r') ++q;
        if (q != end && *q == '\n') ++q;
        p = q;
    }
}
