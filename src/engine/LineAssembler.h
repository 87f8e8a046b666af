#pragma once

#include "engine/ArrivalClock.h"
#include "engine/LogBuffer.h"

#include <QByteArrayView>

#include <cstdint>

// Turns chunks of a followed file into rows. Chunks carry no framing, so this keeps what
// crosses their boundaries: a chunk that ends inside a line leaves the last row open and
// the next chunk's first line continues it; a chunk that ends in CR swallows the LF that
// may start the next one. A row is closed by its line break, by a warning, or by reaching
// MaxRowBytes: a longer line fills rows of MaxRowBytes, cut between characters, that read
// back to back give the line (a file that never breaks its lines still gives rows of
// bounded size).
class TLineAssembler final
{
public:
    // The arena sizes a growing row's block by it.
    static constexpr qsizetype MaxRowBytes = TTextArena::MaxTextBytes;

    struct TResult
    {
        qsizetype FirstRow = -1; // the first row appended or continued; -1 when none
        qsizetype Lines = 0;     // rows appended or continued
    };

    // Adds the lines of a chunk of file text. With `keep` above 0 (a bounded buffer), the
    // lines that trimming to `keep` rows would delete at once are never built.
    TResult AddText(TLogBuffer& buffer, QByteArrayView chunk, qsizetype keep, const TArrivalClock& clock);
    // Adds a text made by the program as rows of their own, never merged with file text.
    TResult AddWarning(TLogBuffer& buffer, QByteArrayView text, const TArrivalClock& clock);
    // The next chunk starts a new line (a new file, or text after a gap).
    void Close();

    // The open row, or -1 when the next chunk starts a new row.
    qsizetype OpenRow(const TLogBuffer& buffer) const;

private:
    std::uint64_t FOpenSeq = TLogBuffer::NoSeq;
    bool FPendingCR = false;
};
