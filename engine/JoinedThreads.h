// Threads started for one piece of work and joined when the group goes out of scope, also when
// an exception leaves the scope: no thread outlives the data it works on.
#pragma once

#include <thread>
#include <utility>
#include <vector>

class JoinedThreads {
public:
    JoinedThreads() = default;
    ~JoinedThreads()
    {
        for (std::thread& thread : m_threads) thread.join();
    }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    template <class Function, class... Arguments>
    void Start(Function&& function, Arguments&&... arguments)
    {
        m_threads.emplace_back(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
    }

private:
    std::vector<std::thread> m_threads;
};
