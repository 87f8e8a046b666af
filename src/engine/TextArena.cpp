#include "engine/TextArena.h"

#include <algorithm>
#include <cstring>

TTextArena::TRef TTextArena::Append(QByteArrayView bytes)
{
    const auto length = std::uint32_t(bytes.size());
    if (FBlocks.empty() || FBlocks.back().Capacity - FBlocks.back().Used < length + 1) {
        // A line larger than a block gets a block of its own size.
        TBlock block;
        block.Capacity = std::max(BlockBytes, length + 1);
        block.Data = std::make_shared_for_overwrite<char[]>(block.Capacity);
        FAllocated += block.Capacity;
        FBlocks.push_back(std::move(block));
    }
    TBlock& block = FBlocks.back();
    TRef ref{FFirstBlock + std::uint32_t(FBlocks.size() - 1), block.Used, length};
    if (length > 0) std::memcpy(block.Data.get() + block.Used, bytes.data(), length);
    block.Data[block.Used + length] = '\n';
    block.Used += length + 1;
    return ref;
}

void TTextArena::Extend(TRef& ref, QByteArrayView more)
{
    const auto extra = std::uint32_t(more.size());
    if (extra == 0) return;
    TBlock& last = FBlocks.back();
    const bool atEnd = ref.Block == FFirstBlock + std::uint32_t(FBlocks.size() - 1) &&
                       ref.Offset + ref.Length + 1 == last.Used;
    if (atEnd && last.Capacity - last.Used >= extra) {
        // Over the old line feed: a filter worker may still read the text before it, never it.
        std::memcpy(last.Data.get() + ref.Offset + ref.Length, more.data(), extra);
        last.Used += extra;
        last.Data[last.Used - 1] = '\n';
        ref.Length += extra;
        return;
    }
    const std::uint32_t length = ref.Length + extra;
    TBlock block;
    block.Capacity = std::max(BlockBytes, length > BlockBytes / 2 ? 2 * length : length + 1);
    block.Data = std::make_unique_for_overwrite<char[]>(block.Capacity);
    if (ref.Length > 0) std::memcpy(block.Data.get(), View(ref).data(), ref.Length);
    std::memcpy(block.Data.get() + ref.Length, more.data(), extra);
    block.Data[length] = '\n';
    block.Used = length + 1;
    FAllocated += block.Capacity;
    FBlocks.push_back(std::move(block));
    ref = TRef{FFirstBlock + std::uint32_t(FBlocks.size() - 1), 0, length};
}

QByteArrayView TTextArena::View(const TRef& ref) const
{
    const std::uint32_t index = ref.Block - FFirstBlock;
    if (index >= FBlocks.size()) return {};
    const TBlock& block = FBlocks[index];
    return {block.Data.get() + ref.Offset, qsizetype(ref.Length)};
}

void TTextArena::ReleaseBefore(const TRef& firstLive)
{
    while (!FBlocks.empty() && std::int32_t(firstLive.Block - FFirstBlock) > 0) {
        FAllocated -= FBlocks.front().Capacity;
        FBlocks.pop_front();
        ++FFirstBlock;
    }
}

void TTextArena::Clear()
{
    FFirstBlock += std::uint32_t(FBlocks.size());
    FBlocks.clear();
    FAllocated = 0;
}

std::shared_ptr<const void> TTextArena::Retain() const
{
    auto held = std::make_shared<std::vector<std::shared_ptr<char[]>>>();
    held->reserve(FBlocks.size());
    for (const TBlock& block : FBlocks)
        held->push_back(block.Data);
    return held;
}
