// Large arrays of the engine (the item lists) are touched once from end to end: asking the
// system to back them with 2 MiB pages saves a page fault per 4 KiB of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

// Advice only: nothing changes when the system does not take it. Only the whole 2 MiB stretches
// inside [data, data + bytes) are advised; small arrays are left alone.
inline void AdviseLargePages(const void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    if (!data || bytes < 2 * kLarge) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), std::size_t(end - begin), MADV_HUGEPAGE);
}
