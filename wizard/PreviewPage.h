// The preview page: the third page on the road of one document. Its set-up starts the recovery
// of the chosen document on a worker thread (Standard or Advanced). The page shows the pictures
// of the salvaged package as 200 x 200 thumbnails (made as the list shows them) and, in
// Standard mode, the recovered text in the browser host; in Advanced mode a log list takes the
// browser's place. A progress bar and a status line follow the run; Next leads to the save
// page.
//
// Workers never touch a control: every change is queued to the UI thread (PostToUi), and the
// few steps that must finish before the worker goes on (message boxes, navigations) wait for
// it (RunOnUi). The page knows when its worker has taken its ending: until then Back, Home and
// Close refuse, even after Stop has cleared the running flag, and the page neither cleans the
// work folder nor frees the engine under it. A page that goes away anyway stops and joins its
// worker first.
#pragma once

#include "wizard/GaugeProgress.h"
#include "wizard/UiThreadBridge.h"
#include "wizard/WizardPage.h"
#include "wizard/browser/SimpleBrowser.h"

#include <wx/image.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ThumbnailListView;
class wxGauge;
class wxListCtrl;
class wxStaticText;

class COmbrevantFilePreviewDlg : public WizardPage {
public:
    explicit COmbrevantFilePreviewDlg(WizardPage* parent);
    ~COmbrevantFilePreviewDlg() override;

    // The frame's rules read this: 1 while the application's running flag is set or the
    // worker has not yet taken its ending.
    int PageRunningFlag() const override;
    void ClearPageRunningFlag() override;

    void OnBnClickedNext() override;
    // Asks its question once a run: after Yes the worker only has its ending left to take.
    void OnBnClickedStop() override;

    // Starts the worker of the recovery mode (none for another mode value).
    void StartRecoveryThread();

    // True from StartRecoveryThread until the worker has taken its ending.
    bool IsWorkerActive() const { return m_workerActive.load(); }

    // --- Used by the workers (any thread) ---

    // Queues one picture to the thumbnail list and returns its label, "Image" and its index;
    // item n of the list shows picture n. Cheap on any thread: the list makes the thumbnail
    // itself when the item comes into view.
    std::wstring AddThumbnail(std::wstring picturePath);

    // Has the browser host show a local page; returns once the navigation has started.
    void ShowInBrowser(std::wstring path);

    // Waits (on a worker) until the browser host has finished loading the page last asked for
    // with ShowInBrowser, at most timeoutMs, and not past the page going away. True when it
    // finished loading.
    bool WaitUntilShown(int timeoutMs);

    // Control changes, queued to the UI thread in the order made.
    void SetStatusText(const std::wstring& text);
    void ShowStatus(bool show);
    void ShowProgressBar(bool show);
    void ShowRunButtons(bool running);   // running: Stop shown, Next hidden
    void AppendLogLine(const std::wstring& line);

    // An information box owned by the page; returns when it was closed.
    void NoticeFromWorker(const std::wstring& text);

    // The opening both recovery runs share: takes the chosen document into source and clears
    // m_bRepairDone. A document that is not there gets the invalid-document notice and false;
    // otherwise the status line and Stop show, the running flag is set and the answer is true.
    bool BeginRecovery(std::wstring& source);

    // The last step of every ending of a run: the running flag is cleared only once the page
    // shows everything queued so far.
    void ClearRunningFlagAfterLook();

    // The worker's very last step: queues the end of the run after everything it queued.
    void WorkerFinished();

    GaugeProgress& Progress() { return m_progressModel; }

    // Runs fn on the UI thread later / now and waits for it (or for the page to go away).
    void PostToUi(std::function<void()> fn);
    void RunOnUi(std::function<void()> fn);

    // --- Views, for the workers' queued changes and for tests ---
    ThumbnailListView* ThumbnailList() const { return m_listThumbnails; }
    wxListCtrl* LogList() const { return m_listLog; }
    wxGauge* ProgressBar() const { return m_progress; }
    wxStaticText* StatusLine() const { return m_staticStatus; }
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
    void FlushPendingThumbnails();

    wxWeakRef<WizardPage> m_pNextPage;   // the save page the last Next created
    SimpleBrowser m_browser;
    ThumbnailListView* m_listThumbnails = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_staticStatus = nullptr;
    wxListCtrl* m_listLog = nullptr;

    std::vector<std::wstring> m_statusHistory;

    UiThreadBridge m_ui{this};   // closed when the page goes away
    GaugeProgress m_progressModel;
    int m_thumbnailCount = 0;   // worker side: labels given so far

    // The name of the page last asked for, and whether the browser has finished loading it;
    // written on the UI thread, read by the worker.
    std::mutex m_shownMutex;
    std::wstring m_awaitedName;
    bool m_awaitedLoaded = false;
    // Pictures queued by the worker and not yet in the list; one queued flush takes them all.
    std::mutex m_thumbnailMutex;
    std::vector<std::wstring> m_pendingThumbnails;
    bool m_thumbnailFlushQueued = false;

    std::thread m_worker;
    std::atomic<bool> m_workerActive{false};
    bool m_stopRequested = false;   // UI thread: Stop was answered Yes during this run
};
