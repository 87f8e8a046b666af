#pragma once

#include <QByteArrayView>

#include <cstdint>

class TPlatformFile;

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

// Where lines break. Both rules in use break at the bytes CR and LF; they differ in how
// they pair them and in what they count, and each has callers that must keep it.
//
// Row breaks: how text becomes rows, and everything that must agree with the rows (the
// trim of a bounded buffer, the reader's skip-ahead, the cut between two pieces of growth).
// CR LF, a lone CR and a lone LF each end a row; LF CR is two breaks (the CR ends an empty
// row). Rows are counted: an unterminated last row is one, and a break at the very end
// starts no further row.
//
// Paired breaks: how the preload counts back from the end of the file. CR LF and LF CR
// count once, CR CR and LF LF twice. Breaks are counted, not rows: the one that ends the
// text is the first, and an unterminated last line has none.
namespace LineBreaks {

constexpr char CR = '\r';
constexpr char LF = '\n';

constexpr bool IsBreak(int c)
{
    return c == CR || c == LF;
}

// The first CR or LF at or after p, or end. Line ends are rare bytes: sixteen at a time
// where the compiler offers SSE2, else the common case costs one comparison.
inline const char* FindBreak(const char* p, const char* end)
{
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i lf = _mm_set1_epi8(LF);
    const __m128i cr = _mm_set1_epi8(CR);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int found =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (found != 0) return p + __builtin_ctz(unsigned(found));
    }
#endif
    while (p != end && (static_cast<unsigned char>(*p) > CR || !IsBreak(*p)))
        ++p;
    return p;
}

// The last CR or LF in begin..end-1, or nullptr.
inline const char* FindLastBreak(const char* begin, const char* end)
{
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i lf = _mm_set1_epi8(LF);
    const __m128i cr = _mm_set1_epi8(CR);
    for (; end - begin >= 16; end -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const int found =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (found != 0) return end - 16 + (31 - __builtin_clz(unsigned(found)));
    }
#endif
    while (end != begin)
        if (IsBreak(*--end)) return end;
    return nullptr;
}

// --- Row breaks

// Steps over the row break at p: CR LF, a lone CR or a lone LF.
inline const char* SkipRowBreak(const char* p, const char* end)
{
    if (p != end && *p == CR) ++p;
    if (p != end && *p == LF) ++p;
    return p;
}

// Whether a row ends just after the byte c when `next` follows it. With next -1 (not known
// yet) a CR ends none: it may be the first half of CR LF.
constexpr bool EndsRow(int c, int next)
{
    return c == LF || (c == CR && next >= 0 && next != LF);
}

// Calls onRow(QByteArrayView) for each row of the text, in order. A NUL is a byte like any
// other.
template <typename F> void SplitRows(QByteArrayView text, F&& onRow)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* const q = FindBreak(p, end);
        onRow(QByteArrayView(p, q - p));
        p = SkipRowBreak(q, end);
    }
}

// Where the last `count` rows of the text start: 0 when it holds no more, its size when
// count <= 0. Looks only at those rows, from the end backwards, so that skipping what a
// bounded buffer would drop costs nothing per dropped row.
qsizetype LastRowsStart(QByteArrayView text, qsizetype count);

// Just after the last row break of bytes that more may follow, 0 when there is none: a CR
// at the end does not count, as its LF may still come.
qsizetype LastRowEnd(QByteArrayView bytes);

// LastRowsStart over a text read backwards in blocks, the last block first.
class TRowStartsBackwards final
{
public:
    explicit TRowStartsBackwards(qsizetype count); // count > 0

    // Takes the block just before those taken so far: where in it the last `count` rows
    // start (1 .. its size), or -1 while they start further back. Done once found.
    qsizetype Take(QByteArrayView block);

private:
    qsizetype FLeft;
    int FNext = -1; // the first byte of the blocks taken so far; -1 at the text's end
};

// --- Paired breaks

// Where the text ends without its final break (a pair counts once); its size when it ends
// in none.
qsizetype EndBeforeFinalPairedBreak(QByteArrayView text);

// Counts paired breaks over a text read backwards in blocks, the last block first.
class TPairedBreaksBackwards final
{
public:
    explicit TPairedBreaksBackwards(std::int64_t count); // count > 0

    // Takes the block just before those taken so far: where in it the text after the
    // `count`-th break from the end starts (1 .. its size), or -1 while that break is further
    // back. Done once found.
    qsizetype Take(QByteArrayView block);

private:
    std::int64_t FLeft;
    // The byte after the block as pairing sees it: -1 when none, or when it was the first
    // half of a pair (then it pairs with nothing more).
    int FNext = -1;
};

} // namespace LineBreaks

// --- The preload's start, in a file read backwards

// Where the preload starts: just after the (n+1)-th paired break counted back from `size`,
// 0 when there are fewer. The search reads blocks of 1024 bytes backwards and gives up at
// `size - maxBytes`; then the tail is the last `maxBytes`, starting after their first line
// break when they have one.
std::uint64_t FindTailStart(TPlatformFile& file, std::uint64_t size, std::int32_t n, std::uint64_t maxBytes);
// The same for UTF-16 text, in code units from the file's start: CR LF, a lone CR and a lone LF
// are one break each, as in bytes. When the search gives up, the tail is the last `maxBytes`
// from a code unit on.
std::uint64_t FindTailStartUtf16(TPlatformFile& file, std::uint64_t size, std::int32_t n,
                                 std::uint64_t maxBytes, bool bigEndian);
