/*
 * Runs a PreviewRun on a worker thread and forwards its observer calls to the Events callbacks.
 * Start sets m_active before the worker begins, and the worker clears it only after its finished
 * callback. The destructor requests a stop only while a run is active, then joins the thread.
 */
#include "recovery/PreviewRunner.h"

#include "core/ThreadStart.h"

namespace {

// Forwards what the run does to the runner's events.
class EventObserver : public RunObserver {
public:
    EventObserver(ProgressSink* progress, const PreviewRunner::Events& events)
        : m_progress(progress), m_events(events)
    {
    }
    void StepStarted(RunStep step) override
    {
        if (m_events.stepStarted) m_events.stepStarted(step);
    }
    void PicturesFound(const std::vector<std::wstring>& pictures) override
    {
        if (m_events.picturesFound) m_events.picturesFound(pictures);
    }
    ProgressSink* Progress() override { return m_progress; }

private:
    ProgressSink* m_progress;
    // Refers to Work's own copy of the events, which outlives the observer.
    const PreviewRunner::Events& m_events;
};

} // namespace

PreviewRunner::~PreviewRunner()
{
    if (m_thread.joinable()) {
        if (m_active) m_stop.RequestStop();
        m_thread.join();
    }
}

bool PreviewRunner::Start(PreviewRequest request, ProgressSink* progress, Events events)
{
    if (m_active) return false;
    // Joins a worker that has already ended; assigning over a joinable std::thread would terminate
    // the program.
    if (m_thread.joinable()) m_thread.join();
    m_active = true;
    // A copy is kept so the destructor can stop this run.
    m_stop = request.stop;
    try {
        m_thread = StartThread(&PreviewRunner::Work, this, std::move(request), progress, std::move(events));
    } catch (const std::system_error&) {
        // No worker: the run ends here, before it began.
        m_active = false;
        m_stop.RequestStop();
        return false;
    }
    return true;
}

void PreviewRunner::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

void PreviewRunner::Work(PreviewRequest request, ProgressSink* progress, Events events)
{
    EventObserver observer(progress, events);
    const PreviewOutcome outcome = PreviewRun().Run(request, observer);
    if (events.finished) events.finished(outcome);
    // Cleared last, so Active stays true through the final report.
    m_active = false;
}
