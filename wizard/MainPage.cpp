#include "wizard/MainPage.h"

#include "core/FsPath.h"
#include "core/WorkFiles.h"
#include "wizard/AppState.h"
#include "wizard/PageLook.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/UserPrompts.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <unistd.h>

namespace {

const wxString kInvalidPathText =
    wxS("Please select valid odt file path to continue the recovery process.");

// The chooser's filter: every name that ends in "odt", in any case. The chooser matches
// patterns case-sensitively, so each spelling is listed and "REPORT.ODT" shows as well.
wxString OdtFilter()
{
    wxString patterns;
    for (int mask = 0; mask < 8; ++mask) {
        if (mask) patterns += ';';
        patterns += '*';
        patterns += (mask & 4) ? 'O' : 'o';
        patterns += (mask & 2) ? 'D' : 'd';
        patterns += (mask & 1) ? 'T' : 't';
    }
    return wxS(".odt Files (*.odt)|") + patterns;
}

} // namespace

CQuendrimarDorvellanDlgProjDlg::CQuendrimarDorvellanDlgProjDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 300), kNext)
{
}

void CQuendrimarDorvellanDlgProjDlg::SetUpControls()
{
    new wxStaticBox(this, wxID_ANY, wxString(), DUPoint(38, 107), DUSize(445, 55));
    m_radioSingle = new wxRadioButton(this, ID_SINGLE_FILE_RADIO, wxS("Select single odt file"),
                                      DUPoint(43, 116), wxDefaultSize, wxRB_GROUP);
    m_editPath = new wxTextCtrl(this, ID_PATH_EDIT, wxString(), DUPoint(52, 132),
                                DUSize(388, 16));
    m_btnBrowse = new wxButton(this, ID_BROWSE_BUTTON, wxS("...."), DUPoint(445, 131),
                               DUSize(31, 18));
    m_btnBrowse->SetToolTip(wxS("Browse Writer file for recovery."));
    new wxStaticBox(this, wxID_ANY, wxString(), DUPoint(38, 165), DUSize(445, 37));
    // One group for both, so the toolkit keeps exactly one of them selected.
    m_radioMultiple = new wxRadioButton(this, ID_MULTIPLE_FILES_RADIO,
                                        wxS("Select multiple odt files"), DUPoint(43, 180));

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedSingleFile(); },
         ID_SINGLE_FILE_RADIO);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedMultipleFiles(); },
         ID_MULTIPLE_FILES_RADIO);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBrowseFile(); }, ID_BROWSE_BUTTON);

    OnBnClickedSingleFile();
}

void CQuendrimarDorvellanDlgProjDlg::OnBnClickedSingleFile()
{
    m_radioSingle->SetValue(true);   // clears the other radio of the group
    m_editPath->Enable();
    m_editPath->SetBackgroundColour(look::kSurface);
    m_editPath->SetForegroundColour(look::kText);
    m_btnBrowse->Enable();
}

void CQuendrimarDorvellanDlgProjDlg::OnBnClickedMultipleFiles()
{
    // The path stays in the edit, shown dimmed so it plainly does not count.
    m_editPath->Disable();
    m_editPath->SetBackgroundColour(look::kBackground);
    m_editPath->SetForegroundColour(look::kMuted);
    m_btnBrowse->Disable();
    m_radioMultiple->SetValue(true);   // clears the other radio of the group
}

void CQuendrimarDorvellanDlgProjDlg::OnBnClickedBrowseFile()
{
    wxString path;
    if (Prompts().ChooseFile(this, wxS("Open"), OdtFilter(), path))
        m_editPath->SetValue(path);
}

void CQuendrimarDorvellanDlgProjDlg::OnBnClickedNext()
{
    try {
        AppState& state = TheAppState();
        if (m_radioSingle->GetValue()) {
            wxString path = m_editPath->GetValue();
            // The only checks: ".odt" anywhere in the path, in any case, and something of that
            // name exists (a folder too). The path is kept as typed.
            if (path.Upper().Find(wxS(".ODT")) == wxNOT_FOUND) {
                ShowNotice(kInvalidPathText);
                return;
            }
            if (!PathExists(path.ToStdWstring())) {
                ShowNotice(kInvalidPathText);
                return;
            }
            state.m_nSelectionKind = 1;
            state.m_strSourceFile = path.ToStdWstring();
        }
        if (m_radioMultiple->GetValue()) {
            state.m_nSelectionKind = 2;
            state.m_strSourceFile.clear();
        }
        MoveOn<COmbrevantRecoveryModeDlg>(m_pNextPage,
                                          [this] { return new COmbrevantRecoveryModeDlg(this); });
    } catch (...) {
    }
}
