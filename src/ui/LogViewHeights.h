#pragma once

#include "engine/LogBuffer.h"

#include <algorithm>
#include <cstdint>
#include <deque>

// The heights of a buffer's rows with word wrap on, as one view measured them at its width
// and font. They are the view's, not the rows': two views of one buffer may differ.
//
// A height is first an estimate (from the row's length) and becomes a measure when the row
// comes into sight. One height of two bytes a row, kept beside the buffer's rows: it drops
// its front when the buffer trims its front, so it is found by sequence number. The view
// keeps it only while word wrap is on.
class TLogViewHeights final
{
public:
    // Not estimated yet.
    static constexpr std::uint16_t Unknown = 0;
    static constexpr int MaxHeight = 0x7FFF;

    static std::uint16_t Measured(int height) { return std::uint16_t(std::clamp(height, 1, MaxHeight)); }
    static std::uint16_t Estimated(int height) { return std::uint16_t(Measured(height) | EstimatedBit); }

    // Every row of the buffer unknown, as when the width, the font or the buffer changed.
    void Reset(const TLogBuffer& buffer);
    // Forgets every row and gives its memory back.
    void Release();
    // Drops the rows the buffer trimmed from its front and adds unknown ones for those it
    // appended since: the heights are then the buffer's rows', row for row.
    void Sync(const TLogBuffer& buffer);
    // After a change of the buffer: synchronises, and every row from `firstChangedSeq` on is
    // to be measured again (its text may have grown). What was measured there stays as its
    // estimate, so that rows whose text did not change (the filter showed or hid them) cost
    // nothing until they come into sight.
    void Follow(const TLogBuffer& buffer, std::uint64_t firstChangedSeq);

    // The height of a row of the buffer, with the estimate's mark; Unknown for a row not
    // held (not synchronised since it was appended).
    std::uint16_t At(std::uint64_t seq) const
    {
        return Holds(seq) ? FHeights[std::size_t(seq - FFirstSeq)] : Unknown;
    }
    // Sets a row's height (Measured or Estimated); nothing for a row not held.
    void Set(std::uint64_t seq, std::uint16_t height)
    {
        if (Holds(seq)) FHeights[std::size_t(seq - FFirstSeq)] = height;
    }
    static int HeightOf(std::uint16_t height) { return height & ~EstimatedBit; }
    static bool IsEstimate(std::uint16_t height) { return height == Unknown || (height & EstimatedBit) != 0; }

    qsizetype Count() const { return qsizetype(FHeights.size()); }

private:
    // A height carries this bit while it is an estimate.
    static constexpr std::uint16_t EstimatedBit = 0x8000;

    bool Holds(std::uint64_t seq) const { return seq >= FFirstSeq && seq - FFirstSeq < FHeights.size(); }

    std::deque<std::uint16_t> FHeights;
    std::uint64_t FFirstSeq = 0; // the sequence number of FHeights.front()
};
