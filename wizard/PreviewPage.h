// The preview page: the third page on the road of one document. Its set-up starts the recovery
// of the chosen document (Standard or Advanced) on a PreviewRunner. The page shows the pictures
// of the salvaged package as 200 x 200 thumbnails (made as the list shows them) and, in
// Standard mode, the recovered text in the browser host; in Advanced mode a log list takes the
// browser's place. A progress bar and a status line follow the run; Next leads to the save
// page.
//
// The run never touches a control: each of its reports is carried to the UI thread (the
// bridge), where the page turns it into its look; what each ending shows is decided in one
// place (PreviewEndingLook). The run's steps and pictures are shown before the run goes on, so
// the bar takes the run's later progress reports after them. The page counts as running until
// it shows the run's ending: until then Back, Home and Close refuse, even after Stop has
// cleared the running flag. A page that goes away anyway stops and joins the run first.
#pragma once

#include "recovery/PreviewRunner.h"
#include "wizard/GaugeProgress.h"
#include "wizard/PreviewEndingLook.h"
#include "wizard/UiThreadBridge.h"
#include "wizard/WizardPage.h"
#include "wizard/browser/SimpleBrowser.h"

#include <wx/image.h>
#include <wx/timer.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class ThumbnailListView;
class wxGauge;
class wxListCtrl;
class wxStaticText;

class COmbrevantFilePreviewDlg : public WizardPage {
public:
    explicit COmbrevantFilePreviewDlg(WizardPage* parent);
    ~COmbrevantFilePreviewDlg() override;

    // Stops and joins a run before the window goes.
    bool Destroy() override;

    // The frame's rules read this: 1 while the application's running flag is set or the page
    // has not yet shown the run's ending.
    int PageRunningFlag() const override;
    void ClearPageRunningFlag() override;

    void OnBnClickedNext() override;
    // Asks its question once a run: after Yes the run only has its ending left to take.
    void OnBnClickedStop() override;

    // Starts the run of the recovery mode (none for another mode value).
    void StartRecoveryThread();

    // True from StartRecoveryThread until the page shows the run's ending.
    bool IsWorkerActive() const { return m_runActive.load(); }

    // Queues one picture to the thumbnail list and returns its label, "Image" and its index;
    // item n of the list shows picture n. Cheap on any thread: the list makes the thumbnail
    // itself when the item comes into view.
    std::wstring AddThumbnail(std::wstring picturePath);

    // --- Views, for tests ---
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
    // The run's reports, on the UI thread.
    void ShowRunStart();
    void OnStepStarted(RunStep step);
    void ListPictures(const std::vector<std::wstring>& pictures);
    void OnRunFinished(const PreviewOutcome& outcome);
    void ShowEnding(const PreviewOutcome& outcome, const PreviewEndingLook& look);
    void FinishEnding(const PreviewEndingLook& look);

    void SetStatus(const std::wstring& text);
    void AppendLogLine(const std::wstring& line);
    void ShowMessagePage(const std::wstring& text);
    void ApplyProgress();
    void FlushPendingThumbnails();
    void StopAndJoin();

    wxWeakRef<WizardPage> m_pNextPage;   // the save page the last Next created
    SimpleBrowser m_browser;
    ThumbnailListView* m_listThumbnails = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_staticStatus = nullptr;
    wxListCtrl* m_listLog = nullptr;

    std::vector<std::wstring> m_statusHistory;

    UiThreadBridge m_ui{this};   // closed when the page goes away
    GaugeProgress m_progressModel;
    int m_thumbnailCount = 0;   // labels given so far (any thread, under m_thumbnailMutex)

    // Pictures queued and not yet in the list; one queued flush takes them all.
    std::mutex m_thumbnailMutex;
    std::vector<std::wstring> m_pendingThumbnails;
    bool m_thumbnailFlushQueued = false;

    RecoveryMode m_mode{};   // the recovery mode of the last run started
    std::atomic<bool> m_runActive{false};
    bool m_stopRequested = false;   // UI thread: Stop was answered Yes during this run

    // A Standard success shows the rest of its look once the preview page has loaded, or
    // after a while when the load never ends.
    bool m_awaitingPreview = false;
    std::wstring m_awaitedName;   // the file name of the page awaited
    PreviewEndingLook m_pendingLook;
    wxTimer m_previewTimer;

    PreviewRunner m_run;   // last member: joined before the others go
};
