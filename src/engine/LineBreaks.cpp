#include "engine/LineBreaks.h"

#include "engine/PlatformFile.h"
#include "support/CodePage.h"
#include "support/Errors.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>

namespace LineBreaks {

qsizetype LastRowsStart(QByteArrayView text, qsizetype count)
{
    if (count <= 0) return text.size();
    const qsizetype at = TRowStartsBackwards(count).Take(text);
    return at < 0 ? 0 : at;
}

qsizetype LastRowEnd(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = n; i-- > 0;)
        if (EndsRow(p[i], i + 1 < n ? p[i + 1] : -1)) return i + 1;
    return 0;
}

TRowStartsBackwards::TRowStartsBackwards(qsizetype count) : FLeft(count)
{
    Q_ASSERT(count > 0);
}

qsizetype TRowStartsBackwards::Take(QByteArrayView block)
{
    const char* const begin = block.data();
    const char* end = begin + block.size();
    int next = FNext;
    // Only breaks can end rows: the bytes between them are stepped over.
    while (const char* at = FindLastBreak(begin, end)) {
        const int after = at + 1 < end ? static_cast<unsigned char>(at[1]) : next;
        // The text's last byte starts no row, whatever it is.
        if (after >= 0 && EndsRow(static_cast<unsigned char>(*at), after) && --FLeft == 0)
            return at - begin + 1;
        next = static_cast<unsigned char>(*at);
        end = at;
    }
    if (!block.isEmpty()) FNext = static_cast<unsigned char>(block.front());
    return -1;
}

qsizetype EndBeforeFinalPairedBreak(QByteArrayView text)
{
    qsizetype end = text.size();
    if (end > 0 && IsBreak(text[end - 1])) {
        const char last = text[--end];
        if (end > 0 && IsBreak(text[end - 1]) && text[end - 1] != last) --end;
    }
    return end;
}

TPairedBreaksBackwards::TPairedBreaksBackwards(std::int64_t count) : FLeft(count)
{
    Q_ASSERT(count > 0);
}

qsizetype TPairedBreaksBackwards::Take(QByteArrayView block)
{
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    int next = FNext;
    for (qsizetype i = block.size(); i-- > 0;) {
        const int c = p[i];
        if (!IsBreak(c)) {
            next = c;
        } else if (c == next || !IsBreak(next)) {
            if (--FLeft == 0) return i + 1;
            next = c;
        } else {
            next = -1; // the first half of a pair whose second half was counted
        }
    }
    FNext = next;
    return -1;
}

} // namespace LineBreaks

namespace {

constexpr std::uint64_t PreloadBlockBytes = 1024;

} // namespace

std::uint64_t FindTailStart(TPlatformFile& file, std::uint64_t size, std::int32_t n, std::uint64_t maxBytes)
{
    if (size == 0) return 0;
    const std::uint64_t windowStart = size > maxBytes ? size - maxBytes : 0;

    // n lines start after the (n+1)-th break: the first one counted ends the last line.
    LineBreaks::TPairedBreaksBackwards breaks(std::int64_t(std::max<std::int32_t>(n, 0)) + 1);
    char block[PreloadBlockBytes];
    std::uint64_t p = size;
    while (true) {
        const std::uint64_t length = std::min(p, PreloadBlockBytes);
        p -= length;
        if (file.ReadAt(p, block, std::size_t(length)) < length)
            throw EOrvelleError(QStringLiteral("Stream read error"));
        const qsizetype at = breaks.Take(QByteArrayView(block, qsizetype(length)));
        if (at >= 0) {
            const std::uint64_t found = p + std::uint64_t(at);
            if (found >= windowStart) return found;
            break;
        }
        if (p <= windowStart) {
            if (windowStart == 0) return 0; // fewer breaks: the whole file
            break;
        }
    }

    // The tail is longer than a single read may be: keep its last bytes, from a line start.
    const std::uint64_t length = size - windowStart;
    QByteArray window(qsizetype(length), Qt::Uninitialized);
    if (file.ReadAt(windowStart, window.data(), std::size_t(length)) < length)
        throw EOrvelleError(QStringLiteral("Stream read error"));
    // The break that ends the file ends the last line and starts none: a last line longer
    // than the window shows its last bytes.
    const char* const begin = window.constData();
    const char* const searchEnd = begin + LineBreaks::EndBeforeFinalPairedBreak(window);
    const char* const firstBreak = LineBreaks::FindBreak(begin, searchEnd);
    if (firstBreak == searchEnd) return windowStart + std::uint64_t(CodePage::CharStartAtOrAfter(window, 0));
    // Stepped over as a row break: unlike the count above, LF CR here leaves its CR.
    return windowStart + std::uint64_t(LineBreaks::SkipRowBreak(firstBreak, begin + window.size()) - begin);
}

std::uint64_t FindTailStartUtf16(TPlatformFile& file, std::uint64_t size, std::int32_t n,
                                 std::uint64_t maxBytes, bool bigEndian)
{
    static_assert(PreloadBlockBytes % 2 == 0);
    const std::uint64_t end = size & ~std::uint64_t(1);
    const std::uint64_t windowStart = end > maxBytes ? (end - maxBytes + 1) & ~std::uint64_t(1) : 0;
    // n lines start after the (n+1)-th break; going back, an LF met first takes the CR before it.
    std::int64_t wanted = std::int64_t(std::max<std::int32_t>(n, 0)) + 1;
    bool lfAfter = false;
    char block[PreloadBlockBytes];
    std::uint64_t p = end;
    while (p > windowStart) {
        const std::uint64_t length = std::min(p - windowStart, PreloadBlockBytes);
        p -= length;
        if (file.ReadAt(p, block, std::size_t(length)) < length)
            throw EOrvelleError(QStringLiteral("Stream read error"));
        for (auto i = qsizetype(length) - 2; i >= 0; i -= 2) {
            const auto first = static_cast<unsigned char>(block[i]);
            const auto second = static_cast<unsigned char>(block[i + 1]);
            const unsigned unit = bigEndian ? (first << 8 | second) : (second << 8 | first);
            const bool pairedCr = unit == '\r' && lfAfter;
            lfAfter = unit == '\n';
            if ((unit == '\n' || unit == '\r') && !pairedCr && --wanted == 0) return p + std::uint64_t(i) + 2;
        }
    }
    return windowStart;
}
