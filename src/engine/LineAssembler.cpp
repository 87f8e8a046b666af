#include "engine/LineAssembler.h"

#include "engine/LineBreaks.h"
#include "support/CodePage.h"

#include <algorithm>

qsizetype TLineAssembler::OpenRow(const TLogBuffer& buffer) const
{
    // The row may have gone meanwhile (the buffer was cleared or trimmed to nothing).
    const qsizetype row = buffer.RowOfSeq(FOpenSeq);
    return row >= 0 && row == buffer.RowCount() - 1 ? row : -1;
}

void TLineAssembler::Close()
{
    FOpenSeq = TLogBuffer::NoSeq;
    FPendingCR = false;
}

TLineAssembler::TResult TLineAssembler::AddText(TLogBuffer& buffer, QByteArrayView chunk, qsizetype keep,
                                                const TArrivalClock& clock)
{
    TResult result;
    if (chunk.isEmpty()) return result;
    QByteArrayView body = chunk;
    if (FPendingCR && body.front() == '\n') body = body.sliced(1);
    FPendingCR = false;
    qsizetype open = OpenRow(buffer);
    FOpenSeq = TLogBuffer::NoSeq;

    // Lines that trimming to `keep` rows would delete at once. When the cut passes the
    // open row's continuation, that row is among them (`keep` new rows follow it), so it
    // simply stays as it was.
    if (keep > 0) {
        const qsizetype start = LineBreaks::LastRowsStart(body, keep);
        if (start > 0) {
            body = body.sliced(start);
            open = -1;
        }
    }

    // The clock is read every few lines: reading it costs as much as storing a short line,
    // and the lines between two readings are stored within microseconds of each other.
    constexpr qsizetype LinesPerReading = 64;
    TDateTime stamp = 0;
    qsizetype readingIn = 0;
    const auto append = [&](QByteArrayView text) {
        if (readingIn-- == 0) {
            stamp = clock.Now();
            readingIn = LinesPerReading - 1;
        }
        const qsizetype row = buffer.Append(text, stamp);
        if (result.FirstRow < 0) result.FirstRow = row;
        ++result.Lines;
    };
    LineBreaks::SplitRows(body, [&](QByteArrayView line) {
        // A line longer than a row fills rows of MaxRowBytes, cut between characters, so that
        // its rows read back to back give the line as it came.
        if (open >= 0) {
            const qsizetype room = std::max<qsizetype>(MaxRowBytes - buffer.AnsiText(open).size(), 0);
            const qsizetype take = line.size() <= room ? line.size() : CodePage::SafeCut(line, room);
            if (take > 0 || line.isEmpty()) {
                buffer.ExtendLast(line.first(take));
                if (result.FirstRow < 0) result.FirstRow = open;
                ++result.Lines;
                line = line.sliced(take);
            }
            open = -1;
            if (line.isEmpty()) return;
        }
        do {
            qsizetype take = line.size() <= MaxRowBytes ? line.size() : CodePage::SafeCut(line, MaxRowBytes);
            if (take <= 0) take = std::min(line.size(), MaxRowBytes);
            append(line.first(take));
            line = line.sliced(take);
        } while (!line.isEmpty());
    });

    const char last = chunk.back();
    FPendingCR = last == '\r';
    if (!LineBreaks::IsBreak(last) && buffer.RowCount() > 0 && !body.isEmpty())
        FOpenSeq = buffer.SeqOf(buffer.RowCount() - 1);
    return result;
}

TLineAssembler::TResult TLineAssembler::AddWarning(TLogBuffer& buffer, QByteArrayView text,
                                                   const TArrivalClock& clock)
{
    Close();
    TResult result;
    LineBreaks::SplitRows(text, [&](QByteArrayView line) {
        const qsizetype row = buffer.Append(line, clock.Now());
        if (result.FirstRow < 0) result.FirstRow = row;
        ++result.Lines;
    });
    return result;
}
