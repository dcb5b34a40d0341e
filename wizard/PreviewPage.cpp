#include "wizard/PreviewPage.h"

#include "core/WorkFiles.h"
#include "wizard/AppState.h"
#include "wizard/SavePage.h"
#include "wizard/ThumbnailList.h"
#include "wizard/WorkFolder.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/webview.h>

namespace {

const wchar_t kStatusTemplate[] = L"Please wait while process is running....";
const wchar_t kInvalidDocument[] =
    L"Selected odt file is not valid.Please select another file to recover.";
const wchar_t kNoThread[] =
    L"Repairing process aborted. The process could not be started; please close some other "
    L"programs and try again.";
const wchar_t kRunStarts[] = L"Recovery process starts...";
// How long a Standard success waits for its preview to load before it says "completed".
const int kPageLoadWaitMs = 10000;

std::wstring FileNameOf(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

COmbrevantFilePreviewDlg::COmbrevantFilePreviewDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 300), kNext | kBack | kHome | kStop),
      m_progressModel([this] { m_ui.Post([this] { ApplyProgress(); }); })
{
}

COmbrevantFilePreviewDlg::~COmbrevantFilePreviewDlg()
{
    // Normally the run ended long ago (Back, Home and Close wait for it).
    StopAndJoin();
}

bool COmbrevantFilePreviewDlg::Destroy()
{
    StopAndJoin();
    return WizardPage::Destroy();
}

void COmbrevantFilePreviewDlg::StopAndJoin()
{
    // The run no longer waits for this page's UI calls once the bridge is closed.
    m_ui.Close();
    m_previewTimer.Stop();
    if (m_run.Active()) SetProcessRunning(0);
    m_run.Join();
}

int COmbrevantFilePreviewDlg::PageRunningFlag() const
{
    return (IsProcessRunning() == 1 || m_runActive) ? 1 : 0;
}

void COmbrevantFilePreviewDlg::ClearPageRunningFlag()
{
    SetProcessRunning(0);
}

void COmbrevantFilePreviewDlg::SetUpControls()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();

    m_listLog = new wxListCtrl(this, 1015, DUPoint(7, 60), DUSize(334, 200),
                               wxLC_REPORT | wxLC_ALIGN_LEFT | wxBORDER_SIMPLE);
    m_listThumbnails = new ThumbnailListView(this, 1002, DUPoint(344, 60), DUSize(170, 200),
                                             wxBORDER_SIMPLE, kThumbnailSize);
    m_progress = new wxGauge(this, ID_PROGRESS_BAR, 100, DUPoint(7, 264), DUSize(506, 11),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_staticStatus = new wxStaticText(this, 1032, kStatusTemplate, DUPoint(149, 280),
                                      DUSize(186, 12), wxALIGN_LEFT | wxST_NO_AUTORESIZE);
    if (m_btnStop) m_btnStop->Hide();

    m_progress->Hide();
    m_staticStatus->Hide();

    const RecoveryMode mode = TheAppState().m_nRecoveryMode;
    if (mode == RecoveryMode::Standard) {
        // The browser takes the place of the log list.
        m_browser.Create(wxBORDER_SIMPLE, m_listLog->GetRect(), this, 101);
        // A click gives the preview the keys; Tab passes it by, as it shows no sign of them.
        if (m_browser.GetWebView()) m_browser.GetWebView()->DisableFocusFromKeyboard();
        m_listLog->Hide();
    } else if (mode == RecoveryMode::Advanced) {
        m_listLog->Show();
        m_listLog->InsertColumn(0, wxS(" "), wxLIST_FORMAT_LEFT, 1500);
    }

    // No context menu anywhere on the page (the lists' requests arrive here too).
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});

    // A Standard success says "completed" once its preview has loaded: just after this
    // notification (others that watch the browser still see the look before), or after a
    // while.
    Bind(EVT_BROWSER_NOTIFICATION, [this](BrowserNotification& note) {
        note.Skip();
        if (note.m_code != BrowserNotification::kDocumentComplete) return;
        if (!m_awaitingPreview || FileNameOf(note.m_url) != m_awaitedName) return;
        m_awaitingPreview = false;
        m_previewTimer.Stop();
        m_ui.Post([this] { FinishEnding(m_pendingLook); });
    });
    const int timerId = NewControlId();
    m_previewTimer.SetOwner(this, timerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (!m_awaitingPreview) return;
        m_awaitingPreview = false;
        FinishEnding(m_pendingLook);
    }, timerId);
}

void COmbrevantFilePreviewDlg::AfterWorkFolderCleaned()
{
    StartRecoveryThread();
}

void COmbrevantFilePreviewDlg::StartRecoveryThread()
{
    if (m_runActive) return;   // one run at a time
    const RecoveryMode mode = TheAppState().m_nRecoveryMode;
    if (mode != RecoveryMode::Standard && mode != RecoveryMode::Advanced) return;
    m_mode = mode;
    m_runActive = true;
    const std::wstring source = TheAppState().m_strSourceFile;
    m_bRepairDone = 0;
    if (!PathExists(source)) {
        // Said once the page shows; nothing else changes.
        m_ui.Post([this] {
            ShowNotice(kInvalidDocument);
            m_runActive = false;
        });
        return;
    }
    SetProcessRunning(1);
    CleanWorkFolder();
    const std::wstring workFolder = GetWorkFolder();
    if (workFolder.empty()) {
        // Without a private work folder there is nowhere safe to salvage into.
        ShowRunStart();
        m_ui.Post([this] { OnRunFinished(PreviewOutcome{}); });
        return;
    }

    // The run's reports come on its thread. Steps and pictures are shown before it goes on.
    PreviewRunner::Events events;
    events.stepStarted = [this](RunStep step) { m_ui.Run([this, step] { OnStepStarted(step); }); };
    events.picturesFound = [this](const std::vector<std::wstring>& pictures) {
        m_ui.Run([this, pictures] { ListPictures(pictures); });
    };
    events.finished = [this](const PreviewOutcome& outcome) {
        m_ui.Post([this, outcome] { OnRunFinished(outcome); });
    };
    if (!m_run.Start({source, workFolder, mode, RunStopToken()}, &m_progressModel, std::move(events))) {
        // No worker: the run ends before it began (the flag is 0 again), and says so once the
        // page shows.
        m_runActive = false;
        m_ui.Post([this] { ShowNotice(kNoThread); });
        return;
    }
    // The run's reports queue behind this look.
    ShowRunStart();
}

void COmbrevantFilePreviewDlg::ShowRunStart()
{
    m_staticStatus->Show();
    if (m_btnStop) m_btnStop->Show();
    if (m_btnNext) m_btnNext->Hide();
    if (m_mode == RecoveryMode::Advanced) {
        AppendLogLine(kRunStarts);
        return;
    }
    // The wait animation while the package is salvaged.
    std::wstring waitPage;
    if (ExtractWaitPage(waitPage) == 1 && PathExists(waitPage)) m_browser.Navigate(waitPage);
}

void COmbrevantFilePreviewDlg::OnStepStarted(RunStep step)
{
    if (m_mode == RecoveryMode::Advanced) {
        if (step == RunStep::RecoveringImages) AppendLogLine(StepText(step));
        return;
    }
    if (step == RunStep::PicturesStarting) m_progress->Show();
    SetStatus(StepText(step));
    if (step == RunStep::PicturesDone) m_progressModel.SetBarPos(100);
}

void COmbrevantFilePreviewDlg::ListPictures(const std::vector<std::wstring>& pictures)
{
    // Every salvaged picture is listed, also after Stop: listing only queues its path (the
    // list makes the thumbnail when the item comes into view). The application's list holds
    // the pictures the page lists.
    std::vector<std::wstring>& listed = TheAppState().m_arrImageFiles;
    listed.clear();
    if (pictures.empty()) return;
    // Standard shows the pictures on a bar of 100 that its steps go on with; Advanced on a bar
    // of its own, a log line each.
    const bool advanced = m_mode == RecoveryMode::Advanced;
    const int total = static_cast<int>(pictures.size());
    if (advanced) {
        m_bRepairDone = 1;
        m_progress->Show();
    }
    m_progressModel.SetBarPos(0);
    m_progressModel.SetBarRange(0, advanced ? total : 100);
    for (int i = 0; i < total; ++i) {
        listed.push_back(pictures[i]);
        const std::wstring label = AddThumbnail(pictures[i]);
        if (advanced) AppendLogLine(label + L" recovered...");
        m_progressModel.SetBarPos(i);
    }
    if (advanced) {
        m_progressModel.SetBarPos(total);
        m_progress->Hide();
    }
}

void COmbrevantFilePreviewDlg::OnRunFinished(const PreviewOutcome& outcome)
{
    m_run.Join();   // it has nothing left to do but return
    ShowEnding(outcome, EndingLookFor(outcome, m_mode));
}

void COmbrevantFilePreviewDlg::ShowEnding(const PreviewOutcome& outcome, const PreviewEndingLook& look)
{
    AppState& app = TheAppState();
    if (look.forgetPictures) app.m_arrImageFiles.clear();
    for (const std::wstring& notice : look.notices) ShowNotice(notice);
    if (!look.messagePage.empty()) ShowMessagePage(look.messagePage);
    if (look.showPreview) {
        // A load that never ends does not hold the ending for long.
        m_pendingLook = look;
        m_awaitedName = FileNameOf(outcome.page);
        m_awaitingPreview = true;
        m_browser.Navigate(outcome.page);
        m_previewTimer.StartOnce(kPageLoadWaitMs);
        return;
    }
    FinishEnding(look);
}

void COmbrevantFilePreviewDlg::FinishEnding(const PreviewEndingLook& look)
{
    if (!look.logLine.empty()) AppendLogLine(look.logLine);
    if (look.statusText.empty())
        m_staticStatus->Hide();
    else
        SetStatus(look.statusText);
    if (look.rewindBar) m_progressModel.SetBarPos(0);
    m_progress->Hide();
    if (m_btnStop) m_btnStop->Hide();
    if (m_btnNext) m_btnNext->Show();
    // The running flag is cleared only once the page shows the ending.
    SetProcessRunning(0);
    if (look.repairDone) m_bRepairDone = 1;
    m_runActive = false;
}

void COmbrevantFilePreviewDlg::SetStatus(const std::wstring& text)
{
    m_staticStatus->SetLabel(text);
    m_statusHistory.push_back(text);
}

void COmbrevantFilePreviewDlg::AppendLogLine(const std::wstring& line)
{
    m_listLog->InsertItem(m_listLog->GetItemCount(), line);
}

void COmbrevantFilePreviewDlg::ShowMessagePage(const std::wstring& text)
{
    const std::wstring path = WriteMessagePage(text);
    if (PathExists(path)) m_browser.Navigate(path);
}

std::wstring COmbrevantFilePreviewDlg::AddThumbnail(std::wstring picturePath)
{
    std::wstring label;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_thumbnailMutex);
        label = L"Image" + std::to_wstring(m_thumbnailCount++);
        m_pendingThumbnails.push_back(std::move(picturePath));
        if (!m_thumbnailFlushQueued) m_thumbnailFlushQueued = post = true;
    }
    // Queued in order with the page's other queued changes.
    if (post) m_ui.Post([this] { FlushPendingThumbnails(); });
    return label;
}

void COmbrevantFilePreviewDlg::FlushPendingThumbnails()
{
    std::vector<std::wstring> pictures;
    {
        std::lock_guard<std::mutex> lock(m_thumbnailMutex);
        pictures.swap(m_pendingThumbnails);
        m_thumbnailFlushQueued = false;
    }
    m_listThumbnails->AppendPictures(pictures);
}

void COmbrevantFilePreviewDlg::ApplyProgress()
{
    m_progressModel.ApplyTo(*m_progress);
}

void COmbrevantFilePreviewDlg::OnBnClickedStop()
{
    if (m_stopRequested) return;
    WizardPage::OnBnClickedStop();
    // The flag reads 0 while the run still goes on only after a Yes.
    if (IsProcessRunning() == 0 && m_runActive) m_stopRequested = true;
}

void COmbrevantFilePreviewDlg::OnBnClickedNext()
{
    MoveOn<COmbrevantSaveFilesDlg>(m_pNextPage,
                                   [this] { return new COmbrevantSaveFilesDlg(this); });
}
