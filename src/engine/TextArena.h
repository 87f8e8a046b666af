#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

// Storage for the bytes of buffered lines. Lines are only ever appended at the end and
// released from the front (trimming) or all at once, so the text lives in large blocks
// that are freed as soon as their last line is gone: no allocation per line, and memory
// close to the bytes themselves.
//
// Each line's bytes are followed by a line feed that is not part of its text, so lines
// appended one after another in a block read as one stretch of text, as in the file: the
// filter searches such a stretch at once instead of line by line. A line that grows past
// its block's room moves, which ends the stretch before it.
//
// A line that grows piece by piece costs at most a quarter more than its bytes: it moves
// into a block a quarter larger than it, never larger than MaxTextBytes, and the block it
// leaves is freed when it held that line alone. On Linux a block of a few MiB or more has
// pages of its own, and a line that is all it holds grows there in place (mremap) unless a
// reader retains it, so a long line is not copied whole again and again.
//
// An arena may instead borrow its texts from other arenas (a view that merges several
// buffers): a borrowed text shares the lender's block, which then lives while either arena
// has a line in it. Borrowed lines come in any order of blocks, so such an arena counts its
// lines per block (Unborrow) instead of releasing by the first live line.
class TTextArena final
{
public:
    struct TRef
    {
        std::uint32_t Block = 0; // sequence number of the block, counted since the arena was created
        std::uint32_t Offset = 0;
        std::uint32_t Length = 0;
    };

    static constexpr std::uint32_t BlockBytes = 256 * 1024;
    // The longest text: the line assembler cuts rows there, and growth never reserves more.
    static constexpr std::uint32_t MaxTextBytes = 64u << 20;

    TRef Append(QByteArrayView bytes);
    // Adds bytes at the end of the text of `ref`, which must be the latest appended. In
    // place when its block has room; else the text moves to a block with room to grow by a
    // quarter (so a line that arrives in many pieces still costs linear time), or its own
    // pages grow by as much. `ref` may then point elsewhere.
    void Extend(TRef& ref, QByteArrayView more);
    // Points into its block also for an empty text, so that the views of neighbouring
    // lines tell whether they lie back to back.
    QByteArrayView View(const TRef& ref) const;
    // The bytes of a live block, by its sequence number: for views of many texts at once.
    const char* BlockData(std::uint32_t block) const { return FBlocks[block - FFirstBlock].Data.get(); }
    // The data of every live block, the first being block `first`: with Retain, for views of
    // texts on another thread.
    void BlockBases(std::vector<const char*>& bases, std::uint32_t& first) const
    {
        first = FFirstBlock;
        bases.reserve(FBlocks.size());
        for (const TBlock& block : FBlocks)
            bases.push_back(block.Data.get());
    }
    // Frees every block before the one that holds `firstLive`. Not for a borrowing arena.
    void ReleaseBefore(const TRef& firstLive);

    // The text of `from`'s `ref`, shared: no byte is copied. Its ref in this arena reads the
    // same bytes; a text that grows later in `from` is borrowed again (and the old one let go).
    TRef Borrow(const TTextArena& from, const TRef& ref);
    // Lets go of one borrowed text; a block goes with its last borrowed text.
    void Unborrow(const TRef& ref);
    bool Borrows() const { return !FBorrowed.empty() || FBorrowedLines > 0; }
    void Clear();
    // The bytes of the blocks it owns; for a borrowing arena, of the texts it borrows (and
    // their line feeds), so that a merged view is bounded by what it shows.
    std::uint64_t AllocatedBytes() const { return FAllocated; }
    // Keeps the bytes of every current block alive for as long as the handle lives, also
    // after ReleaseBefore or Clear: views taken before may still be read on another thread.
    std::shared_ptr<const void> Retain() const;

private:
    struct TBlock
    {
        std::shared_ptr<char[]> Data; // null once a growing text left it empty
        std::uint32_t Capacity = 0;   // 0 for a borrowed block: nothing is appended to it
        std::uint32_t Used = 0;       // for a borrowed block, the lines that borrow it
    };

    std::deque<TBlock> FBlocks;
    // Borrowed blocks by their lender's data, while a line borrows them.
    std::unordered_map<const char*, std::uint32_t> FBorrowed;
    std::uint64_t FBorrowedLines = 0;
    std::uint32_t FFirstBlock = 0; // sequence number of FBlocks.front()
    std::uint64_t FAllocated = 0;
};
