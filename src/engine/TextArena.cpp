#include "engine/TextArena.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace {

#ifndef _WIN32
// A block from this size on is pages mapped for it alone: a text that grows in such a block
// grows in place (mremap moves the pages, not the bytes), so a long line is never copied
// whole, and the pages it had are not touched again.
constexpr std::uint32_t MappedBytes = 4u << 20;
constexpr std::uint32_t PageBytes = 4096;

struct TUnmap
{
    std::size_t Size = 0;
    bool Moved = false; // the pages went on to a grown block
    void operator()(char* data) const
    {
        if (!Moved) ::munmap(data, Size);
    }
};

std::shared_ptr<char[]> Map(std::uint32_t capacity)
{
    void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    // Large pages where the system gives them on request: a fault per 4 KiB page is what
    // taking a long line in costs most, on the window's thread, in a virtual machine.
    ::madvise(data, capacity, MADV_HUGEPAGE);
    return std::shared_ptr<char[]>(static_cast<char*>(data), TUnmap{capacity});
}
#endif

#ifndef _WIN32
// Whole pages for at least `needed` bytes, no more than `capacity` unless `needed` takes it
// there: a long text keeps within a quarter more than its bytes.
std::uint32_t MappedCapacity(std::uint32_t capacity, std::uint32_t needed)
{
    return std::max(capacity / PageBytes * PageBytes, (needed + PageBytes - 1) / PageBytes * PageBytes);
}
#endif

// Storage for a block of `capacity` bytes, `needed` of which are about to be written;
// a mapped block's capacity becomes a whole number of pages.
std::shared_ptr<char[]> NewBlockData(std::uint32_t& capacity, std::uint32_t needed)
{
#ifndef _WIN32
    if (capacity >= MappedBytes) {
        capacity = MappedCapacity(capacity, needed);
        return Map(capacity);
    }
#else
    (void)needed;
#endif
    return std::make_shared_for_overwrite<char[]>(capacity);
}

} // namespace

TTextArena::TRef TTextArena::Append(QByteArrayView bytes)
{
    const auto length = std::uint32_t(bytes.size());
    if (FBlocks.empty() || FBlocks.back().Capacity - FBlocks.back().Used < length + 1) {
        // A line larger than a block gets a block of its own size.
        TBlock block;
        block.Capacity = std::max(BlockBytes, length + 1);
        block.Data = NewBlockData(block.Capacity, length + 1);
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
    // A quarter to spare keeps a long line within 1.25 times its bytes; rows end at
    // MaxTextBytes, so a line that reaches it fills its block (to the page).
    std::uint64_t capacity = std::uint64_t(length) + std::max<std::uint32_t>(length / 4, 1);
    capacity = std::max<std::uint64_t>(std::min<std::uint64_t>(capacity, MaxTextBytes + 1), length + 1);
#ifndef _WIN32
    // The text is all its block holds and no reader retains the block: its pages grow.
    TUnmap* const unmap = atEnd && ref.Offset == 0 && last.Data.use_count() == 1
                              ? std::get_deleter<TUnmap>(last.Data)
                              : nullptr;
    if (unmap != nullptr) {
        const std::uint32_t grown = MappedCapacity(std::uint32_t(capacity), length + 1);
        void* const data = ::mremap(last.Data.get(), unmap->Size, grown, MREMAP_MAYMOVE);
        if (data != MAP_FAILED) {
            unmap->Moved = true;
            last.Data = std::shared_ptr<char[]>(static_cast<char*>(data), TUnmap{grown});
            FAllocated += grown - last.Capacity;
            last.Capacity = grown;
            std::memcpy(last.Data.get() + ref.Length, more.data(), extra);
            last.Data[length] = '\n';
            last.Used = length + 1;
            ref.Length = length;
            return;
        }
    }
#endif
    TBlock block;
    block.Capacity = std::max(BlockBytes, std::uint32_t(capacity));
    block.Data = NewBlockData(block.Capacity, length + 1);
    if (ref.Length > 0) std::memcpy(block.Data.get(), View(ref).data(), ref.Length);
    std::memcpy(block.Data.get() + ref.Length, more.data(), extra);
    block.Data[length] = '\n';
    block.Used = length + 1;
    FAllocated += block.Capacity;
    if (ref.Offset == 0 && atEnd) {
        // The text was all its block held: only readers that retained it still need it.
        FAllocated -= last.Capacity;
        last = TBlock();
    }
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

TTextArena::TRef TTextArena::Borrow(const TTextArena& from, const TRef& ref)
{
    const std::shared_ptr<char[]>& data = from.FBlocks[ref.Block - from.FFirstBlock].Data;
    auto [at, added] = FBorrowed.try_emplace(data.get(), FFirstBlock + std::uint32_t(FBlocks.size()));
    if (added) {
        TBlock block;
        block.Data = data;
        FBlocks.push_back(std::move(block));
    }
    ++FBlocks[at->second - FFirstBlock].Used;
    ++FBorrowedLines;
    FAllocated += ref.Length + 1;
    return TRef{at->second, ref.Offset, ref.Length};
}

void TTextArena::Unborrow(const TRef& ref)
{
    TBlock& block = FBlocks[ref.Block - FFirstBlock];
    Q_ASSERT(block.Capacity == 0 && block.Used > 0 && FBorrowedLines > 0);
    --FBorrowedLines;
    FAllocated -= ref.Length + 1;
    if (--block.Used == 0) {
        // Gone at once, not when the blocks before it go: the lender may have let go of it.
        FBorrowed.erase(block.Data.get());
        block.Data.reset();
    }
    while (!FBlocks.empty() && FBlocks.front().Capacity == 0 && FBlocks.front().Used == 0) {
        FBlocks.pop_front();
        ++FFirstBlock;
    }
}

void TTextArena::Clear()
{
    FFirstBlock += std::uint32_t(FBlocks.size());
    FBlocks.clear();
    FBorrowed.clear();
    FBorrowedLines = 0;
    FAllocated = 0;
}

std::shared_ptr<const void> TTextArena::Retain() const
{
    auto held = std::make_shared<std::vector<std::shared_ptr<char[]>>>();
    held->reserve(FBlocks.size());
    for (const TBlock& block : FBlocks)
        if (block.Data) held->push_back(block.Data);
    return held;
}
