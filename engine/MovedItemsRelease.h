// A list whose items are moved out front first (into the next list of a pass) can give its
// memory back as it goes, so that the two lists never take their full room at once. Moved items
// hold nothing, so their pages may read as zeros from then on; only whole pages are given back,
// in steps of 1 MiB at least.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

template <class Item>
class MovedItemsRelease {
public:
    explicit MovedItemsRelease(const Item* items) : m_itemsAt(reinterpret_cast<std::uintptr_t>(items))
    {
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        m_page = std::uintptr_t(pageSize > 0 ? pageSize : 4096);
        m_released = (m_itemsAt + m_page - 1) & ~(m_page - 1);
    }

    // The first `count` items have been moved out.
    void Moved(std::size_t count)
    {
        const std::uintptr_t done = (m_itemsAt + count * sizeof(Item)) & ~(m_page - 1);
        if (done < m_released + kStep) return;
        ::madvise(reinterpret_cast<void*>(m_released), std::size_t(done - m_released), MADV_DONTNEED);
        m_released = done;
    }

    static constexpr std::uintptr_t kStep = std::uintptr_t(1) << 20;

private:
    std::uintptr_t m_itemsAt;
    std::uintptr_t m_page;
    std::uintptr_t m_released;
};
