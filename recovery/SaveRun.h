// The save run: the repaired documents of one press of Save, written one after the other on a
// worker thread.
//
// The run reports through callbacks that it calls on its own thread; the save page turns each
// into a queued change of its controls. It polls the job's stop token between documents (and
// RebuildRun polls it between its steps), and when it ends it clears the running flag behind
// the token (StopToken::RequestStop) before it reports the end.
#pragma once

#include "core/ProgressSink.h"
#include "core/StopToken.h"
#include "recovery/RebuildRun.h"
#include "recovery/RecoveryMode.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct SaveJob {
    std::vector<std::wstring> documents;
    std::wstring destination;
    std::wstring workFolder;       // ending in '/'
    bool saveImages = true;
    RecoveryMode recoveryMode = RecoveryMode::Standard;
    SalvageLimits salvageLimits;   // lower bounds on each salvage's output, for tests
    StopToken stop;                // the run's; its flag reads 1 when the run starts
};

struct SaveReport {
    std::vector<RebuildResult> results;   // one per document handled, in order
    std::vector<std::wstring> failed;     // documents that could not be repaired
    std::vector<std::wstring> picturesOnly;   // of those, the ones whose pictures were saved
                                              // though none of their text could be kept
    std::vector<std::wstring> encryptedRepacked;   // saved: password-protected, repacked
                                                   // still encrypted
    std::vector<std::wstring> encryptedDamaged;    // failed: password-protected, damaged
    std::vector<std::wstring> noPackage;           // failed: the file holds no package
    std::vector<std::wstring> partsTooLarge;       // parts left out by the output bound
    std::vector<std::wstring> workFolderFull;      // parts left out for want of room
    bool stopped = false;                 // the user stopped the run
};

class SaveRun {
public:
    struct Events {
        // A document is taken in hand: its index from 0, the number of documents, its path.
        std::function<void(size_t, size_t, const std::wstring&)> documentStarted;
        // A step text of the writer, or the outcome text of a document.
        std::function<void(const std::wstring&)> status;
        // The last call: the run is over and the job's running flag is 0.
        std::function<void(const SaveReport&)> finished;
    };

    SaveRun() = default;
    ~SaveRun();   // stops and joins a run that is still going
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;

    // Starts a run; false when one is still going, or when no thread could be started (then
    // the job's running flag is 0 again). The caller has set that flag to 1.
    bool Start(SaveJob job, ProgressSink* progress, Events events);

    // True from Start until the worker has returned from its last report.
    bool Active() const { return m_active.load(); }

    // Waits for the worker (it ends soon once a stop is requested).
    void Join();

private:
    void Work(SaveJob job, ProgressSink* progress, Events events);

    std::thread m_thread;
    std::atomic<bool> m_active{false};
    StopToken m_stop;   // the last run's, to stop it when this object goes
};
