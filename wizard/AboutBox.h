// The About box: the program's picture and an OK button, shown modally from the Help menu.
#pragma once

#include <wx/dialog.h>

class wxButton;

class COmbrevantAboutDlg : public wxDialog {
public:
    explicit COmbrevantAboutDlg(wxWindow* parent);

    // Creates the window and its controls. Returns false when the window could not be made.
    bool CreateAbout();

    // OK ends the modal run.
    void OnBnClickedOk();

    wxButton* OkButton() const { return m_btnOk; }

private:
    wxWindow* m_parent;
    wxButton* m_btnOk = nullptr;
};

// Shows the About box modally.
void ShowAboutBox();
