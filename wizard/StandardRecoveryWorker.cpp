#include "wizard/StandardRecoveryWorker.h"

#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "recovery/PreviewRun.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryNotices.h"
#include "wizard/WorkFolder.h"

#include <string>

namespace {

const wchar_t kNoData[] =
    L"No data has been found to recover,select Advanced mode to recover data.";
const wchar_t kEngineAborted[] =
    L"Repair process aborted, please again start recovery to recover the data.";
const wchar_t kUnpackAborted[] =
    L"Repairing process aborted, please again start recovery process to recover data.";
const wchar_t kStatusAborted[] = L"Repairing process aborted.";
const wchar_t kStatusDone[] = L"Repairing process completed successfully.";
const wchar_t kStopped[] =
    L"Repairing process stopped, please again start recovery to recover the data.";
const int kPageLoadWaitMs = 10000;

// Turns the preview run's steps into the page's look: status texts, the bar, the thumbnails.
class StandardPageObserver : public RunObserver {
public:
    explicit StandardPageObserver(COmbrevantFilePreviewDlg* page) : m_page(page) {}

    void StepStarted(RunStep step) override
    {
        if (step == RunStep::PicturesStarting) {
            m_page->ShowProgressBar(true);
            TheAppState().m_arrImageFiles.clear();
        }
        m_page->SetStatusText(StepText(step));
        if (step == RunStep::PicturesDone) m_page->Progress().SetBarPos(100);
    }

    void PicturesFound(const std::vector<std::wstring>& pictures) override
    {
        // Every salvaged picture is listed, also after Stop: listing only queues its path (the
        // list makes the thumbnail when the item comes into view). The application's list
        // holds the pictures the page lists.
        std::vector<std::wstring>& listed = TheAppState().m_arrImageFiles;
        listed.clear();
        if (pictures.empty()) return;
        GaugeProgress& progress = m_page->Progress();
        progress.SetBarPos(0);
        progress.SetBarRange(0, 100);
        for (size_t i = 0; i < pictures.size(); ++i) {
            listed.push_back(pictures[i]);
            m_page->AddThumbnail(pictures[i]);
            progress.SetBarPos(static_cast<int>(i));
        }
    }

    ProgressSink* Progress() override { return &m_page->Progress(); }

private:
    COmbrevantFilePreviewDlg* m_page;
};

class StandardRun {
public:
    explicit StandardRun(COmbrevantFilePreviewDlg* page) : m_page(page) {}

    int Run()
    {
        std::wstring source;
        if (!m_page->BeginRecovery(source)) return 0;
        CleanWorkFolder();
        const std::wstring workFolder = GetWorkFolder();
        // Without a private work folder there is nowhere safe to salvage into.
        if (workFolder.empty()) return UnpackFailureEnding();

        std::wstring waitPage;
        if (ExtractWaitPage(waitPage) == 1 && PathExists(waitPage)) m_page->ShowInBrowser(waitPage);

        StandardPageObserver observer(m_page);
        const PreviewOutcome outcome = PreviewRun().Run({source, workFolder, 1}, observer);
        if (!outcome.salvageFolder.empty()) TheAppState().m_strUnpackFolder = outcome.salvageFolder;
        // Too little memory, a bound or a full work folder: said beside the usual ending, or in
        // place of the no-data advice, which would mislead.
        const std::wstring causeNotice = RunCauseNoticeFor(outcome);
        if (!causeNotice.empty() && outcome.ending != PreviewEnding::NoData) m_page->NoticeFromWorker(causeNotice);
        switch (outcome.ending) {
        case PreviewEnding::Success:
            m_page->ShowInBrowser(outcome.page);
            // "completed" only once the page is on screen; a load that never ends does not
            // hold the run for long.
            m_page->WaitUntilShown(kPageLoadWaitMs);
            return SuccessEnding();
        case PreviewEnding::EngineAbort:
            if (const wchar_t* why = RecoveryNoticeFor(outcome)) return NoDataEnding(why);
            return EngineAbortEnding();
        case PreviewEnding::NoData:
            if (!outcome.picturesListed) TheAppState().m_arrImageFiles.clear();
            if (!RecoveryNoticeFor(outcome) && !causeNotice.empty()) return NoDataEnding(causeNotice.c_str());
            return NoDataEnding(RecoveryNoticeFor(outcome));
        case PreviewEnding::Stopped:
            return StoppedEnding();
        case PreviewEnding::UnpackFailure:
            break;
        }
        return UnpackFailureEnding();
    }

private:
    // Shows text as the one-line message page, when it could be written.
    void ShowMessagePage(const wchar_t* text)
    {
        const std::wstring path = WriteMessagePage(text);
        if (PathExists(path)) m_page->ShowInBrowser(path);
    }

    int SuccessEnding()
    {
        m_page->ShowProgressBar(false);
        m_page->ShowRunButtons(false);
        m_page->SetStatusText(kStatusDone);
        m_page->ClearRunningFlagAfterLook();
        m_page->m_bRepairDone = 1;
        return 1;
    }

    // The pictures salvaged before the stop stay listed; no page of text is shown.
    int StoppedEnding()
    {
        ShowMessagePage(kStopped);
        m_page->ShowRunButtons(false);
        m_page->ShowProgressBar(false);
        m_page->SetStatusText(kStoppedStatus);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int EngineAbortEnding()
    {
        ShowMessagePage(kEngineAborted);
        m_page->ShowRunButtons(false);
        m_page->ShowProgressBar(false);
        m_page->SetStatusText(kStatusAborted);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    // why: a notice that explains the ending better than the usual advice (an encrypted
    // document, a file that is no package); shown whether pictures were found or not.
    int NoDataEnding(const wchar_t* why = nullptr)
    {
        if (why)
            m_page->NoticeFromWorker(why);
        else if (TheAppState().m_arrImageFiles.empty())
            m_page->NoticeFromWorker(kNoData);
        ShowMessagePage(why ? why : kNoData);
        m_page->ShowRunButtons(false);
        m_page->Progress().SetBarPos(0);
        m_page->ShowProgressBar(false);
        m_page->ShowStatus(false);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int UnpackFailureEnding()
    {
        m_page->SetStatusText(kStatusAborted);
        ShowMessagePage(kUnpackAborted);
        m_page->ShowRunButtons(false);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    COmbrevantFilePreviewDlg* m_page;
};

} // namespace

int StandardRecoveryThreadProc(COmbrevantFilePreviewDlg* page)
{
    StandardRun run(page);
    return run.Run();
}
