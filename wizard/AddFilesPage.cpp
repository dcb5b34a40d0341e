#include "wizard/AddFilesPage.h"

#include "core/ThreadStart.h"
#include "wizard/AddFilesWorkers.h"
#include "wizard/PageLook.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

namespace {

const wxString kRefusal = "Please wait while process is running.";
const wxString kNextWithEmptyList = "Please add ODT file(s) to continue the recovery process.";
const wxString kNothingToRemove = "No file(s) is present in the list to remove.";
const wxString kNoSelection = "No file(s) selected to remove.";
const wxString kRemoveAllEmpty = "No file is present in the list to remove";
const wxString kNoThread =
    "The process could not be started. Please close some other programs and try again.";
const wxSize kListButtonPicture(18, 18);

// The row icon, drawn here when the artwork is missing so every row keeps its picture.
wxBitmap RowIcon()
{
    wxBitmapBundle art = look::Artwork("list-row.svg", wxSize(16, 16));
    if (art.IsOk()) return art.GetBitmap(wxSize(16, 16));
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 0, 0, 0);
    image.SetRGB(wxRect(3, 1, 10, 14), 230, 230, 230);
    image.SetRGB(wxRect(5, 5, 6, 1), 60, 110, 200);
    image.SetRGB(wxRect(5, 8, 6, 1), 60, 110, 200);
    image.SetRGB(wxRect(5, 11, 6, 1), 60, 110, 200);
    image.SetMaskColour(0, 0, 0);
    return wxBitmap(image);
}

} // namespace

COmbrevantAddMultipleFilesDlg::COmbrevantAddMultipleFilesDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 300), kNext | kBack | kHome | kStop)
{
}

COmbrevantAddMultipleFilesDlg::~COmbrevantAddMultipleFilesDlg()
{
    StopWorkerCalls();
    if (m_worker.joinable()) m_worker.join();
}

bool COmbrevantAddMultipleFilesDlg::Destroy()
{
    // The window goes at the next idle time; from now on no worker call may reach it.
    StopWorkerCalls();
    return WizardPage::Destroy();
}

void COmbrevantAddMultipleFilesDlg::StopWorkerCalls()
{
    // A worker waiting for an answer is woken and gives up, a worker still searching or adding
    // sees the cleared flag, and nothing more is queued for the UI thread.
    m_ui.Close();
    m_bSearchRunning.store(0);
}

// ---- set-up ----

void COmbrevantAddMultipleFilesDlg::BeforeFrameButtons()
{
    m_list = new wxListCtrl(this, ID_FILE_LIST, DUPoint(7, 76), DUSize(505, 168),
                            wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_SIMPLE);
    // Coloured here, so the shared dark look leaves the list as it is.
    m_list->SetBackgroundColour(look::kSurface);
    m_list->SetForegroundColour(look::kText);
    m_list->AppendColumn("File Name", wxLIST_FORMAT_LEFT, 700);
    EnableRowTips();
    auto* icons = new wxImageList(16, 16, true, 1);
    icons->Add(RowIcon());
    m_list->AssignImageList(icons, wxIMAGE_LIST_SMALL);
}

void COmbrevantAddMultipleFilesDlg::EnableRowTips()
{
    // A path longer than its column is cut off; the row under the mouse shows it whole as a
    // tooltip. The rows are drawn by the list's first inner window (the column header is the
    // other one), which gets the mouse moves in the coordinates HitTest expects.
    if (m_list->GetChildren().empty()) return;
    wxWindow* rows = m_list->GetChildren().front();
    rows->Bind(wxEVT_MOTION, [this, rows](wxMouseEvent& event) {
        event.Skip();
        int flags = 0;
        const long row = m_list->HitTest(event.GetPosition(), flags);
        const wxString tip = row >= 0 ? m_list->GetItemText(row) : wxString();
        if (rows->GetToolTipText() != tip) rows->SetToolTip(tip);
    });
}

wxButton* COmbrevantAddMultipleFilesDlg::MakeListButton(int id, const wxString& label,
                                                        const char* art,
                                                        const wxString& tooltip, int xDU)
{
    auto* button = new wxButton(this, id, label, DUPoint(xDU, 55), DUSize(65, 18));
    const std::string name(art);
    // Drawn a little under their 24-pixel size so that they fit the button's inner height.
    button->SetBitmap(look::Artwork(name + ".svg", kListButtonPicture));
    button->SetBitmapCurrent(look::Artwork(name + "-hot.svg", kListButtonPicture));
    button->SetBitmapPosition(wxLEFT);
    button->SetToolTip(tooltip);
    return button;
}

void COmbrevantAddMultipleFilesDlg::SetUpControls()
{
    m_btnAddFiles = MakeListButton(ID_ADD_FILES_BUTTON, "Add files", "list-add",
                                   "Add Writer file(s) in the list.", 10);
    m_btnSearchFiles = MakeListButton(ID_SEARCH_FILES_BUTTON, "Search files",
                                      "list-search",
                                      "Search Writer file(s) in selected folder", 80);
    m_btnRemoveFiles = MakeListButton(ID_REMOVE_FILES_BUTTON, "Remove files",
                                      "list-remove",
                                      "Remove selected Writer file(s) from the list", 150);
    m_btnRemoveAll = MakeListButton(ID_REMOVE_ALL_BUTTON, "Remove All", "list-remove-all",
                                    "Remove all Writer file(s) from the list", 220);
    // The four keep their order and row; each grows to what its picture and caption need in
    // the page font, so neither is cut off.
    int x = DUPoint(10, 0).x;
    for (wxButton* button : {m_btnAddFiles, m_btnSearchFiles, m_btnRemoveFiles, m_btnRemoveAll}) {
        const int width = std::max(DUSize(65, 0).x, button->GetBestSize().x);
        button->SetSize(x, DUPoint(0, 55).y, width, DUSize(0, 18).y);
        x += width + DUSize(5, 0).x;
    }
    m_btnAddFiles->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedAddFiles(); });
    m_btnSearchFiles->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSearchFiles(); });
    m_btnRemoveFiles->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedRemoveFiles(); });
    m_btnRemoveAll->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedRemoveAll(); });

    // The label takes the width its text needs in the page font; the count follows it.
    m_lblCount = new wxStaticText(this, ID_COUNT_LABEL, "Number of ODT files:", DUPoint(11, 252));
    const int countX = std::max(DUPoint(90, 0).x, m_lblCount->GetRect().GetRight() + DUPoint(4, 0).x);
    m_lblRowCount = new wxStaticText(this, ID_ROW_COUNT, "s", wxPoint(countX, DUPoint(0, 252).y),
                                     DUSize(72, 11));
    m_progress = new wxGauge(this, ID_PROGRESS_BAR, 100, DUPoint(6, 266), DUSize(506, 10),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
    // The wait text sits between Home and Back, as wide and high as the page font needs.
    m_lblWait = new wxStaticText(this, ID_WAIT_TEXT, "Please wait while process is running.....",
                                 DUPoint(130, 283));
    m_lblWait->SetSize(std::max(m_lblWait->GetBestSize().x, DUSize(128, 0).x),
                       std::max(m_lblWait->GetBestSize().y, DUSize(0, 10).y));
    m_lblCurrentPath = new wxStaticText(this, ID_CURRENT_PATH, "", DUPoint(10, 249),
                                        DUSize(499, 12), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);

    m_lblCount->Hide();
    m_lblRowCount->Hide();
    m_lblCurrentPath->Hide();
    m_lblWait->Hide();
    m_progress->Hide();
    if (m_btnStop) m_btnStop->Hide();
}

// ---- buttons ----

bool COmbrevantAddMultipleFilesDlg::RefuseWhileRunning()
{
    if (m_bSearchRunning.load() != 1) return false;
    ShowNotice(kRefusal);
    return true;
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedNext()
{
    if (RefuseWhileRunning()) return;
    if (m_list->GetItemCount() == 0) {
        ShowNotice(kNextWithEmptyList);
        return;
    }
    MoveOn<COmbrevantSaveFilesDlg>(m_pNextPage,
                                   [this]() { return new COmbrevantSaveFilesDlg(this); });
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedBack()
{
    // Refused while a worker adds rows; otherwise the rows go with the page, and the
    // recovery-mode page keeps their paths.
    if (PageRunningFlag() != 1) {
        if (auto* mode = dynamic_cast<COmbrevantRecoveryModeDlg*>(ParentPage()))
            mode->KeepDocumentList(ListedFiles());
    }
    WizardPage::OnBnClickedBack();
}

void COmbrevantAddMultipleFilesDlg::RestoreRows(const std::vector<std::wstring>& paths)
{
    if (m_workerActive || paths.empty()) return;
    m_list->Freeze();
    for (const std::wstring& path : paths) {
        std::string key = CanonicalPathKey(path);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_listed.Add(key)) continue;
        }
        m_list->InsertItem(m_list->GetItemCount(), DisplayPathText(path), 0);
        m_rowKeys.push_back(std::move(key));
        m_rowPaths.push_back(path);
    }
    m_list->Thaw();
    RefreshCountLine();
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedAddFiles()
{
    StartWorker(&AddFilesThreadProc);
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedSearchFiles()
{
    StartWorker(&SearchFilesThreadProc);
}

void COmbrevantAddMultipleFilesDlg::StartWorker(void (*proc)(COmbrevantAddMultipleFilesDlg*))
{
    // One run at a time: a worker whose chooser is still open counts as running too.
    if (m_workerActive) {
        ShowNotice(kRefusal);
        return;
    }
    if (RefuseWhileRunning()) return;
    // The last worker has posted its end; it has at most its return left to do.
    if (m_worker.joinable()) m_worker.join();
    if (m_ui.IsClosed()) return;
    try {
        m_workerActive = true;
        m_worker = StartThread(proc, this);
    } catch (const std::exception&) {
        // No worker: nothing was added and the page stays as it was.
        m_workerActive = false;
        m_bSearchRunning.store(0);
        ShowNotice(kNoThread);
    }
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedRemoveFiles()
{
    if (RefuseWhileRunning()) return;
    wxBusyCursor busy;   // restored on every way out
    if (m_list->GetItemCount() == 0) {
        ShowNotice(kNothingToRemove);
        return;
    }
    std::vector<long> selected;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selected.push_back(row);
    if (selected.empty()) {
        ShowNotice(kNoSelection);
        return;
    }
    // From the last to the first, so the indices still to go do not shift.
    m_list->Freeze();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        const long row = *it;
        m_list->DeleteItem(row);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listed.Remove(m_rowKeys[row]);
        }
        m_rowKeys.erase(m_rowKeys.begin() + row);
        m_rowPaths.erase(m_rowPaths.begin() + row);
    }
    m_list->Thaw();
    RefreshCountLine();
}

void COmbrevantAddMultipleFilesDlg::OnBnClickedRemoveAll()
{
    if (RefuseWhileRunning()) return;
    if (m_list->GetItemCount() < 1) {
        ShowNotice(kRemoveAllEmpty);
        return;
    }
    m_list->DeleteAllItems();
    m_rowKeys.clear();
    m_rowPaths.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed.Clear();
        m_arrFoundFiles.clear();
    }
    RefreshCountLine();
}

// ---- the list ----

std::vector<std::wstring> COmbrevantAddMultipleFilesDlg::ListedFiles() const
{
    std::vector<std::wstring> rows;
    if (!m_list) return rows;
    const int count = m_list->GetItemCount();
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        // A row's text is what is shown of its path; the path itself is kept beside it. A row
        // put in without one (by its text alone) is its text.
        const std::wstring shown = m_list->GetItemText(i).ToStdWstring();
        const bool kept = static_cast<size_t>(i) < m_rowPaths.size() &&
                          DisplayPathText(m_rowPaths[i]) == shown;
        rows.push_back(kept ? m_rowPaths[i] : shown);
    }
    return rows;
}

int COmbrevantAddMultipleFilesDlg::IsNotInFileList(const std::wstring& path) const
{
    return IsListedKey(CanonicalPathKey(path)) ? 0 : 1;
}

bool COmbrevantAddMultipleFilesDlg::IsListedKey(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listed.Contains(key);
}

std::vector<std::wstring> COmbrevantAddMultipleFilesDlg::FoundFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrFoundFiles;
}

int COmbrevantAddMultipleFilesDlg::FoundCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFoundCount;
}

void COmbrevantAddMultipleFilesDlg::ClearFoundFiles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrFoundFiles.clear();
}

void COmbrevantAddMultipleFilesDlg::StoreFoundFiles(std::vector<std::wstring> found,
                                                    int foundCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrFoundFiles = std::move(found);
    m_nFoundCount = foundCount;
}

// ---- hand-over from the workers ----

bool COmbrevantAddMultipleFilesDlg::PostToUi(std::function<void()> fn)
{
    return m_ui.Post(std::move(fn));
}

void COmbrevantAddMultipleFilesDlg::QueueRow(const std::wstring& path, const std::string& key,
                                             int position)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed.Add(key);
        m_pendingRows.push_back({path, key});
        m_pendingPos = position;
        if (!m_flushQueued) m_flushQueued = post = true;
    }
    // One queued flush takes every row that arrives before the UI thread gets to it, so a
    // fast worker does not cost one thread hop per row.
    if (post) PostToUi([this]() { FlushPendingRows(); });
}

void COmbrevantAddMultipleFilesDlg::FlushPendingRows()
{
    std::vector<PendingRow> rows;
    int position;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rows.swap(m_pendingRows);
        position = m_pendingPos;
        m_flushQueued = false;
    }
    if (rows.empty()) return;
    long before = 0;
    m_list->Freeze();
    for (PendingRow& row : rows) {
        before = m_list->GetItemCount();
        m_list->InsertItem(before, DisplayPathText(row.path), 0);
        m_rowKeys.push_back(std::move(row.key));
        m_rowPaths.push_back(row.path);
    }
    m_list->Thaw();
    SetProgressPos(position);
    m_lblCurrentPath->SetLabelText(DisplayPathText(rows.back().path));
    if (before > 0) m_list->EnsureVisible(before - 1);
}

// ---- run state on the page ----

void COmbrevantAddMultipleFilesDlg::ShowRunControls()
{
    if (m_btnStop) m_btnStop->Show();
    if (m_btnNext) m_btnNext->Hide();
    m_lblWait->Show();
    m_lblCurrentPath->Show();
    m_lblCount->Hide();
    m_lblRowCount->Hide();
    m_progress->Show();
}

void COmbrevantAddMultipleFilesDlg::EndRun(int finalPosition)
{
    FlushPendingRows();
    if (finalPosition >= 0) SetProgressPos(finalPosition);
    m_bSearchRunning.store(0);
    m_progress->Hide();
    if (m_btnStop) m_btnStop->Hide();
    m_lblWait->Hide();
    m_lblCurrentPath->Hide();
    if (m_btnNext) m_btnNext->Show();
    RefreshCountLine();
    WorkerEnded();
}

void COmbrevantAddMultipleFilesDlg::WorkerEnded()
{
    m_workerActive = false;
}

void COmbrevantAddMultipleFilesDlg::RefreshCountLine()
{
    const int count = m_list->GetItemCount();
    if (count > 0) {
        m_lblRowCount->SetLabel(wxString::Format("%d", count));
        m_lblCount->Show();
        m_lblRowCount->Show();
    } else {
        m_lblRowCount->Hide();
        m_lblRowCount->SetLabel("");
        m_lblCount->Hide();
    }
}

void COmbrevantAddMultipleFilesDlg::SetProgressRange(int maximum)
{
    // A gauge needs a range of at least 1; an empty run shows an empty bar.
    m_progress->SetRange(std::max(maximum, 1));
    m_progress->SetValue(std::min(m_progress->GetValue(), m_progress->GetRange()));
}

void COmbrevantAddMultipleFilesDlg::SetProgressPos(int position)
{
    m_progress->SetValue(std::clamp(position, 0, m_progress->GetRange()));
}
