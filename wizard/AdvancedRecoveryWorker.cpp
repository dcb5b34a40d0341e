#include "wizard/AdvancedRecoveryWorker.h"

#include "core/RunState.h"
#include "recovery/PreviewRun.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryNotices.h"
#include "wizard/WorkFolder.h"

#include <string>
#include <vector>

namespace {

const wchar_t kDone[] = L"Repairing process completed successfully.";

// Turns the preview run's steps into the Advanced page's look: log lines and thumbnails.
class AdvancedPageObserver : public RunObserver {
public:
    explicit AdvancedPageObserver(COmbrevantFilePreviewDlg* page) : m_page(page) {}

    void StepStarted(RunStep step) override
    {
        if (step == RunStep::RecoveringImages) m_page->AppendLogLine(StepText(step));
    }

    void PicturesFound(const std::vector<std::wstring>& pictures) override
    {
        std::vector<std::wstring>& listed = TheAppState().m_arrImageFiles;
        listed.clear();
        if (pictures.empty()) return;
        const int total = static_cast<int>(pictures.size());
        GaugeProgress& progress = m_page->Progress();
        m_page->m_bRepairDone = 1;
        m_page->ShowProgressBar(true);
        progress.SetBarPos(0);
        progress.SetBarRange(0, total);
        // Every salvaged picture is listed, also after Stop: listing only queues its path (the
        // list makes the thumbnail when the item comes into view).
        for (int i = 0; i < total; ++i) {
            listed.push_back(pictures[i]);
            const std::wstring label = m_page->AddThumbnail(pictures[i]);
            m_page->AppendLogLine(label + L" recovered...");
            progress.SetBarPos(i);
        }
        progress.SetBarPos(total);
        m_page->ShowProgressBar(false);
    }

    ProgressSink* Progress() override { return &m_page->Progress(); }

private:
    COmbrevantFilePreviewDlg* m_page;
};

class AdvancedRun {
public:
    explicit AdvancedRun(COmbrevantFilePreviewDlg* page) : m_page(page) {}

    int Run()
    {
        std::wstring source;
        if (!m_page->BeginRecovery(source)) return 0;
        m_page->AppendLogLine(L"Recovery process starts...");
        CleanWorkFolder();
        const std::wstring workFolder = GetWorkFolder();
        if (workFolder.empty()) return UnpackFailureEnding();

        AdvancedPageObserver observer(m_page);
        const PreviewOutcome outcome = PreviewRun().Run({source, workFolder, 2}, observer);
        // Too little memory, a bound or a full work folder: said beside the usual ending.
        const std::wstring causeNotice = RunCauseNoticeFor(outcome);
        if (!causeNotice.empty()) m_page->NoticeFromWorker(causeNotice);
        switch (outcome.ending) {
        case PreviewEnding::Success:
            return SuccessEnding();
        case PreviewEnding::Stopped:
            return StoppedEnding();
        case PreviewEnding::NoData:
            // A file without a package or an encrypted document: the same explanation as in
            // Standard mode, where "select standard mode" would mislead.
            if (const wchar_t* why = RecoveryNoticeFor(outcome)) return NoticeEnding(why);
            return NoDataEnding();
        case PreviewEnding::EngineAbort:
        case PreviewEnding::UnpackFailure:
            break;
        }
        return UnpackFailureEnding();
    }

private:
    int SuccessEnding()
    {
        m_page->AppendLogLine(kDone);
        m_page->SetStatusText(kDone);
        m_page->ShowRunButtons(false);
        m_page->ClearRunningFlagAfterLook();
        return 1;
    }

    // The pictures salvaged before the stop stay listed.
    int StoppedEnding()
    {
        m_page->AppendLogLine(kStoppedStatus);
        m_page->SetStatusText(kStoppedStatus);
        m_page->ShowRunButtons(false);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int NoticeEnding(const wchar_t* why)
    {
        m_page->NoticeFromWorker(why);
        m_page->ShowStatus(false);
        m_page->ShowRunButtons(false);
        m_page->AppendLogLine(why);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int NoDataEnding()
    {
        m_page->ShowStatus(false);
        m_page->ShowRunButtons(false);
        m_page->AppendLogLine(L"No data to recover,please select standard mode to recover the data.");
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int UnpackFailureEnding()
    {
        m_page->ShowStatus(false);
        m_page->ShowRunButtons(false);
        m_page->AppendLogLine(L"Repairing process aborted.");
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    COmbrevantFilePreviewDlg* m_page;
};

} // namespace

int AdvancedRecoveryThreadProc(COmbrevantFilePreviewDlg* page)
{
    AdvancedRun run(page);
    return run.Run();
}
