// The program's entry point. The single-instance guard is built first, before the application
// object and any other code of the program, and released last.
#include "core/ProcessAllocator.h"
#include "wizard/App.h"
#include "wizard/support/SingleInstanceGuard.h"

static CSingleInstanceGuard g_instanceGuard(kInstanceName);

wxIMPLEMENT_APP_NO_MAIN(CQuendrimarDorvellanDlgProjApp);

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    CQuendrimarDorvellanDlgProjApp::SetInstanceGuard(&g_instanceGuard);
    return wxEntry(argc, argv);
}
