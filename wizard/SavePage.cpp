#include "wizard/SavePage.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "recovery/RunSteps.h"
#include "wizard/UserPrompts.h"
#include "wizard/WorkFolder.h"
#include "wizard/support/RecoveryNotices.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

const wxString kBusyText = wxS("Please wait while process is running.");
const wxString kChooseTitle = wxS("Select path to save repaired file(s)");
const wxString kNoDestination = wxS("Please select the folder to save the repaired file(s) in.");
const wxString kBadDestination =
    wxS("The selected path is not a folder that the repaired file(s) can be saved in. "
        "Please select another folder.");
const wxString kNoDocuments = wxS("There is no odt file to save.");
const wxString kNoWorkFolder =
    wxS("Repairing process aborted. The temporary folder could not be prepared.");
const wxString kNoThread =
    wxS("Repairing process aborted. The process could not be started; please close some other "
        "programs and try again.");
const wxString kRunStatus = wxS("Please wait while process is running....");
const wxString kSomeSaved = wxS("The following odt file(s) have been repaired and saved:");
const wxString kSomeFailed = wxS("Repairing process aborted for the following odt file(s):");
const wxString kSomeKeptOnlyPictures =
    wxS("No text could be recovered from the following odt file(s); their recovered images "
        "were saved:");

wxString FileNameOf(const std::wstring& path)
{
    return wxString(PathLeaf(path));
}

// Whether text is one of the step texts a run shows while it works on a document (and not the
// document's outcome).
bool IsStepText(const std::wstring& text)
{
    for (int step = static_cast<int>(RunStep::PicturesStarting);
         step <= static_cast<int>(RunStep::SaveImages); ++step)
        if (text == StepText(static_cast<RunStep>(step))) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// COmbrevantSaveFilesDlg

COmbrevantSaveFilesDlg::COmbrevantSaveFilesDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 301), kSave | kBack | kStop | kHome),
      m_progressModel([this] { m_ui.Post([this] { ApplyProgress(); }); })
{
}

COmbrevantSaveFilesDlg::~COmbrevantSaveFilesDlg()
{
    m_ui.Close();
    StopAndJoin();
}

bool COmbrevantSaveFilesDlg::Destroy()
{
    m_closing = true;   // a queued end of the run finds the page going and stays quiet
    StopAndJoin();
    return WizardPage::Destroy();
}

void COmbrevantSaveFilesDlg::StopAndJoin()
{
    if (m_run.Active()) SetProcessRunning(0);
    m_run.Join();
}

int COmbrevantSaveFilesDlg::PageRunningFlag() const
{
    return (IsProcessRunning() == 1 || m_saving) ? 1 : 0;
}

void COmbrevantSaveFilesDlg::ClearPageRunningFlag()
{
    SetProcessRunning(0);
}

void COmbrevantSaveFilesDlg::SetUpControls()
{
    m_groupDestination = new wxStaticBox(this, wxID_ANY, kChooseTitle, DUPoint(34, 106),
                                         DUSize(449, 57));
    m_editDestination = new wxTextCtrl(this, kIdDestination, wxEmptyString, DUPoint(43, 123),
                                       DUSize(394, 16));
    m_btnBrowse = new wxButton(this, kIdBrowseFolder, wxS("...."), DUPoint(443, 123),
                               DUSize(33, 18));
    m_checkSaveImages = new wxCheckBox(this, kIdSaveImages, wxS("Save recovered images"),
                                       DUPoint(46, 146), wxSize(DUSize(120, 10).x, -1));
    m_staticLine = new wxStaticText(this, kIdStaticLine, wxEmptyString, DUPoint(38, 171),
                                    DUSize(450, 20), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_progress = new wxGauge(this, ID_PROGRESS_BAR, 100, DUPoint(35, 197), DUSize(450, 11));
    m_staticStatus = new wxStaticText(this, kIdStaticStatus,
                                      wxS("Please wait while process is running...."),
                                      DUPoint(39, 212), DUSize(222, 15), wxST_NO_AUTORESIZE);
    // The documents' bar and its count share the button row between Home and Back, wide
    // enough to read as a bar.
    m_progressSmall = new wxGauge(this, kIdProgressSmall, 1, DUPoint(130, 282), DUSize(120, 11),
                                  wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_staticSmall = new wxStaticText(this, kIdStaticSmall, wxS("Static"), DUPoint(256, 282),
                                     DUSize(78, 11), wxST_NO_AUTORESIZE);

    // Stop shares Save's place and shows only while a run goes on.
    if (m_btnStop) m_btnStop->Hide();
    m_progress->Hide();
    m_progress->SetValue(0);
    m_staticLine->Hide();
    m_progressSmall->Hide();
    m_progressSmall->SetValue(0);
    m_staticSmall->Hide();
    m_staticStatus->Hide();
    m_checkSaveImages->SetValue(true);

    m_btnBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBrowseFolder(); });
}

void COmbrevantSaveFilesDlg::OnBnClickedBrowseFolder()
{
    if (PageRunningFlag() == 1) {
        ShowNotice(kBusyText);
        return;
    }
    wxString chosen;
    if (!Prompts().ChooseFolder(this, kChooseTitle, chosen)) return;
    chosen.Trim(false).Trim(true);
    if (!chosen.empty() && wxDirExists(chosen)) m_editDestination->SetValue(chosen);
}

std::vector<std::wstring> COmbrevantSaveFilesDlg::DocumentsToSave() const
{
    std::vector<std::wstring> documents;
    if (TheAppState().m_nSelectionKind == 2) {
        if (ParentPage()) documents = ParentPage()->ListedFiles();
    } else if (!TheAppState().m_strSourceFile.empty()) {
        documents.push_back(TheAppState().m_strSourceFile);
    }
    return documents;
}

void COmbrevantSaveFilesDlg::OnBnClickedSave()
{
    if (PageRunningFlag() == 1) {
        ShowNotice(kBusyText);
        return;
    }
    wxString destination = m_editDestination->GetValue();
    destination.Trim(false).Trim(true);
    if (destination.empty()) {
        ShowNotice(kNoDestination);
        return;
    }
    if (!IsWritableFolder(WideToFsPath(destination.ToStdWstring()))) {
        ShowNotice(kBadDestination);
        return;
    }
    SaveJob job;
    job.documents = DocumentsToSave();
    if (job.documents.empty()) {
        ShowNotice(kNoDocuments);
        return;
    }
    job.workFolder = GetWorkFolder();
    if (job.workFolder.empty()) {
        ShowNotice(kNoWorkFolder);
        return;
    }
    job.destination = destination.ToStdWstring();
    job.saveImages = m_checkSaveImages->GetValue();
    job.recoveryMode = TheAppState().m_nRecoveryMode == 2 ? 2 : 1;
    m_runDocuments = job.documents;
    m_currentDocument.clear();

    SetProcessRunning(1);
    m_saving = true;
    m_lastReport = SaveReport{};
    m_progress->SetValue(0);
    m_progressSmall->SetRange(static_cast<int>(job.documents.size()));
    m_progressSmall->SetValue(0);
    m_staticStatus->SetLabel(wxEmptyString);
    ShowRunControls(true);

    SaveRun::Events events;
    events.documentStarted = [this](size_t index, size_t count, const std::wstring& path) {
        m_ui.Post([this, index, count, path] { OnDocumentStarted(index, count, path); });
    };
    events.status = [this](const std::wstring& text) {
        m_ui.Post([this, text] { OnStatusText(text); });
    };
    events.finished = [this](const SaveReport& report) {
        m_ui.Post([this, report] { OnRunFinished(report); });
    };
    if (!m_run.Start(std::move(job), &m_progressModel, std::move(events))) {
        // No worker could be started: the run ends before it began, and says so.
        SetProcessRunning(0);
        m_saving = false;
        ShowRunControls(false);
        m_staticStatus->SetLabel(wxString(kSaveAborted));
        ShowNotice(kNoThread);
    }
}

void COmbrevantSaveFilesDlg::OnStatusText(const std::wstring& text)
{
    // With several documents, the outcome of one of them must not read as the end of the
    // run: it carries the document's name.
    if (m_runDocuments.size() > 1 && !m_currentDocument.empty() && !IsStepText(text))
        m_staticStatus->SetLabel(FileNameOf(m_currentDocument) + wxS(": ") + wxString(text));
    else
        m_staticStatus->SetLabel(text);
}

void COmbrevantSaveFilesDlg::OnBnClickedStop()
{
    // After a Yes the run has only its end left to reach: the question is not asked again.
    if (m_saving && IsProcessRunning() == 0) return;
    WizardPage::OnBnClickedStop();
}

void COmbrevantSaveFilesDlg::ShowRunControls(bool running)
{
    if (running) {
        m_progress->Show();
        m_staticStatus->Show();
    }
    // The line naming the document in hand and the documents' bar belong to a run going on;
    // the bar above and the status line stay to show how the run ended.
    m_staticLine->Show(running);
    m_progressSmall->Show(running);
    m_staticSmall->Show(running);
    if (m_btnStop) m_btnStop->Show(running);
    if (m_btnSave) m_btnSave->Show(!running);
    // The browse button stays live while a save runs: pressing it explains why it cannot be
    // used now, as Back, Home and Close do.
    m_editDestination->Enable(!running);
    m_checkSaveImages->Enable(!running);
}

void COmbrevantSaveFilesDlg::OnDocumentStarted(size_t index, size_t count, const std::wstring& path)
{
    m_staticLine->SetLabel(wxS("Please wait while ") + FileNameOf(path) +
                           wxS(" is processing...."));
    m_progressSmall->SetRange(static_cast<int>(std::max<size_t>(count, 1)));
    m_progressSmall->SetValue(static_cast<int>(index + 1));
    m_staticSmall->SetLabel(wxString::Format(wxS("%zu/%zu"), index + 1, count));
    // The last document's outcome gives way to the run's own text until this one's steps begin.
    m_currentDocument = path;
    if (index > 0) m_staticStatus->SetLabel(kRunStatus);
}

void COmbrevantSaveFilesDlg::ApplyProgress()
{
    m_progressModel.ApplyTo(*m_progress);
}

void COmbrevantSaveFilesDlg::OnRunFinished(const SaveReport& report)
{
    m_run.Join();
    SetProcessRunning(0);
    m_saving = false;
    if (m_closing) return;
    m_lastReport = report;
    ShowRunControls(false);
    if (report.stopped) {
        m_staticStatus->SetLabel(wxString(kSaveAborted));
        return;
    }
    // The documents saved, in the order they were handled (the results follow the documents).
    wxString saved;
    for (size_t i = 0; i < report.results.size() && i < m_runDocuments.size(); ++i)
        if (report.results[i].outcome == RebuildOutcome::Saved &&
            std::find(report.encryptedRepacked.begin(), report.encryptedRepacked.end(),
                      m_runDocuments[i]) == report.encryptedRepacked.end())   // named apart
            saved += wxS("\n") + wxString(m_runDocuments[i]);
    if (report.failed.empty()) {
        // One document: the run's own words say it all. Several: they are named too.
        wxString text = wxString(kSaveCompletedAll);
        if (m_runDocuments.size() > 1 && !saved.empty()) text += wxS("\n\n") + kSomeSaved + saved;
        ShowNotice(wxString(WithSaveExplanations(text.ToStdWstring(), report)));
        return;
    }
    // The saved documents first, then those of which only pictures were saved, apart from
    // those that failed.
    wxString failed, picturesOnly;
    for (const std::wstring& document : report.failed) {
        if (ExplainedApart(report, document)) continue;
        bool pictures = std::find(report.picturesOnly.begin(), report.picturesOnly.end(),
                                  document) != report.picturesOnly.end();
        (pictures ? picturesOnly : failed) += wxS("\n") + wxString(document);
    }
    wxString text;
    auto add = [&text](const wxString& heading, const wxString& names) {
        if (names.empty()) return;
        text += (text.empty() ? wxString() : wxString(wxS("\n\n"))) + heading + names;
    };
    add(kSomeSaved, saved);
    add(kSomeFailed, failed);
    add(kSomeKeptOnlyPictures, picturesOnly);
    ShowNotice(wxString(WithSaveExplanations(text.ToStdWstring(), report)));
}
