#pragma once

#include <QByteArrayView>

#include <cstring>

namespace LineSplitting {

// The first CR or LF at or after p, or end. Line ends are rare bytes: the common case
// costs one comparison.
inline const char* FindBreak(const char* p, const char* end)
{
    while (p != end && (static_cast<unsigned char>(*p) > '\r' || (*p != '\r' && *p != '\n')))
        ++p;
    return p;
}

// Steps over the line break at p: CR LF, a lone CR or a lone LF.
inline const char* SkipBreak(const char* p, const char* end)
{
    if (p != end && *p == '\r') ++p;
    if (p != end && *p == '\n') ++p;
    return p;
}

} // namespace LineSplitting

// Splits text into lines: CR LF, a lone CR and a lone LF each end a line; LF CR is two
// breaks (the CR ends a further, empty line); a break at the very end adds no empty line.
// A NUL is a byte like any other. Calls onLine(QByteArrayView) for each line, in order.
template <typename F> void SplitLines(QByteArrayView chunk, F&& onLine)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    while (p != end) {
        const char* const q = LineSplitting::FindBreak(p, end);
        onLine(QByteArrayView(p, q - p));
        p = LineSplitting::SkipBreak(q, end);
    }
}

// Where the last `count` lines of the text (as SplitLines gives them) start: 0 when it holds
// no more than `count` lines. Looks only at those lines, from the end backwards, so that
// skipping what a bounded buffer would drop costs nothing per dropped line.
inline qsizetype TailLinesStart(QByteArrayView chunk, qsizetype count)
{
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const qsizetype n = chunk.size();
    if (count <= 0) return n;
    // A line starts after every LF, and after every CR that no LF follows; a break at the
    // very end starts none.
    for (qsizetype i = n - 1; i-- > 0;) {
        if ((p[i] == '\n' || (p[i] == '\r' && p[i + 1] != '\n')) && --count == 0) return i + 1;
    }
    return 0;
}
