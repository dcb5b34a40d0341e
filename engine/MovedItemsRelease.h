// A list whose items are moved out front first (into the next list of a pass) can give its
// memory back as it goes, so that the two lists never take their full room at once. Once given
// back, the pages of moved items read as zeros: that is sound only for items that a move leaves
// as all zero bytes in everything their destruction reads, which MovedOutHoldsNothing(item)
// tells for the item type (debug builds check every item before its page goes). Only whole
// pages are given back, in steps of 1 MiB at least.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

template <class Item>
class MovedItemsRelease {
public:
    explicit MovedItemsRelease(const Item* items) : m_items(items), m_itemsAt(reinterpret_cast<std::uintptr_t>(items))
    {
        static_assert(std::is_same<decltype(MovedOutHoldsNothing(*items)), bool>::value,
                      "the item type tells which of its items a page of zeros may replace");
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        m_page = std::uintptr_t(pageSize > 0 ? pageSize : 4096);
        m_released = (m_itemsAt + m_page - 1) & ~(m_page - 1);
    }

    // The first `count` items have been moved out.
    void Moved(std::size_t count)
    {
        const std::uintptr_t done = (m_itemsAt + count * sizeof(Item)) & ~(m_page - 1);
        if (done < m_released + kStep) return;
#ifndef NDEBUG
        // Every item with a byte in the pages about to go: all of them lie before `done`.
        for (std::size_t k = (m_released - m_itemsAt) / sizeof(Item); k < count && m_itemsAt + k * sizeof(Item) < done; ++k)
            assert(MovedOutHoldsNothing(m_items[k]));
#endif
        ::madvise(reinterpret_cast<void*>(m_released), std::size_t(done - m_released), MADV_DONTNEED);
        m_released = done;
    }

    static constexpr std::uintptr_t kStep = std::uintptr_t(1) << 20;

private:
    const Item* m_items;
    std::uintptr_t m_itemsAt;
    std::uintptr_t m_page;
    std::uintptr_t m_released;
};
