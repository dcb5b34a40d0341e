// What the recovery tests share: the running flag of their runs, and the recovery modes by name.
#pragma once

#include <atomic>
#include <ostream>

#include "core/StopToken.h"
#include "recovery/RecoveryMode.h"

// Every request the tests make carries TestStop(), so clearing the flag (as the user's Stop
// does) ends the run at its next poll.
inline std::atomic<int>& TestRunFlag()
{
    static std::atomic<int> flag{0};
    return flag;
}

inline void SetRunning(int running) { TestRunFlag() = running; }
inline int IsRunning() { return TestRunFlag(); }
inline StopToken TestStop() { return StopToken(TestRunFlag()); }

constexpr RecoveryMode kBothModes[] = {RecoveryMode::Standard, RecoveryMode::Advanced};

inline const char* ModeName(RecoveryMode mode)
{
    return mode == RecoveryMode::Advanced ? "Advanced" : "Standard";
}

inline std::ostream& operator<<(std::ostream& out, RecoveryMode mode) { return out << ModeName(mode); }
