#include "wizard/AboutBox.h"

#include "wizard/PageLook.h"

#include <wx/button.h>
#include <wx/statbmp.h>

COmbrevantAboutDlg::COmbrevantAboutDlg(wxWindow* parent) : m_parent(parent) {}

bool COmbrevantAboutDlg::CreateAbout()
{
    look::PreferDarkToolkitTheme();
    if (!wxDialog::Create(m_parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxBORDER_NONE))
        return false;
    SetFont(look::PageFont());
    SetBackgroundColour(look::kBackground);
    SetForegroundColour(look::kText);
    SetClientSize(look::DUSize(220, 124));

    new wxStaticBitmap(this, wxID_ANY, look::AboutBitmap(), look::DUPoint(0, 0),
                       look::DUSize(220, 124));
    m_btnOk = new wxButton(this, wxID_OK, wxS("OK"), look::DUPoint(94, 97),
                           look::DUSize(50, 14));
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

void ShowAboutBox()
{
    COmbrevantAboutDlg box(nullptr);
    if (box.CreateAbout()) box.ShowModal();
}
