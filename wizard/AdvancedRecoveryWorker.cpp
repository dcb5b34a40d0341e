#include "wizard/AdvancedRecoveryWorker.h"

#include "core/RunState.h"
#include "wizard/PreviewPage.h"
#include "wizard/WorkFolder.h"

#include <string>
#include <vector>

namespace {

const wchar_t kDone[] = L"Repairing process completed successfully.";

class AdvancedRun {
public:
    explicit AdvancedRun(COmbrevantFilePreviewDlg* page) : m_page(page), m_app(TheAppState()) {}

    int Run()
    {
        if (!m_page->BeginRecovery(m_source)) return 0;
        m_page->AppendLogLine(L"Recovery process starts...");
        try {
            return RunSteps();
        } catch (...) {
            return UnpackFailureEnding();
        }
    }

private:
    int RunSteps()
    {
        const std::wstring fileName = COmbrevantFilePreviewDlg::DocumentFileName(m_source);
        CleanWorkFolder();
        const std::wstring workFolder = GetWorkFolder();
        if (workFolder.empty()) return UnpackFailureEnding();
        const std::wstring salvage =
            COmbrevantFilePreviewDlg::MakeSalvageFolder(workFolder, fileName);
        if (!m_page->UnpackDocument(m_source, salvage)) return UnpackFailureEnding();

        m_page->AppendLogLine(L"Recovering images from file...");
        if (!COmbrevantFilePreviewDlg::PathExists(salvage)) return NoDataEnding();

        m_app.m_arrImageFiles.clear();
        if (CollectImageFiles(salvage) && !m_app.m_arrImageFiles.empty()) {
            const std::vector<std::wstring> pictures = m_app.m_arrImageFiles;
            const int total = static_cast<int>(pictures.size());
            GaugeProgress& progress = m_page->Progress();
            m_page->m_bRepairDone = 1;
            m_page->ShowProgressBar(true);
            progress.SetBarPos(0);
            progress.SetBarRange(0, total);
            for (int i = 0; i < total; ++i) {
                if (IsProcessRunning() == 0) break;   // Stop: the pictures so far stay listed
                const std::wstring label = m_page->AddThumbnail(pictures[i]);
                m_page->AppendLogLine(label + L" recovered...");
                progress.SetBarPos(i);
            }
            progress.SetBarPos(total);
            m_page->ShowProgressBar(false);
        }
        return SuccessEnding();
    }

    int SuccessEnding()
    {
        m_page->AppendLogLine(kDone);
        m_page->SetStatusText(kDone);
        m_page->ShowRunButtons(false);
        m_page->ClearRunningFlagAfterLook();
        return 1;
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
    AppState& m_app;
    std::wstring m_source;
};

} // namespace

int AdvancedRecoveryThreadProc(COmbrevantFilePreviewDlg* page)
{
    AdvancedRun run(page);
    return run.Run();
}
