// The About box: the program's picture and an OK button, shown modally from the Help menu.
#pragma once

#include <wx/dialog.h>

class wxButton;

class COmbrevantAboutDlg : public wxDialog {
public:
    // over: the window the box is centred on (the page it was opened from); parent when null.
    explicit COmbrevantAboutDlg(wxWindow* parent, wxWindow* over = nullptr);

    // Creates the window and its controls. Returns false when the window could not be made.
    bool CreateAbout();

    // OK, Enter and Escape end the modal run.
    void OnBnClickedOk();

    wxButton* OkButton() const { return m_btnOk; }

    // Brings the box to the front with the keyboard on OK (runs when the box is shown).
    void TakeKeyboardFocus();

private:
    wxWindow* m_parent;
    wxWindow* m_over;
    wxButton* m_btnOk = nullptr;
};

// Shows the About box modally, centred on over (the page it was opened from; the screen when
// null).
void ShowAboutBox(wxWindow* over = nullptr);
