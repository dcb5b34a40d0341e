// The add-files page: the list of several documents to recover in one run. The user fills it
// with Add files (a multi-select file chooser) or Search files (a search of a folder tree),
// each run by a worker thread (AddFilesWorkers.h), and thins it with Remove files and Remove
// All. The list exists only as the rows of this page; the save page reads them through
// ListedFiles().
//
// Threads: every control of the page is touched on the UI thread only. A worker reaches the
// page through PostToUi (fire and forget) and CallOnUi (waits for the UI thread's answer, used
// for prompts); the duplicate test reads a locked index of the listed files, so the worker
// never reads controls. The page joins its worker before it goes away.
#pragma once

#include "wizard/UiThreadBridge.h"
#include "wizard/WizardPage.h"
#include "wizard/support/FileSearch.h"

#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class wxGauge;
class wxListCtrl;
class wxStaticText;
class AddFilesRun;

// Controls of this page beside the frame's.
enum AddFilesControlId {
    ID_FILE_LIST = 1021,
    ID_SEARCH_FILES_BUTTON = 1022,
    ID_REMOVE_ALL_BUTTON = 1009,
    ID_REMOVE_FILES_BUTTON = 1023,
    ID_ADD_FILES_BUTTON = 1025,
    ID_COUNT_LABEL = 1028,
    ID_ROW_COUNT = 1029,
    ID_CURRENT_PATH = 1030,
    ID_WAIT_TEXT = 1032,
};

class COmbrevantAddMultipleFilesDlg : public WizardPage {
public:
    explicit COmbrevantAddMultipleFilesDlg(WizardPage* parent);
    ~COmbrevantAddMultipleFilesDlg() override;

    // Also cuts the page off from its worker before the window goes.
    bool Destroy() override;

    // The listed documents, in row order (UI thread).
    std::vector<std::wstring> ListedFiles() const override;

    // 1 when path does not name a listed file (or one a running worker is adding), else 0.
    // Compares canonical paths, so "./", "//" and symbolic links do not make a second row,
    // while two names that differ only in case are two files. Any thread.
    int IsNotInFileList(const std::wstring& path) const;

    // The page's running flag: 1 while a worker adds rows.
    int PageRunningFlag() const override { return m_bSearchRunning.load(); }
    void ClearPageRunningFlag() override { m_bSearchRunning.store(0); }

    void OnBnClickedNext() override;
    // Back hands the list to the recovery-mode page before the page goes, so that its Next
    // brings the same documents back.
    void OnBnClickedBack() override;
    // Lists paths again, as rows of their own, skipping any already listed (UI thread; while
    // no worker runs).
    void RestoreRows(const std::vector<std::wstring>& paths);
    void OnBnClickedAddFiles();
    void OnBnClickedSearchFiles();
    void OnBnClickedRemoveFiles();
    void OnBnClickedRemoveAll();

    // True from the start of a worker until the UI thread has seen it end (UI thread).
    bool WorkerActive() const { return m_workerActive; }

    // The page's own controls, for the save page's neighbours and for tests.
    wxListCtrl* FileList() const { return m_list; }
    wxGauge* ProgressBar() const { return m_progress; }
    wxStaticText* CountLabel() const { return m_lblCount; }
    wxStaticText* RowCountText() const { return m_lblRowCount; }
    wxStaticText* CurrentPathText() const { return m_lblCurrentPath; }
    wxStaticText* WaitText() const { return m_lblWait; }
    wxButton* AddFilesButton() const { return m_btnAddFiles; }
    wxButton* SearchFilesButton() const { return m_btnSearchFiles; }
    wxButton* RemoveFilesButton() const { return m_btnRemoveFiles; }
    wxButton* RemoveAllButton() const { return m_btnRemoveAll; }
    WizardPage* NextPage() const { return m_pNextPage.get(); }

    // What the folder searches found (any thread).
    std::vector<std::wstring> FoundFiles() const;
    int FoundCount() const;

    // 1 while one of the page's workers adds rows; Stop clears it.
    std::atomic<int> m_bSearchRunning{0};

protected:
    void BeforeFrameButtons() override;
    void SetUpControls() override;

private:
    friend class AddFilesRun;
    friend void AddFilesThreadProc(COmbrevantAddMultipleFilesDlg*);
    friend void SearchFilesThreadProc(COmbrevantAddMultipleFilesDlg*);

    // --- used by the workers (any thread) ---
    // Queues fn for the UI thread; false (and fn dropped) once the page is closing.
    bool PostToUi(std::function<void()> fn);
    // Runs fn on the UI thread and waits for its result; nothing when the page closes first.
    template <class T>
    std::optional<T> CallOnUi(std::function<T()> fn) { return m_ui.Call<T>(std::move(fn)); }
    // Adds path as the next row unless its key is listed already; the row appears on the UI
    // thread soon after, with the progress bar at position and the current-path line at path.
    void QueueRow(const std::wstring& path, const std::string& key, int position);
    bool IsListedKey(const std::string& key) const;
    // The folder search's results: replaced wholesale at the start and end of a search.
    void ClearFoundFiles();
    void StoreFoundFiles(std::vector<std::wstring> found, int foundCount);

    // --- UI thread ---
    void StopWorkerCalls();
    void EnableRowTips();
    void StartWorker(void (*proc)(COmbrevantAddMultipleFilesDlg*));
    bool RefuseWhileRunning();
    void ShowRunControls();
    void EndRun(int finalPosition);
    void WorkerEnded();
    void FlushPendingRows();
    void RefreshCountLine();
    void SetProgressRange(int maximum);
    void SetProgressPos(int position);
    wxButton* MakeListButton(int id, const wxString& label, const char* art,
                             const wxString& tooltip, int xDU);

    wxListCtrl* m_list = nullptr;
    wxButton* m_btnSearchFiles = nullptr;
    wxButton* m_btnRemoveAll = nullptr;
    wxButton* m_btnRemoveFiles = nullptr;
    wxButton* m_btnAddFiles = nullptr;
    wxStaticText* m_lblCurrentPath = nullptr;
    wxStaticText* m_lblWait = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_lblCount = nullptr;
    wxStaticText* m_lblRowCount = nullptr;
    wxWeakRef<WizardPage> m_pNextPage;

    // Keys and paths of the rows, in row order (UI thread), so removing a row frees its key;
    // a row's text shows its path legibly, which need not be the path's exact bytes.
    std::vector<std::string> m_rowKeys;
    std::vector<std::wstring> m_rowPaths;

    UiThreadBridge m_ui{this};   // closed once the page starts to go

    // Guards everything below that a worker shares with the UI thread.
    mutable std::mutex m_mutex;
    ListedFileIndex m_listed;                    // keys of the rows and of queued rows
    struct PendingRow {
        std::wstring path;
        std::string key;
    };
    std::vector<PendingRow> m_pendingRows;
    int m_pendingPos = -1;
    bool m_flushQueued = false;
    std::vector<std::wstring> m_arrFoundFiles;   // matches of the current or last search
    int m_nFoundCount = 0;                       // matches of every search of this page

    std::thread m_worker;
    bool m_workerActive = false;                 // UI thread
};
