// The application: refuses to run beside another instance, then runs the main page modally;
// the program ends when that run ends. The shared state is wizard/AppState.h's AppState.
#pragma once

#include "wizard/AppState.h"

#include <wx/app.h>

class CSingleInstanceGuard;

class CQuendrimarDorvellanDlgProjApp : public wxApp {
public:
    // The guard built when the process started (before the application object).
    static void SetInstanceGuard(const CSingleInstanceGuard* guard);

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    // The state shared by the pages and their workers.
    AppState& State() { return TheAppState(); }

private:
    static const CSingleInstanceGuard* s_guard;
};

wxDECLARE_APP(CQuendrimarDorvellanDlgProjApp);
