/*
 * Keeps progress values in atomics that a worker writes and the UI thread reads, and folds reports
 * together so at most one bar update is queued until the UI thread takes the values.
 */
#include "wizard/GaugeProgress.h"

#include <wx/gauge.h>

#include <algorithm>

GaugeProgress::GaugeProgress(std::function<void()> requestUpdate)
    : m_requestUpdate(std::move(requestUpdate))
{
}

void GaugeProgress::SetRange(int minimum, int maximum)
{
    m_position = minimum;
    m_minimum = minimum;
    m_maximum = maximum;
    RequestUpdate();
}

void GaugeProgress::SetPos(int position)
{
    if (position == 0) return;
    m_position = position;
    RequestUpdate();
}

void GaugeProgress::SetBarRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    RequestUpdate();
}

void GaugeProgress::SetBarPos(int position)
{
    m_position = position;
    RequestUpdate();
}

GaugeProgress::State GaugeProgress::TakeForUpdate()
{
    // Cleared before reading, so a value stored after this point queues a new update.
    m_updatePending = false;
    return Current();
}

GaugeProgress::State GaugeProgress::Current() const
{
    State s;
    s.minimum = m_minimum;
    s.maximum = m_maximum;
    s.position = m_position;
    return s;
}

void GaugeProgress::ApplyTo(wxGauge& gauge)
{
    const State s = TakeForUpdate();
    // A range of 10 to 30 gives the gauge a range of 20, and position 25 shows as 15; an empty or
    // inverted range becomes 1, so the gauge never gets 0.
    const int range = std::max(1, s.maximum - s.minimum);
    gauge.SetRange(range);
    gauge.SetValue(std::clamp(s.position - s.minimum, 0, range));
}

void GaugeProgress::RequestUpdate()
{
    // exchange returns the earlier flag, so only the first report after TakeForUpdate calls
    // requestUpdate.
    if (!m_updatePending.exchange(true) && m_requestUpdate) m_requestUpdate();
}
