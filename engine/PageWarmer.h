// Fresh memory costs a page fault per 4 KiB the first time it is written, about as much as
// the work that fills it. A long list that grows in memory it has reserved can have a second
// thread map those pages in ahead of it, so that the thread that fills the list does not wait
// for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

class PageWarmer {
public:
    PageWarmer() = default;
    ~PageWarmer() { Stop(); }
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // Keeps the pages of [base, base + bytes) mapped in up to kAhead bytes past the filled
    // part (see Filled). Nothing is written to the memory, so the filling thread may write
    // anywhere in it meanwhile. Stops a warming already going on. Small areas are left alone.
    void Start(const void* base, std::size_t bytes);
    // How many bytes from the base the filling thread has written so far.
    void Filled(std::size_t bytes) { m_filled.store(bytes, std::memory_order_relaxed); }
    // Ends the warming thread (waits for it).
    void Stop();
    const void* Base() const { return m_base; }

    static constexpr std::size_t kAhead = std::size_t(8) << 20;

    // Maps in the whole pages of [base, base + bytes) at once, on this thread: one system call
    // in place of a fault per page for a list about to be filled that is too short for a
    // warming thread. Nothing is written; on a system that cannot, the pages come in as they
    // are written.
    static void MapIn(const void* base, std::size_t bytes);

private:
    void Run();

    const char* m_base = nullptr;
    std::size_t m_bytes = 0;
    std::atomic<std::size_t> m_filled{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
