// The running flag of the recovery tests' runs: every request they make carries TestStop(), so
// clearing the flag (as the user's Stop does) ends the run at its next poll.
#pragma once

#include <atomic>

#include "core/StopToken.h"

inline std::atomic<int>& TestRunFlag()
{
    static std::atomic<int> flag{0};
    return flag;
}

inline void SetRunning(int running) { TestRunFlag() = running; }
inline int IsRunning() { return TestRunFlag(); }
inline StopToken TestStop() { return StopToken(TestRunFlag()); }
