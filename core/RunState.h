// Process-wide state shared by the wizard pages, their workers and the recovery library.
//
// The running flag is polled once per byte by the engine's scanning passes, so it is a plain
// atomic load: no lock, no call into the GUI. Everything else is written by one thread at a
// time (the UI thread before a worker starts, the worker while it runs).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/StopToken.h"

struct AppState {
    std::atomic<int> m_bProcessRunning{0};       // 1 while a recovery or save run works
    int m_nSelectionKind = 0;                    // 1: one document, 2: several documents
    int m_nRecoveryMode = 0;                     // 1: Standard, 2: Advanced
    std::wstring m_strSourceFile;                // path of the one chosen document
    std::vector<std::wstring> m_arrImageFiles;   // salvaged picture paths, in the order found

    int IsProcessRunning() const { return m_bProcessRunning.load(std::memory_order_relaxed); }
    void SetProcessRunning(int running) { m_bProcessRunning.store(running, std::memory_order_relaxed); }
};

// The one application state of the process, made on first use. Defined here so that the
// engine's per-item polls of the running flag stay a load and a test, with no call.
inline AppState& TheAppState()
{
    static AppState state;
    return state;
}

// Shorthands used by the salvage and the engine loops.
inline int IsProcessRunning() { return TheAppState().IsProcessRunning(); }
inline void SetProcessRunning(int running) { TheAppState().SetProcessRunning(running); }

// The stop token of a run that a page starts: it reads the application's running flag, so the
// run ends once the flag is cleared (Stop, a new page) and clears it when it gives up.
inline StopToken RunStopToken() { return StopToken(TheAppState().m_bProcessRunning); }
