#include "wizard/PreviewPage.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/ThreadStart.h"
#include "core/WorkFiles.h"
#include "wizard/AdvancedRecoveryWorker.h"
#include "wizard/SavePage.h"
#include "wizard/StandardRecoveryWorker.h"
#include "wizard/ThumbnailList.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

// ---------------------------------------------------------------------------------------------
// COmbrevantFilePreviewDlg

namespace {
const wchar_t kStatusTemplate[] = L"Please wait while process is running....";
const wchar_t kInvalidDocument[] =
    L"Selected odt file is not valid.Please select another file to recover.";
}

COmbrevantFilePreviewDlg::COmbrevantFilePreviewDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 300), kNext | kBack | kHome | kStop),
      m_progressModel([this] { PostToUi([this] { ApplyProgress(); }); })
{
}

COmbrevantFilePreviewDlg::~COmbrevantFilePreviewDlg()
{
    // Normally the worker ended long ago (Back, Home and Close wait for it). If the page goes
    // away with its owner while a run is on, stop the run and wait for the worker, which no
    // longer waits for this page's UI calls.
    m_ui.Close();
    if (m_worker.joinable()) {
        if (m_workerActive) SetProcessRunning(0);
        m_worker.join();
    }
    m_workerActive = false;
}

int COmbrevantFilePreviewDlg::PageRunningFlag() const
{
    return (IsProcessRunning() == 1 || m_workerActive) ? 1 : 0;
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

    const int mode = TheAppState().m_nRecoveryMode;
    if (mode == 1) {
        // The browser takes the place of the log list.
        m_browser.Create(wxBORDER_SIMPLE, m_listLog->GetRect(), this, 101);
        // A click gives the preview the keys; Tab passes it by, as it shows no sign of them.
        if (m_browser.GetWebView()) m_browser.GetWebView()->DisableFocusFromKeyboard();
        m_listLog->Hide();
    } else if (mode == 2) {
        m_listLog->Show();
        m_listLog->InsertColumn(0, wxS(" "), wxLIST_FORMAT_LEFT, 1500);
    }

    // No context menu anywhere on the page (the lists' requests arrive here too).
    Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});

    // A finished load of the page the run asked for lets WaitUntilShown return.
    Bind(EVT_BROWSER_NOTIFICATION, [this](BrowserNotification& note) {
        note.Skip();
        if (note.m_code != BrowserNotification::kDocumentComplete) return;
        const std::wstring::size_type slash = note.m_url.rfind(L'/');
        const std::wstring name = slash == std::wstring::npos ? note.m_url : note.m_url.substr(slash + 1);
        std::lock_guard<std::mutex> lock(m_shownMutex);
        if (!m_awaitedName.empty() && name == m_awaitedName) m_awaitedLoaded = true;
    });
}

void COmbrevantFilePreviewDlg::AfterWorkFolderCleaned()
{
    StartRecoveryThread();
}

void COmbrevantFilePreviewDlg::StartRecoveryThread()
{
    if (m_worker.joinable() || m_workerActive) return;   // one run per page
    const int mode = TheAppState().m_nRecoveryMode;
    if (mode != 1 && mode != 2) return;
    m_workerActive = true;
    try {
        m_worker = StartThread([this, mode] {
            if (mode == 1)
                StandardRecoveryThreadProc(this);
            else
                AdvancedRecoveryThreadProc(this);
            WorkerFinished();
        });
    } catch (const std::system_error&) {
        // No worker: the run ends before it began, and says so once the page shows.
        m_workerActive = false;
        SetProcessRunning(0);
        CallAfter([this] {
            ShowNotice(wxS("Repairing process aborted. The process could not be started; please "
                           "close some other programs and try again."));
        });
    }
}

bool COmbrevantFilePreviewDlg::BeginRecovery(std::wstring& source)
{
    source = TheAppState().m_strSourceFile;
    m_bRepairDone = 0;
    if (!PathExists(source)) {
        NoticeFromWorker(kInvalidDocument);
        return false;
    }
    ShowStatus(true);
    ShowRunButtons(true);
    SetProcessRunning(1);
    return true;
}

void COmbrevantFilePreviewDlg::ClearRunningFlagAfterLook()
{
    RunOnUi([] {});
    SetProcessRunning(0);
}

void COmbrevantFilePreviewDlg::WorkerFinished()
{
    PostToUi([this] {
        if (m_worker.joinable()) m_worker.join();   // it has nothing left to do but return
        m_workerActive = false;
    });
}

void COmbrevantFilePreviewDlg::PostToUi(std::function<void()> fn)
{
    m_ui.Post(std::move(fn));
}

void COmbrevantFilePreviewDlg::RunOnUi(std::function<void()> fn)
{
    m_ui.Run(std::move(fn));
}

std::wstring COmbrevantFilePreviewDlg::AddThumbnail(std::wstring picturePath)
{
    std::wstring label = L"Image" + std::to_wstring(m_thumbnailCount++);
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_thumbnailMutex);
        m_pendingThumbnails.push_back(std::move(picturePath));
        if (!m_thumbnailFlushQueued) m_thumbnailFlushQueued = post = true;
    }
    // Queued in order with the worker's other changes, so a later status text or log line
    // never shows before the items queued ahead of it.
    if (post) PostToUi([this] { FlushPendingThumbnails(); });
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

void COmbrevantFilePreviewDlg::ShowInBrowser(std::wstring path)
{
    RunOnUi([this, path] {
        {
            const std::wstring::size_type slash = path.rfind(L'/');
            std::lock_guard<std::mutex> lock(m_shownMutex);
            m_awaitedName = slash == std::wstring::npos ? path : path.substr(slash + 1);
            m_awaitedLoaded = false;
        }
        m_browser.Navigate(path);
    });
}

bool COmbrevantFilePreviewDlg::WaitUntilShown(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        {
            std::lock_guard<std::mutex> lock(m_shownMutex);
            if (m_awaitedLoaded) return true;
        }
        if (m_ui.IsClosed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void COmbrevantFilePreviewDlg::SetStatusText(const std::wstring& text)
{
    PostToUi([this, text] {
        m_staticStatus->SetLabel(text);
        m_statusHistory.push_back(text);
    });
}

void COmbrevantFilePreviewDlg::ShowStatus(bool show)
{
    PostToUi([this, show] { m_staticStatus->Show(show); });
}

void COmbrevantFilePreviewDlg::ShowProgressBar(bool show)
{
    PostToUi([this, show] { m_progress->Show(show); });
}

void COmbrevantFilePreviewDlg::ShowRunButtons(bool running)
{
    PostToUi([this, running] {
        if (m_btnStop) m_btnStop->Show(running);
        if (m_btnNext) m_btnNext->Show(!running);
    });
}

void COmbrevantFilePreviewDlg::AppendLogLine(const std::wstring& line)
{
    PostToUi([this, line] { m_listLog->InsertItem(m_listLog->GetItemCount(), line); });
}

void COmbrevantFilePreviewDlg::NoticeFromWorker(const std::wstring& text)
{
    RunOnUi([this, text] { ShowNotice(text); });
}

void COmbrevantFilePreviewDlg::ApplyProgress()
{
    m_progressModel.ApplyTo(*m_progress);
}

void COmbrevantFilePreviewDlg::OnBnClickedStop()
{
    if (m_stopRequested) return;
    WizardPage::OnBnClickedStop();
    // The flag reads 0 while the worker still runs only after a Yes.
    if (IsProcessRunning() == 0 && m_workerActive) m_stopRequested = true;
}

void COmbrevantFilePreviewDlg::OnBnClickedNext()
{
    MoveOn<COmbrevantSaveFilesDlg>(m_pNextPage,
                                   [this] { return new COmbrevantSaveFilesDlg(this); });
}
