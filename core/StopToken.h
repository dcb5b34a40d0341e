// Whether a run may go on: a view of the running flag of whoever started the run (for the
// wizard's runs, the application's flag), which reads 0 once the run is to stop.
//
// The salvage, every engine pass and the save poll it once per iteration (the byte scans once
// per stretch), so a poll is one atomic load and a test: no lock, no call. The flag is shared,
// not copied: a token copied into a run sees a stop made on any thread that holds the flag.
#pragma once

#include <atomic>

class StopToken {
public:
    // The token of a run that nothing stops.
    StopToken() = default;
    // The token of a run that goes on while running reads nonzero. The flag outlives the run.
    explicit StopToken(std::atomic<int>& running) : m_running(&running) {}

    bool StopRequested() const
    {
        return m_running != nullptr && m_running->load(std::memory_order_relaxed) == 0;
    }

    // Stores 0 into the flag: the run stops at its next poll, and whoever shares the flag sees
    // it no longer running. Used by the owner of a run's thread that gives the run up, and by
    // a run that clears the flag when it ends. Nothing for a token without a flag.
    void RequestStop() const
    {
        if (m_running != nullptr) m_running->store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<int>* m_running = nullptr;
};
