#pragma once

#include "engine/LogBuffer.h"

#include <cstdint>

// Where a view stood in a source's rows, kept while another source is shown: the row at the
// top and how far it was scrolled past, the current row and the start of a range selection.
struct TViewPlace
{
    std::uint64_t AnchorSeq = TLogBuffer::NoSeq;
    qint64 AnchorOffset = 0;
    std::uint64_t CurrentSeq = TLogBuffer::NoSeq;
    std::uint64_t RangeStartSeq = TLogBuffer::NoSeq;
};
