// The preview page: the third page on the road of one document. Its set-up starts the recovery
// of the chosen document on a worker thread (Standard or Advanced). The page shows the pictures
// of the salvaged package as 200 x 200 thumbnails and, in Standard mode, the recovered text in
// the browser host; in Advanced mode a log list takes the browser's place. A progress bar and
// a status line follow the run; Next leads to the save page.
//
// Workers never touch a control: every change is queued to the UI thread (PostToUi), and the
// few steps that must finish before the worker goes on (message boxes, navigations) wait for
// it (RunOnUi). The page knows when its worker has taken its ending: until then Back, Home and
// Close refuse, even after Stop has cleared the running flag, and the page neither cleans the
// work folder nor frees the engine under it. A page that goes away anyway stops and joins its
// worker first.
#pragma once

#include "core/ProgressSink.h"
#include "wizard/WizardPage.h"
#include "wizard/browser/SimpleBrowser.h"

#include <wx/image.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class wxGauge;
class wxImageList;
class wxListCtrl;
class wxStaticText;

// The progress the salvage and the engine report from the worker. Each call only stores the
// value and, when none is pending, queues one update of the bar, so a report never waits for
// the UI thread; the bar follows with the latest values.
class PreviewProgress : public ProgressSink {
public:
    struct State {
        int minimum = 0;
        int maximum = 100;
        int position = 0;
    };

    // requestUpdate queues the bar's update on the UI thread; it is called at most once per
    // pending update.
    explicit PreviewProgress(std::function<void()> requestUpdate);

    // As a progress report: a range moves the position back to the minimum first; a position
    // of 0 leaves the bar where it is.
    void SetRange(int minimum, int maximum) override;
    void SetPos(int position) override;

    // As a direct change of the bar by a worker: the range keeps the position, any position
    // is taken.
    void SetBarRange(int minimum, int maximum);
    void SetBarPos(int position);

    // The UI thread's update: takes the latest values and lets the next report queue again.
    State TakeForUpdate();
    State Current() const;

private:
    void RequestUpdate();

    std::function<void()> m_requestUpdate;
    std::atomic<int> m_minimum{0};
    std::atomic<int> m_maximum{100};
    std::atomic<int> m_position{0};
    std::atomic<bool> m_updatePending{false};
};

class COmbrevantFilePreviewDlg : public WizardPage {
public:
    explicit COmbrevantFilePreviewDlg(WizardPage* parent);
    ~COmbrevantFilePreviewDlg() override;

    // The frame's rules read this: 1 while the application's running flag is set or the
    // worker has not yet taken its ending.
    int PageRunningFlag() const override;
    void ClearPageRunningFlag() override;

    void OnBnClickedNext() override;

    // Starts the worker of the recovery mode (none for another mode value).
    void StartRecoveryThread();

    // True from StartRecoveryThread until the worker has taken its ending.
    bool IsWorkerActive() const { return m_workerActive.load(); }

    // --- Used by the workers (any thread) ---

    // True when something (file or folder) exists at path.
    static bool PathExists(const std::wstring& path);

    // The part of the document path after its last '/', empty when there is none; "." and
    // ".." count as none, so a salvage folder never lies outside the work folder. Bytes of the
    // name that are not UTF-8 become '_': the browser cannot load a page from such a folder.
    static std::wstring DocumentFileName(const std::wstring& source);

    // workFolder + fileName, created as a folder, ending with '/'.
    static std::wstring MakeSalvageFolder(const std::wstring& workFolder,
                                          const std::wstring& fileName);

    // Salvages document into folder with progress to this page. 1, or 0 when the document
    // cannot be read at all.
    int UnpackDocument(std::wstring document, std::wstring folder);

    // Decodes one picture into a thumbnail (on the calling thread), queues it to the list and
    // returns its label, "Image" and its index.
    std::wstring AddThumbnail(std::wstring picturePath);

    // Has the browser host show a local page; returns once the navigation has started.
    void ShowInBrowser(std::wstring path);

    // Control changes, queued to the UI thread in the order made.
    void SetStatusText(const std::wstring& text);
    void ShowStatus(bool show);
    void ShowProgressBar(bool show);
    void ShowRunButtons(bool running);   // running: Stop shown, Next hidden
    void AppendLogLine(const std::wstring& line);

    // An information box owned by the page; returns when it was closed.
    void NoticeFromWorker(const std::wstring& text);

    // The worker's very last step: queues the end of the run after everything it queued.
    void WorkerFinished();

    PreviewProgress& Progress() { return m_progressModel; }

    // Runs fn on the UI thread later / now and waits for it (or for the page to go away).
    void PostToUi(std::function<void()> fn);
    void RunOnUi(std::function<void()> fn);

    // --- Views, for the workers' queued changes and for tests ---
    wxListCtrl* ThumbnailList() const { return m_listThumbnails; }
    wxListCtrl* LogList() const { return m_listLog; }
    wxGauge* ProgressBar() const { return m_progress; }
    wxStaticText* StatusLine() const { return m_staticStatus; }
    wxImageList* ThumbnailImages() const { return m_imageList; }
    SimpleBrowser& Browser() { return m_browser; }
    // Every text the status line was given, in order (UI thread).
    const std::vector<std::wstring>& StatusHistory() const { return m_statusHistory; }

    // 1 after a complete Standard run, or an Advanced run that found pictures.
    std::atomic<int> m_bRepairDone{0};

    // The thumbnail size, in pixels.
    static constexpr int kThumbnailSize = 200;

protected:
    void SetUpControls() override;
    void AfterWorkFolderCleaned() override;

private:
    void ApplyProgress();
    void AddThumbnailOnUi(const wxImage& thumbnail, const std::wstring& label);

    wxWeakRef<WizardPage> m_pNextPage;   // the save page the last Next created
    SimpleBrowser m_browser;
    wxListCtrl* m_listThumbnails = nullptr;
    wxImageList* m_imageList = nullptr;   // owned by m_listThumbnails
    wxGauge* m_progress = nullptr;
    wxStaticText* m_staticStatus = nullptr;
    wxListCtrl* m_listLog = nullptr;

    std::vector<std::wstring> m_statusHistory;

    PreviewProgress m_progressModel;
    int m_thumbnailCount = 0;   // worker side: labels given so far

    std::thread m_worker;
    std::atomic<bool> m_workerActive{false};
    std::mutex m_syncMutex;
    std::condition_variable m_syncCv;
    bool m_closing = false;   // guarded by m_syncMutex: the page is going away
};
