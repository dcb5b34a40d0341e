// The application state that passes between the wizard's pages and their workers.
//
// The running flag is read and cleared here only (IsProcessRunning, SetProcessRunning). A run
// that a page starts reaches it through the StopToken the page puts in the run's request
// (RunStopToken), which the salvage and the engine poll once per stretch of their loops: a
// plain atomic load, no lock and no call into the GUI. Everything else is written by one thread
// at a time (the UI thread before a worker starts, the worker while it runs).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/StopToken.h"
#include "recovery/RecoveryMode.h"

struct AppState {
    std::atomic<int> m_bProcessRunning{0};       // 1 while a recovery or save run works
    int m_nSelectionKind = 0;                    // 1: one document, 2: several documents
    RecoveryMode m_nRecoveryMode{};              // none chosen yet (0), Standard or Advanced
    std::wstring m_strSourceFile;                // path of the one chosen document
    std::vector<std::wstring> m_arrImageFiles;   // salvaged picture paths, in the order found

    int IsProcessRunning() const { return m_bProcessRunning.load(std::memory_order_relaxed); }
    void SetProcessRunning(int running) { m_bProcessRunning.store(running, std::memory_order_relaxed); }
};

// The one application state of the process, made on first use.
inline AppState& TheAppState()
{
    static AppState state;
    return state;
}

// Shorthands used by the pages.
inline int IsProcessRunning() { return TheAppState().IsProcessRunning(); }
inline void SetProcessRunning(int running) { TheAppState().SetProcessRunning(running); }

// The stop token of a run that a page starts: it reads the application's running flag, so the
// run ends once the flag is cleared (Stop, a new page) and clears it when it gives up.
inline StopToken RunStopToken() { return StopToken(TheAppState().m_bProcessRunning); }
