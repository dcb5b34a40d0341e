// Starting a thread, with one place where a failure to start can be made to happen.
//
// std::thread's constructor throws std::system_error when the system refuses another thread
// (no memory for its stack, a process limit reached). Every run of the wizard starts its
// threads through StartThread, catches that error and ends the run cleanly; tests make starts
// fail with FailThreadStarts to walk those endings.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace thread_start_detail {
inline std::atomic<int> g_failuresLeft{0};
} // namespace thread_start_detail

// The next count calls of StartThread throw as a refused start does; 0 ends that.
inline void FailThreadStarts(int count)
{
    thread_start_detail::g_failuresLeft.store(count);
}

// std::thread(args...), which throws std::system_error when the thread cannot be started.
template <class... Args>
std::thread StartThread(Args&&... args)
{
    int left = thread_start_detail::g_failuresLeft.load();
    while (left > 0 &&
           !thread_start_detail::g_failuresLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    return std::thread(std::forward<Args>(args)...);
}
