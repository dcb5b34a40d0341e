// Everything that waits for a person goes through this interface: message boxes, the file and
// folder choosers, and handing a file or address to the desktop. The program installs the real
// dialogs; tests install a scripted fake that records every text and answers as told.
//
// Call it on the UI thread only. A worker that needs an answer marshals the call to the UI
// thread (CallAfter) and waits for the result.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <memory>

class wxWindow;

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // A message box with the program's caption. style: wxOK | wxICON_INFORMATION for notices,
    // wxYES_NO | wxICON_QUESTION for questions. Returns wxID_OK, wxID_YES or wxID_NO.
    virtual int MessageBox(wxWindow* owner, const wxString& text, long style) = 0;

    // A notice with a "Do not show again" check box; doNotShowAgain receives its state.
    virtual int MessageBoxWithCheck(wxWindow* owner, const wxString& text, long style,
                                    bool& doNotShowAgain) = 0;

    // One file. Returns false when the chooser was cancelled.
    virtual bool ChooseFile(wxWindow* owner, const wxString& title, const wxString& wildcard,
                            wxString& path) = 0;

    // Several files. Returns false when the chooser was cancelled.
    virtual bool ChooseFiles(wxWindow* owner, const wxString& title, const wxString& wildcard,
                             wxArrayString& paths) = 0;

    // A folder. Returns false when the chooser was cancelled.
    virtual bool ChooseFolder(wxWindow* owner, const wxString& title, wxString& path) = 0;

    // Opens a local file with the desktop's default application.
    virtual bool OpenWithDefaultApplication(const wxString& path) = 0;

    // Opens an address (file: or http:) in the default browser.
    virtual bool OpenInBrowser(const wxString& url) = 0;
};

// The prompts in use. Starts as the real dialogs.
UserPrompts& Prompts();

// Replaces the prompts (tests); returns the previous ones. Passing null restores the real ones.
std::unique_ptr<UserPrompts> SetPrompts(std::unique_ptr<UserPrompts> prompts);

// Prompts for unattended runs (QD_CONSOLE_PROMPTS=1): every message is printed on standard
// output as "prompt: <text>" and answered OK (notices) or No (questions); every chooser is
// cancelled and nothing is opened.
std::unique_ptr<UserPrompts> MakeConsolePrompts();

// The folder every file and folder chooser opens in: the user's documents folder when there is
// one, else the home folder; never the program's working folder.
wxString ChooserStartFolder();

// The caption of every message box and the title of every page.
extern const wxString kAppTitle;
