#include "wizard/AboutBox.h"

#include "wizard/PageLook.h"

#include <wx/button.h>
#include <wx/statbmp.h>

COmbrevantAboutDlg::COmbrevantAboutDlg(wxWindow* parent, wxWindow* over)
    : m_parent(parent), m_over(over ? over : parent)
{
}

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

    new wxStaticBitmap(this, wxID_ANY, look::AboutBundle(), look::DUPoint(0, 0),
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
    // Enter and Escape are swallowed as on the pages: only OK ends the box. Closing by the
    // window manager counts as OK; there is nothing to lose.
    look::SwallowEnterAndEscape(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnBnClickedOk(); });
    // The box takes the keys as it opens, on OK, also when it was chosen from the Help menu,
    // whose closing would hand them back to the page below. Done once the box is on the
    // screen and the menu has let go.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter([this] { TakeKeyboardFocus(); });
    });
    // Over the page it was opened from, as that page is on the screen.
    look::CentreOver(this, m_over);
    return true;
}

void COmbrevantAboutDlg::TakeKeyboardFocus()
{
    if (!IsShown()) return;
    Raise();
    if (m_btnOk) m_btnOk->SetFocus();
}

void COmbrevantAboutDlg::OnBnClickedOk()
{
    if (IsModal())
        EndModal(wxID_OK);
    else
        Hide();
}

void ShowAboutBox(wxWindow* over)
{
    // Owned by the page it is opened from, so the window manager keeps it above that page.
    COmbrevantAboutDlg box(over);
    if (box.CreateAbout()) box.ShowModal();
}
