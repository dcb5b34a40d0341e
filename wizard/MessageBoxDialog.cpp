/*
 * Builds a dark-themed message box: an icon chosen from the style's icon flag, wrapped text, and
 * OK or Yes and No buttons, with an optional check box added after construction. Every way of
 * answering goes through Answer, whether a button, Escape, Enter or the close box. Answer accepts
 * only OK, Yes or No, and either ends the modal loop or stores the code and hides the box.
 */
#include "wizard/MessageBoxDialog.h"

#include "wizard/PageLook.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

const char* IconFor(long style)
{
    // The checks run in order, so a style with several icon flags gets error before warning before
    // question; a style without one gets the information icon.
    if (style & wxICON_ERROR) return "msg-error.svg";
    if (style & wxICON_WARNING) return "msg-warning.svg";
    if (style & wxICON_QUESTION) return "msg-question.svg";
    return "msg-information.svg";
}

} // namespace

MessageBoxDialog::MessageBoxDialog(wxWindow* owner, const wxString& text, const wxString& caption,
                                   long style)
    : m_style(style), m_iconName(IconFor(style)),
      m_escapeAnswer((style & wxYES_NO) ? wxID_NO : wxID_OK)
{
    look::PreferDarkToolkitTheme();
    Create(owner, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
    SetFont(look::PageFont().Scaled(1.1f));
    SetBackgroundColour(look::kBackground);
    SetForegroundColour(look::kText);
    BuildControls(text);
    look::ApplyDarkLook(this);
    look::CentreOver(this, owner);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { Answer(e.GetId()); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Answer(m_escapeAnswer); });
    // The toolkit settles the box's final size only as it maps the window (the wrapped text
    // takes less room than measured beforehand); the box cannot be resized, so every change
    // of its size is that settling, and the box is centred again.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (IsShown()) look::CentreOver(this, GetParent());
    });
    // The keyboard starts on the default button each time the box is shown.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        m_default->SetFocus();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        switch (e.GetKeyCode()) {
        case WXK_ESCAPE:
            Answer(m_escapeAnswer);
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            // The focused button answers for itself; elsewhere Enter means the default.
            if (auto* focused = dynamic_cast<wxButton*>(FindFocus())) {
                if (focused->GetParent() == this) {
                    Answer(focused->GetId());
                    return;
                }
            }
            Answer(m_default->GetId());
            return;
        default:
            e.Skip();
        }
    });
}

void MessageBoxDialog::BuildControls(const wxString& text)
{
    const wxSize iconSize(48, 48);
    m_icon = new wxStaticBitmap(this, wxID_ANY, look::Artwork(m_iconName, iconSize));
    auto* label = new wxStaticText(this, wxID_ANY, text);
    label->Wrap(FromDIP(420));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto addButton = [&](int id, const wxString& caption) {
        auto* button = new wxButton(this, id, caption);
        buttons->Add(button, 0, wxLEFT, FromDIP(8));
        return button;
    };
    if (m_style & wxYES_NO) {
        wxButton* yes = addButton(wxID_YES, wxS("Yes"));
        wxButton* no = addButton(wxID_NO, wxS("No"));
        // wxNO_DEFAULT makes No the default, so Enter with no button focused answers No.
        m_default = (m_style & wxNO_DEFAULT) ? no : yes;
    } else {
        m_default = addButton(wxID_OK, wxS("OK"));
    }
    m_default->SetDefault();
    m_default->SetFocus();

    auto* textColumn = new wxBoxSizer(wxVERTICAL);
    textColumn->Add(label, 0, wxALIGN_LEFT);
    m_textColumn = textColumn;

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(m_icon, 0, wxALIGN_TOP | wxRIGHT, FromDIP(14));
    body->Add(textColumn, 1, wxALIGN_CENTER_VERTICAL);

    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(body, 1, wxEXPAND | wxALL, FromDIP(16));
    all->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
    SetSizerAndFit(all);
}

void MessageBoxDialog::ShowCheckBox(const wxString& label, bool checked)
{
    // A second call is ignored; the label and checked state from the first call stay.
    if (m_check) return;
    m_check = new wxCheckBox(this, wxID_ANY, label);
    m_check->SetValue(checked);
    m_check->SetBackgroundColour(look::kBackground);
    m_check->SetForegroundColour(look::kText);
    // The check box goes below the text. Fit then enlarges the box, which is centred again at its
    // new size.
    m_textColumn->Add(m_check, 0, wxTOP, FromDIP(10));
    GetSizer()->Fit(this);
    look::CentreOver(this, GetParent());
}

bool MessageBoxDialog::IsCheckBoxChecked() const
{
    // False when no check box was added.
    return m_check && m_check->GetValue();
}

void MessageBoxDialog::Answer(int id)
{
    // Any other id is ignored, and the box stays open.
    if (id != wxID_OK && id != wxID_YES && id != wxID_NO) return;
    if (IsModal()) {
        EndModal(id);
    } else {
        // When shown without a modal loop, the answer is kept as the return code, to be read with
        // GetReturnCode after the box hides.
        SetReturnCode(id);
        Hide();
    }
}
