#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

// The rows of a buffer in fixed pages, appended at the back and deleted from the front, as
// std::deque does, but with pages that another thread may keep and read: a row never moves
// while it lives, and a page lives while anyone holds it (Pages). What such a reader may read
// is the part of a row the owner no longer writes (the line buffer's rows' text references).
template <class T> class TRowPages final
{
public:
    static constexpr std::size_t PageRows = 4096;
    using TPage = std::shared_ptr<T[]>;

    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }

    T& operator[](std::size_t i) { return At(FFront + i); }
    const T& operator[](std::size_t i) const { return const_cast<TRowPages*>(this)->At(FFront + i); }
    T& back() { return (*this)[FSize - 1]; }
    const T& front() const { return (*this)[0]; }

    void push_back(const T& row)
    {
        const std::size_t at = FFront + FSize;
        if (at / PageRows == FPages.size()) FPages.push_back(std::make_shared<T[]>(PageRows));
        At(at) = row;
        ++FSize;
    }

    // Deletes the first `count` rows; a page goes when its last row does.
    void erase_front(std::size_t count)
    {
        FFront += count;
        FSize -= count;
        while (FFront >= PageRows) {
            FPages.pop_front();
            FFront -= PageRows;
        }
        if (FSize == 0) clear();
    }

    void clear()
    {
        FPages.clear();
        FFront = 0;
        FSize = 0;
    }

    // Calls fn(row) for rows from..to-1, a page at a time.
    template <class Fn> void ForEach(std::size_t from, std::size_t to, Fn fn)
    {
        std::size_t at = FFront + from;
        const std::size_t end = FFront + to;
        while (at < end) {
            T* page = FPages[at / PageRows].get();
            const std::size_t stop = std::min(end, (at / PageRows + 1) * PageRows);
            for (; at < stop; ++at)
                fn(page[at % PageRows]);
        }
    }

    template <class Fn> void ForEach(std::size_t from, std::size_t to, Fn fn) const
    {
        const_cast<TRowPages*>(this)->ForEach(from, to, [&fn](const T& row) { fn(row); });
    }

    // Calls fn(first, last) for each run of rows from..to-1 that lies in one page.
    template <class Fn> void ForEachSpan(std::size_t from, std::size_t to, Fn fn)
    {
        std::size_t at = FFront + from;
        const std::size_t end = FFront + to;
        while (at < end) {
            T* page = FPages[at / PageRows].get();
            const std::size_t stop = std::min(end, (at / PageRows + 1) * PageRows);
            fn(page + at % PageRows, page + (stop - 1) % PageRows + 1);
            at = stop;
        }
    }

    // Where row 0 lies in the first page: rows i and j share a page when (Front() + i) and
    // (Front() + j) divided by PageRows agree.
    std::size_t Front() const { return FFront; }
    std::size_t PageCount() const { return FPages.size(); }
    // Puts another page in place of a whole page; rows keep their places.
    void ReplacePage(std::size_t index, TPage page) { FPages[index] = std::move(page); }
    const TPage& Page(std::size_t index) const { return FPages[index]; }

    // The pages that hold rows from..to-1, and where `from` lies in the first of them.
    void Pages(std::size_t from, std::size_t to, std::vector<std::shared_ptr<const T[]>>& pages,
               std::size_t& offset) const
    {
        offset = (FFront + from) % PageRows;
        if (from >= to) return;
        for (std::size_t page = (FFront + from) / PageRows; page <= (FFront + to - 1) / PageRows; ++page)
            pages.push_back(FPages[page]);
    }

private:
    T& At(std::size_t at) { return FPages[at / PageRows][at % PageRows]; }

    std::deque<TPage> FPages;
    std::size_t FFront = 0; // index of the first row in the first page
    std::size_t FSize = 0;
};
