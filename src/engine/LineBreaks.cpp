#include "engine/LineBreaks.h"

#include <QtGlobal>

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
