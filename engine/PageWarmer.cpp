#include "engine/PageWarmer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void PageWarmer::Start(const void* base, std::size_t bytes)
{
    Stop();
    if (!base || bytes < 2 * kAhead) return;
    m_base = static_cast<const char*>(base);
    m_bytes = bytes;
    m_filled.store(0, std::memory_order_relaxed);
    m_stop.store(false, std::memory_order_relaxed);
    try {
        m_thread = std::thread(&PageWarmer::Run, this);
    } catch (...) {
        m_base = nullptr;  // no thread: the pages come in as they are written
    }
}

void PageWarmer::Stop()
{
    if (m_thread.joinable()) {
        m_stop.store(true, std::memory_order_relaxed);
        m_thread.join();
    }
    m_base = nullptr;
    m_bytes = 0;
}

namespace {

std::uintptr_t PageSize()
{
    static const std::uintptr_t size = std::uintptr_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    return size;
}

}  // namespace

void PageWarmer::MapIn(const void* base, std::size_t bytes)
{
    const std::uintptr_t page = PageSize();
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(base);
    // Whole pages only, as in Run.
    const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t to = (begin + bytes) & ~(page - 1);
    if (base && to > from) ::madvise(reinterpret_cast<void*>(from), std::size_t(to - from), MADV_POPULATE_WRITE);
}

void PageWarmer::Run()
{
    const std::uintptr_t page = PageSize();
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(m_base);
    const std::uintptr_t end = begin + m_bytes;
    // Whole pages only: the partial pages at either end belong to neighbouring allocations.
    std::uintptr_t warm = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = end & ~(page - 1);
    constexpr std::uintptr_t kStep = std::uintptr_t(1) << 20;
    while (!m_stop.load(std::memory_order_relaxed) && warm < last) {
        const std::uintptr_t target = begin + m_filled.load(std::memory_order_relaxed) + kAhead;
        if (warm >= target) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        std::uintptr_t upTo = warm + kStep < last ? warm + kStep : last;
        // The system maps the pages in without touching their bytes; one that cannot (an old
        // system) ends the warming, and the pages come in as they are written.
        if (::madvise(reinterpret_cast<void*>(warm), std::size_t(upTo - warm), MADV_POPULATE_WRITE) != 0) return;
        warm = upTo;
    }
}
