/*
 * Runs one save job on a worker thread. Start refuses while a run is going, keeps the job's stop
 * token and starts Work. Work repairs each document in turn through RebuildRun, sorts each result
 * into the report's lists and sends its outcome text. SaveObserver passes the rebuild's step texts
 * to the status callback and hands it the progress sink. Every run that started requests its stop
 * token before calling finished, so the running flag reads 0 by then.
 */
#include "recovery/SaveRun.h"

#include "core/ThreadStart.h"

namespace {

// Forwards the rebuild's step texts and progress to the save run's listeners.
class SaveObserver : public RunObserver {
public:
    // Only a reference to the status callback is kept, so the observer must not outlive the Events
    // it was built from; Work builds one per document on its own stack.
    SaveObserver(ProgressSink* progress, const std::function<void(const std::wstring&)>& status)
        : m_progress(progress), m_status(status)
    {
    }
    void StepStarted(RunStep step) override
    {
        if (m_status) m_status(StepText(step));
    }
    ProgressSink* Progress() override { return m_progress; }

private:
    ProgressSink* m_progress;
    const std::function<void(const std::wstring&)>& m_status;
};

// The status line after one document: what became of it.
const wchar_t* OutcomeText(const RebuildResult& result, bool picturesOnly)
{
    // A saved document's text depends only on whether it was encrypted. For any other outcome the
    // first flag that holds wins: encryptedDamaged, then noPackage, then picturesOnly, with
    // aborted as the fallback. For example, a failed, unencrypted document that has a package and
    // whose pictures alone were saved shows kSavePicturesOnly.
    if (result.outcome == RebuildOutcome::Saved)
        return result.encrypted ? kSaveRepackedEncrypted : kSaveCompletedOne;
    if (result.encryptedDamaged) return kSaveEncryptedDamaged;
    if (result.noPackage) return kSaveNoPackage;
    return picturesOnly ? kSavePicturesOnly : kSaveAborted;
}

} // namespace

SaveRun::~SaveRun()
{
    // Only a started, unjoined thread is stopped; the stop request makes Work and RebuildRun end
    // at their next poll, so the join does not wait for the whole job.
    if (m_thread.joinable()) {
        m_stop.RequestStop();
        m_thread.join();
    }
}

bool SaveRun::Start(SaveJob job, ProgressSink* progress, Events events)
{
    // m_active stays true until Work's very last line, so a Start made while the worker is still
    // reporting is refused and the thread is not replaced.
    if (m_active) return false;
    // A worker that has finished is still joinable; assigning a new thread to a joinable
    // std::thread terminates the program, so it is joined first.
    if (m_thread.joinable()) m_thread.join();
    m_active = true;
    m_stop = job.stop;
    try {
        m_thread = StartThread(&SaveRun::Work, this, std::move(job), progress, std::move(events));
    } catch (const std::system_error&) {
        // No worker: the run ends here, before it began.
        m_active = false;
        // Clears the running flag that the caller set to 1, so nothing waits on a run that never
        // began.
        m_stop.RequestStop();
        return false;
    }
    return true;
}

void SaveRun::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

void SaveRun::Work(SaveJob job, ProgressSink* progress, Events events)
{
    SaveReport report;
    const size_t count = job.documents.size();
    for (size_t i = 0; i < count; ++i) {
        // Polled only between documents; a stop during a document is seen inside RebuildRun and
        // comes back as a Stopped outcome.
        if (job.stop.StopRequested()) {
            report.stopped = true;
            break;
        }
        const std::wstring& document = job.documents[i];
        if (events.documentStarted) events.documentStarted(i, count, document);

        RebuildRequest request;
        request.source = document;
        request.destination = job.destination;
        request.workFolder = job.workFolder;
        request.saveImages = job.saveImages;
        request.recoveryMode = job.recoveryMode;
        request.salvageLimits = job.salvageLimits;
        request.stop = job.stop;
        SaveObserver observer(progress, events.status);
        RebuildResult result = RebuildRun().Run(request, observer);

        // A stopped document is still added to results, but to none of the per-kind lists, and no
        // outcome text is sent for it.
        if (result.outcome == RebuildOutcome::Stopped) {
            report.stopped = true;
            report.results.push_back(result);
            break;
        }
        // Needs both a Failed outcome and the result's own test, so a saved document never lands
        // in picturesOnly.
        const bool picturesOnly = result.outcome == RebuildOutcome::Failed && result.PicturesOnly();
        if (result.outcome == RebuildOutcome::Failed) report.failed.push_back(document);
        if (picturesOnly) report.picturesOnly.push_back(document);
        if (result.encrypted && result.outcome == RebuildOutcome::Saved)
            report.encryptedRepacked.push_back(document);
        if (result.encryptedDamaged) report.encryptedDamaged.push_back(document);
        if (result.noPackage) report.noPackage.push_back(document);
        // The salvage-cut lists do not depend on the outcome, so a saved document can also appear
        // under partsTooLarge or workFolderFull.
        if (result.salvageCut == RunCause::OutputLimit) report.partsTooLarge.push_back(document);
        if (result.salvageCut == RunCause::WorkFolderFull) report.workFolderFull.push_back(document);
        if (events.status) events.status(OutcomeText(result, picturesOnly));
        report.results.push_back(std::move(result));
    }
    // When stopped, the aborted text follows the last outcome text, whether the stop was seen
    // between documents or came back from the rebuild.
    if (report.stopped && events.status) events.status(kSaveAborted);
    // Cleared before finished so listeners see the flag at 0. m_active is cleared last, so
    // Active() stays true until every report has returned.
    job.stop.RequestStop();   // the run is over
    if (events.finished) events.finished(report);
    m_active = false;
}
