#include "wizard/StandardRecoveryWorker.h"

#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "wizard/PreviewPage.h"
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

class StandardRun {
public:
    explicit StandardRun(COmbrevantFilePreviewDlg* page) : m_page(page), m_app(TheAppState()) {}

    int Run()
    {
        if (!m_page->BeginRecovery(m_source)) return 0;
        try {
            return RunSteps();
        } catch (...) {
            // Memory ran out somewhere outside the passes' own guards: the run ends the way a
            // failing step ends it.
            return m_engineMade ? EngineAbortEnding() : UnpackFailureEnding();
        }
    }

private:
    int RunSteps()
    {
        CleanWorkFolder();
        const std::wstring workFolder = GetWorkFolder();
        // Without a private work folder there is nowhere safe to salvage into.
        if (workFolder.empty()) return UnpackFailureEnding();
        const std::wstring fileName = COmbrevantFilePreviewDlg::DocumentFileName(m_source);

        std::wstring waitPage;
        if (ExtractWaitPage(waitPage) == 1 && COmbrevantFilePreviewDlg::PathExists(waitPage))
            m_page->ShowInBrowser(waitPage);

        const std::wstring salvage =
            COmbrevantFilePreviewDlg::MakeSalvageFolder(workFolder, fileName);
        if (!m_page->UnpackDocument(m_source, salvage)) return UnpackFailureEnding();

        if (!COmbrevantFilePreviewDlg::PathExists(salvage)) {
            m_app.m_arrImageFiles.clear();
            return NoDataEnding();
        }

        GaugeProgress& progress = m_page->Progress();
        m_page->ShowProgressBar(true);
        m_app.m_arrImageFiles.clear();
        m_page->SetStatusText(L"Please wait while images are extracting..");
        if (CollectImageFiles(salvage)) {
            // Every thumbnail is made, also after Stop: the loop does not poll the flag.
            const std::vector<std::wstring> pictures = m_app.m_arrImageFiles;
            if (!pictures.empty()) {
                progress.SetBarPos(0);
                progress.SetBarRange(0, 100);
                for (size_t i = 0; i < pictures.size(); ++i) {
                    m_page->AddThumbnail(pictures[i]);
                    progress.SetBarPos(static_cast<int>(i));
                }
            }
            m_page->SetStatusText(L"Image extraction done..");
            progress.SetBarPos(100);
        }

        const std::wstring content = salvage + L"content.xml";
        m_app.m_strUnpackFolder = salvage;
        if (!COmbrevantFilePreviewDlg::PathExists(content)) return NoDataEnding();

        FreeEngine();
        ContentParser* engine = new ContentParser();
        m_page->m_pEngine = engine;
        m_engineMade = true;
        engine->m_hProgressWnd = &progress;

        if (!engine->OpenContent(content)) return EngineAbortEnding();
        struct Pass {
            const wchar_t* status;
            int (ContentParser::*run)();
        };
        static const Pass kPasses[] = {
            {L"Scanning....(1/6)", &ContentParser::ScanStyleMarkers},
            {L"Analyzing....(2/6)", &ContentParser::ScanBodyMarkers},
            {L"Preparing....(3/6)", &ContentParser::PruneNestedMarkers},
            {L"Extracting....(4/6)", &ContentParser::ParseStyles},
            {L"Writing data ....(5/6)", &ContentParser::ExtractItems},
        };
        for (const Pass& pass : kPasses) {
            m_page->SetStatusText(pass.status);
            if ((engine->*pass.run)() == 0) return EngineAbortEnding();
        }
        m_page->SetStatusText(L"Verifying data ....(6/6)");
        engine->JoinStyles();   // the writer reads the engine's own joined list

        const std::wstring preview = salvage + L"output.html";
        engine->WriteHtml(preview);
        m_page->ShowInBrowser(preview);
        return SuccessEnding();
    }

    void FreeEngine()
    {
        if (ContentParser* engine = m_page->m_pEngine) {
            m_page->m_pEngine = nullptr;
            engine->FreeBuffers();
            delete engine;
        }
    }

    // Shows text as the one-line message page, when it could be written.
    void ShowMessagePage(const wchar_t* text)
    {
        const std::wstring path = WriteMessagePage(text);
        if (COmbrevantFilePreviewDlg::PathExists(path)) m_page->ShowInBrowser(path);
    }

    int SuccessEnding()
    {
        FreeEngine();
        m_page->ShowProgressBar(false);
        m_page->ShowRunButtons(false);
        m_page->SetStatusText(kStatusDone);
        m_page->ClearRunningFlagAfterLook();
        m_page->m_bRepairDone = 1;
        return 1;
    }

    int EngineAbortEnding()
    {
        FreeEngine();
        ShowMessagePage(kEngineAborted);
        m_page->ShowRunButtons(false);
        m_page->ShowProgressBar(false);
        m_page->SetStatusText(kStatusAborted);
        m_page->ClearRunningFlagAfterLook();
        return 0;
    }

    int NoDataEnding()
    {
        if (m_app.m_arrImageFiles.empty()) m_page->NoticeFromWorker(kNoData);
        ShowMessagePage(kNoData);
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
    AppState& m_app;
    std::wstring m_source;
    bool m_engineMade = false;
};

} // namespace

int StandardRecoveryThreadProc(COmbrevantFilePreviewDlg* page)
{
    StandardRun run(page);
    return run.Run();
}
