#include "wizard/AboutBox.h"

#include "wizard/PageLook.h"
#include "wizard/WizardPage.h"

#include <wx/button.h>
#include <wx/statbmp.h>

namespace {

// Dialog units to pixels with the wizard's fixed base units (see WizardPage).
wxPoint Px(int x, int y) { return wxPoint(WizardPage::DUToPixelsX(x), WizardPage::DUToPixelsY(y)); }
wxSize PxSize(int w, int h) { return wxSize(WizardPage::DUToPixelsX(w), WizardPage::DUToPixelsY(h)); }

} // namespace

COmbrevantAboutDlg::COmbrevantAboutDlg(wxWindow* parent) : m_parent(parent) {}

bool COmbrevantAboutDlg::CreateAbout()
{
    look::PreferDarkToolkitTheme();
    if (!wxDialog::Create(m_parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxBORDER_NONE))
        return false;
    SetFont(WizardPage::PageFont());
    SetBackgroundColour(look::kBackground);
    SetForegroundColour(look::kText);
    SetClientSize(PxSize(220, 124));

    new wxStaticBitmap(this, wxID_ANY, look::AboutBitmap(), Px(0, 0),
                       PxSize(220, 124));
    m_btnOk = new wxButton(this, wxID_OK, wxS("OK"), Px(94, 97), PxSize(50, 14));
    m_btnOk->SetBitmap(look::Artwork("ok.svg", wxSize(20, 20)));
    m_btnOk->SetBitmapPosition(wxLEFT);
    m_btnOk->SetToolTip(wxS("OK"));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOk(); }, wxID_OK);

    look::ApplyDarkLook(this);
    look::DrawThinBorder(this);
    look::EnableDragging(this);
    look::AddStaticDragHandles(this);
    look::SwallowEnterAndEscape(this);
    // Closing by the window manager counts as OK; there is nothing to lose.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnBnClickedOk(); });
    CentreOnScreen();
    return true;
}

void COmbrevantAboutDlg::OnBnClickedOk()
{
    if (IsModal())
        EndModal(wxID_OK);
    else
        Hide();
}
