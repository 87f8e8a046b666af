#include "engine/TextArena.h"

#include <algorithm>
#include <cstring>

TTextArena::TRef TTextArena::Append(QByteArrayView bytes)
{
    const auto length = std::uint32_t(bytes.size());
    if (FBlocks.empty() || FBlocks.back().Capacity - FBlocks.back().Used < length) {
        // A line larger than a block gets a block of its own size.
        TBlock block;
        block.Capacity = std::max(BlockBytes, length);
        block.Data = std::make_shared_for_overwrite<char[]>(block.Capacity);
        FAllocated += block.Capacity;
        FBlocks.push_back(std::move(block));
    }
    TBlock& block = FBlocks.back();
    TRef ref{FFirstBlock + std::uint32_t(FBlocks.size() - 1), block.Used, length};
    if (length > 0) std::memcpy(block.Data.get() + block.Used, bytes.data(), length);
    block.Used += length;
    return ref;
}

QByteArrayView TTextArena::View(const TRef& ref) const
{
    if (ref.Length == 0) return {};
    const TBlock& block = FBlocks[ref.Block - FFirstBlock];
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
