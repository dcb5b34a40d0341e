// The wizard's message box: the program's caption, the picture of the message's kind
// (information, question, warning, error) beside the text, OK or Yes and No, and an optional
// "Do not show again" check box, all in the wizard's dark look. The toolkit's own message
// dialog shows no picture and follows the desktop's theme, not the wizard's.
//
// Enter presses the default button (OK, or Yes unless wxNO_DEFAULT); Escape and the window
// manager's close answer OK for a notice and No for a question.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxBoxSizer;
class wxCheckBox;
class wxStaticBitmap;

class MessageBoxDialog : public wxDialog {
public:
    // style: wxOK or wxYES_NO, with one of wxICON_INFORMATION, wxICON_QUESTION,
    // wxICON_WARNING, wxICON_ERROR (none: information) and optionally wxNO_DEFAULT.
    MessageBoxDialog(wxWindow* owner, const wxString& text, const wxString& caption, long style);

    // Adds the check box under the text; call before ShowModal.
    void ShowCheckBox(const wxString& label, bool checked);
    bool IsCheckBoxChecked() const;

    // The name of the picture shown (e.g. "msg-question.svg"), for tests.
    const char* IconName() const { return m_iconName; }
    wxStaticBitmap* Icon() const { return m_icon; }
    wxButton* DefaultButton() const { return m_default; }

private:
    void Answer(int id);
    void BuildControls(const wxString& text);

    long m_style;
    const char* m_iconName;
    wxStaticBitmap* m_icon = nullptr;
    wxCheckBox* m_check = nullptr;
    wxButton* m_default = nullptr;
    wxBoxSizer* m_textColumn = nullptr;
    int m_escapeAnswer;
};
