#include "ui/LogViewHeights.h"

void TLogViewHeights::Reset(const TLogBuffer& buffer)
{
    FHeights.assign(std::size_t(buffer.RowCount()), Unknown);
    FFirstSeq = buffer.FirstSeq();
}

void TLogViewHeights::Release()
{
    std::deque<std::uint16_t>().swap(FHeights);
    FFirstSeq = 0;
}

void TLogViewHeights::Sync(const TLogBuffer& buffer)
{
    const std::uint64_t first = buffer.FirstSeq();
    if (first < FFirstSeq) {
        // Sequence numbers only grow in a buffer: these heights are another buffer's.
        Reset(buffer);
        return;
    }
    const std::uint64_t gone = std::min<std::uint64_t>(first - FFirstSeq, FHeights.size());
    FHeights.erase(FHeights.begin(), FHeights.begin() + std::ptrdiff_t(gone));
    FFirstSeq = first;
    // Rows appended since (after a clear, every row is): unknown until estimated.
    FHeights.resize(std::size_t(buffer.RowCount()), Unknown);
}

void TLogViewHeights::Follow(const TLogBuffer& buffer, std::uint64_t firstChangedSeq)
{
    Sync(buffer);
    if (firstChangedSeq == TLogBuffer::NoSeq) return;
    const std::uint64_t from = std::max(firstChangedSeq, FFirstSeq);
    if (from - FFirstSeq >= FHeights.size()) return;
    for (auto it = FHeights.begin() + std::ptrdiff_t(from - FFirstSeq); it != FHeights.end(); ++it)
        if (*it != Unknown) *it = std::uint16_t(*it | EstimatedBit);
}
