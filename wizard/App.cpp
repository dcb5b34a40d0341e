#include "wizard/App.h"

#include "wizard/MainPage.h"
#include "wizard/UserPrompts.h"
#include "wizard/support/SingleInstanceGuard.h"

#include <wx/image.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <cstring>

const CSingleInstanceGuard* CQuendrimarDorvellanDlgProjApp::s_guard = nullptr;

void CQuendrimarDorvellanDlgProjApp::SetInstanceGuard(const CSingleInstanceGuard* guard)
{
    s_guard = guard;
}

bool CQuendrimarDorvellanDlgProjApp::OnInit()
{
    wxInitAllImageHandlers();
    SetAppName(wxS("QuendrimarDorvellan"));
    SetAppDisplayName(kAppTitle);

    // Unattended runs (scripts, the start-up tests) answer every prompt on the console.
    const char* console = std::getenv("QD_CONSOLE_PROMPTS");
    if (console && std::strcmp(console, "1") == 0) SetPrompts(MakeConsolePrompts());

    if (s_guard && s_guard->Failed()) {
        // Without the lock nothing keeps two instances from sharing one work folder.
        Prompts().MessageBox(nullptr,
                             wxS("Quendrimar Dorvellan cannot start, because it cannot make sure "
                                 "that it runs only once: ") +
                                 wxString::FromUTF8(s_guard->Error()),
                             wxOK | wxICON_ERROR);
        return false;
    }
    if (s_guard && s_guard->AlreadyRunning()) {
        // No page and no work folder: the running instance's files stay untouched.
        Prompts().MessageBox(nullptr, wxS("Another instance of application is already running"),
                             wxOK | wxICON_INFORMATION);
        return false;
    }
    return true;
}

int CQuendrimarDorvellanDlgProjApp::OnRun()
{
    CQuendrimarDorvellanDlgProjDlg mainPage(nullptr);
    if (!mainPage.CreatePage()) return 1;
    SetTopWindow(&mainPage);
    mainPage.RunWizard();
    SetTopWindow(nullptr);
    return 0;
}

int CQuendrimarDorvellanDlgProjApp::OnExit()
{
    return wxApp::OnExit();
}
