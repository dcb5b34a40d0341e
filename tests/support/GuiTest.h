// Helpers for GUI tests that run real pages in an Xvfb display.
#pragma once

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>

// Pumps the event loop until cond() holds or timeoutMs passes; returns cond().
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return cond();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Pumps the event loop for a while (lets queued calls and repaints happen).
inline void PumpFor(int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
