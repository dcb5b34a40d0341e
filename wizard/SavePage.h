// The save page: the last page on both roads through the wizard. The user picks the folder the
// repaired documents go to and whether the recovered pictures are saved too, and presses Save,
// which runs the save on a worker (SaveRun). While it runs, Stop takes Save's place, the
// progress bar follows the salvage and the engine, the line above it names the document in
// hand, the small bar counts the documents and the status line shows the step texts.
//
// The worker never touches a control: its reports are queued to the UI thread. The page counts
// as running until the UI thread has seen the run end, so Back, Home and Close keep refusing
// after Stop until the worker is out; a page that goes away anyway stops and joins it first.
#pragma once

#include "wizard/GaugeProgress.h"
#include "recovery/SaveRun.h"
#include "wizard/UiThreadBridge.h"
#include "wizard/WizardPage.h"

#include <atomic>
#include <string>
#include <vector>

class wxCheckBox;
class wxGauge;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class COmbrevantSaveFilesDlg : public WizardPage {
public:
    // Ids of the page's own controls.
    enum {
        kIdBrowseFolder = 1001,
        kIdDestination = 1003,
        kIdSaveImages = 1011,
        kIdProgressSmall = 1012,
        kIdStaticLine = 1013,
        kIdStaticSmall = 1014,
        kIdStaticStatus = 1032,
    };

    explicit COmbrevantSaveFilesDlg(WizardPage* parent);
    ~COmbrevantSaveFilesDlg() override;

    // Stops and joins a run before the window goes.
    bool Destroy() override;

    // 1 while the application's running flag is set or a run has not yet ended on the UI side.
    int PageRunningFlag() const override;
    void ClearPageRunningFlag() override;

    void OnBnClickedSave() override;
    void OnBnClickedStop() override;   // asks once a run
    void OnBnClickedBrowseFolder();

    // The documents a save would handle now: the one of the main page, or the rows of the
    // add-files page that created this page.
    std::vector<std::wstring> DocumentsToSave() const;

    // True from Save until the UI thread has seen the run end.
    bool IsSaving() const { return m_saving; }
    // What the last run did (valid once IsSaving() is false again).
    const SaveReport& LastReport() const { return m_lastReport; }

    // The page's controls, for tests.
    wxTextCtrl* DestinationEdit() const { return m_editDestination; }
    wxButton* BrowseButton() const { return m_btnBrowse; }
    wxCheckBox* SaveImagesCheck() const { return m_checkSaveImages; }
    wxGauge* ProgressBar() const { return m_progress; }
    wxGauge* SmallProgressBar() const { return m_progressSmall; }
    wxStaticText* StaticLine() const { return m_staticLine; }
    wxStaticText* StaticSmall() const { return m_staticSmall; }
    wxStaticText* StatusLine() const { return m_staticStatus; }
    GaugeProgress& Progress() { return m_progressModel; }

protected:
    void SetUpControls() override;

private:
    void ApplyProgress();
    void ShowRunControls(bool running);
    void OnDocumentStarted(size_t index, size_t count, const std::wstring& path);
    void OnStatusText(const std::wstring& text);
    void OnRunFinished(const SaveReport& report);
    void StopAndJoin();

    wxStaticBox* m_groupDestination = nullptr;
    wxTextCtrl* m_editDestination = nullptr;
    wxButton* m_btnBrowse = nullptr;
    wxCheckBox* m_checkSaveImages = nullptr;
    wxStaticText* m_staticLine = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_staticStatus = nullptr;
    wxGauge* m_progressSmall = nullptr;
    wxStaticText* m_staticSmall = nullptr;

    UiThreadBridge m_ui{this};   // the run's reports reach the controls through it
    GaugeProgress m_progressModel;
    bool m_saving = false;
    bool m_closing = false;   // Destroy has been called
    SaveReport m_lastReport;
    std::vector<std::wstring> m_runDocuments;   // the documents of the last run, in order
    std::wstring m_currentDocument;             // the one in hand (UI thread)
    SaveRun m_run;   // last member: joined before the others go
};
