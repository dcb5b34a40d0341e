// The progress model of a gauge that a worker thread feeds. Each report only stores the value
// and, when no update is pending, asks for one update of the bar on the UI thread, so a report
// never waits for the UI thread; the bar then shows the latest values.
#pragma once

#include "core/ProgressSink.h"

#include <atomic>
#include <functional>

class wxGauge;

class GaugeProgress : public ProgressSink {
public:
    struct State {
        int minimum = 0;
        int maximum = 100;
        int position = 0;
    };

    // requestUpdate queues the bar's update on the UI thread; it is called at most once per
    // pending update.
    explicit GaugeProgress(std::function<void()> requestUpdate);

    // As a progress report: a range moves the position back to the minimum first; a position
    // of 0 leaves the bar where it is.
    void SetRange(int minimum, int maximum) override;
    void SetPos(int position) override;

    // As a direct change of the bar by a worker: the range keeps the position, any position
    // is taken.
    void SetBarRange(int minimum, int maximum);
    void SetBarPos(int position);

    // The UI thread's update: takes the latest values and lets the next report queue again.
    State TakeForUpdate();
    State Current() const;

    // The UI thread's update applied to gauge: the range counted from the minimum (at least
    // 1) and the position clamped into it.
    void ApplyTo(wxGauge& gauge);

private:
    void RequestUpdate();

    std::function<void()> m_requestUpdate;
    std::atomic<int> m_minimum{0};
    std::atomic<int> m_maximum{100};
    std::atomic<int> m_position{0};
    std::atomic<bool> m_updatePending{false};
};
