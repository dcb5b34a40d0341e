/*
 * Builds the recovery-mode page and hands the chosen mode on. SetUpControls makes a group box with
 * a Standard and an Advanced radio button in one group, and an info button beside each whose
 * tooltip holds that mode's description; it binds the four controls and selects Standard.
 * OnBnClickedNext writes the selected mode into the shared application state. It then moves on by
 * the state's selection kind: to the preview page for kind 1, or to the add-files page for kind 2,
 * which is given any document list kept from an earlier Back.
 */
#include "wizard/RecoveryModePage.h"

#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/PageLook.h"
#include "wizard/PreviewPage.h"

#include <wx/bmpbuttn.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>

const wxString COmbrevantRecoveryModeDlg::kStandardInfoText = wxS(
    "Select this option to extract data and images from corrupt odt file(Preview is available).");
const wxString COmbrevantRecoveryModeDlg::kAdvancedInfoText =
    wxS("Select this option to scan corrupt odt file and create new repaired odt file(Preview is "
        "not available).");

COmbrevantRecoveryModeDlg::COmbrevantRecoveryModeDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 301), kNext | kBack)
{
}

void COmbrevantRecoveryModeDlg::SetUpControls()
{
    new wxStaticBox(this, wxID_ANY, wxS("Select Recovery mode"), DUPoint(79, 106),
                    DUSize(374, 80));
    m_radioStandard = new wxRadioButton(this, ID_STANDARD_RADIO, wxS("Standard Mode"),
                                        DUPoint(87, 122), wxDefaultSize, wxRB_GROUP);
    // One group for both, so the toolkit keeps exactly one of them selected.
    m_radioAdvanced = new wxRadioButton(this, ID_ADVANCED_RADIO, wxS("Advanced Mode"),
                                        DUPoint(87, 144));

    // Makes one info button at the given height in dialog units, so both buttons share size,
    // artwork, background and focus rule and differ only in id, height and tooltip.
    auto makeInfo = [this](int id, int yDU, const wxString& tip) {
        auto* button = new wxBitmapButton(this, id, look::Artwork("info.svg", wxSize(16, 16)),
                                          DUPoint(165, yDU), DUSize(16, 16), wxBORDER_NONE);
        button->SetToolTip(tip);
        button->SetBackgroundColour(look::kBackground);   // flat on the page
        button->SetCanFocus(false);   // its text is a tooltip: nothing to do from the keyboard
        return button;
    };
    m_btnStandardInfo = makeInfo(ID_STANDARD_INFO, 120, kStandardInfoText);
    m_btnAdvancedInfo = makeInfo(ID_ADVANCED_INFO, 141, kAdvancedInfoText);

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedStandardMode(); },
         ID_STANDARD_RADIO);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedAdvancedMode(); },
         ID_ADVANCED_RADIO);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedStandardInfo(); }, ID_STANDARD_INFO);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedAdvancedInfo(); }, ID_ADVANCED_INFO);

    // A fresh page always starts in Standard mode, so Next finds one mode selected even when the
    // user never touched the radios.
    OnBnClickedStandardMode();
}

void COmbrevantRecoveryModeDlg::OnBnClickedStandardMode()
{
    m_radioStandard->SetValue(true);   // clears the other radio of the group
}

void COmbrevantRecoveryModeDlg::OnBnClickedAdvancedMode()
{
    m_radioAdvanced->SetValue(true);   // clears the other radio of the group
}

// The description reaches the user as the tooltip; a press only sets it again.
void COmbrevantRecoveryModeDlg::OnBnClickedStandardInfo()
{
    m_btnStandardInfo->SetToolTip(kStandardInfoText);
}

void COmbrevantRecoveryModeDlg::OnBnClickedAdvancedInfo()
{
    m_btnAdvancedInfo->SetToolTip(kAdvancedInfoText);
}

void COmbrevantRecoveryModeDlg::OnBnClickedNext()
{
    // Anything thrown while moving on is caught and dropped here, so no exception leaves this
    // handler; the mode may already have been written to the state by then.
    try {
        AppState& state = TheAppState();
        // Each radio is tested on its own; if neither reads as selected, the state keeps the mode
        // it had before.
        if (m_radioStandard->GetValue()) state.m_nRecoveryMode = RecoveryMode::Standard;
        if (m_radioAdvanced->GetValue()) state.m_nRecoveryMode = RecoveryMode::Advanced;
        // Only kinds 1 and 2 lead anywhere; any other selection kind leaves Next with nothing to
        // do beyond recording the mode.
        if (state.m_nSelectionKind == 1)
            MoveOn<COmbrevantFilePreviewDlg>(
                m_pPreviewPage, [this] { return new COmbrevantFilePreviewDlg(this); });
        if (state.m_nSelectionKind == 2) {
            auto* page = MoveOn<COmbrevantAddMultipleFilesDlg>(
                m_pAddFilesPage, [this] { return new COmbrevantAddMultipleFilesDlg(this); });
            // Back and Next again keep the list the user made.
            if (page) {
                // The kept list is handed over once and then cleared, so a later Next does not
                // list it again unless a Back stores a new one through KeepDocumentList; when no
                // page comes back, the list stays kept for the next try.
                page->RestoreRows(m_keptDocuments);
                m_keptDocuments.clear();
            }
        }
    } catch (...) {
    }
}
