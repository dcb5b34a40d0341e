// The preview run on a worker thread of its own, for the wizard's preview page.
//
//   PreviewRunner runner;
//   running = 1;   // the flag behind the request's stop token
//   runner.Start({source, workFolder, mode, StopToken(running)}, &progress, events);
//
// The runner calls its events on the worker thread, in the run's order: each step as it
// starts, the pictures found (the run goes on once that call returns), and last the outcome.
// Progress goes to the sink given to Start. The caller sets the running flag behind the
// request's stop token to 1 before Start and clears it once it has shown the outcome: the flag
// still reads 1 when the outcome is reported, unless the user stopped the run. Stop clears it
// meanwhile, and the run ends at its next poll.
#pragma once

#include "core/ProgressSink.h"
#include "recovery/PreviewRun.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class PreviewRunner {
public:
    struct Events {
        std::function<void(RunStep)> stepStarted;
        std::function<void(const std::vector<std::wstring>&)> picturesFound;
        // The last call of a run.
        std::function<void(const PreviewOutcome&)> finished;
    };

    PreviewRunner() = default;
    ~PreviewRunner();   // stops and joins a run that is still going
    PreviewRunner(const PreviewRunner&) = delete;
    PreviewRunner& operator=(const PreviewRunner&) = delete;

    // Starts a run; false when one is still going, or when no thread could be started (then
    // the request's running flag is 0 again and no event is called).
    bool Start(PreviewRequest request, ProgressSink* progress, Events events);

    // True from Start until the worker has returned from its last report.
    bool Active() const { return m_active.load(); }

    // Waits for the worker (it ends soon once a stop is requested).
    void Join();

private:
    void Work(PreviewRequest request, ProgressSink* progress, Events events);

    std::thread m_thread;
    std::atomic<bool> m_active{false};
    StopToken m_stop;   // the last run's, to stop it when this object goes
};
