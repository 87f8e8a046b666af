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

// How many lines SplitLines gives for the text, without building them.
inline qsizetype CountLines(QByteArrayView chunk)
{
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const qsizetype n = chunk.size();
    if (n == 0) return 0;
    // Every LF ends a line, and every CR that no LF follows. The last byte ends a line
    // either way: as a break, or as the end of a line without one. One flat pass that the
    // compiler can vectorise.
    qsizetype breaks = 0;
    for (qsizetype i = 0; i + 1 < n; ++i)
        breaks += qsizetype((p[i] == '\n') | ((p[i] == '\r') & (p[i + 1] != '\n')));
    return breaks + 1;
}

// Where the line after the first `count` lines of the text starts (its size when the text
// holds no more lines).
inline qsizetype SkipLines(QByteArrayView chunk, qsizetype count)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    for (; count > 0 && p != end; --count)
        p = LineSplitting::SkipBreak(LineSplitting::FindBreak(p, end), end);
    return p - chunk.data();
}
