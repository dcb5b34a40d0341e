/*
 * Implements the wizard test fixture and its helpers. SetUp saves $TMPDIR and points it at a fresh
 * mkdtemp folder, so the work folder lands inside that folder. It also installs scripted prompts
 * in place of real dialogs and resets the shared app state. TearDown undoes these steps in
 * reverse: it destroys leftover windows, drops the prompts, restores $TMPDIR and deletes the
 * folder. Press and Choose send the command event that a click would send, so page handlers run at
 * once inside the test.
 */
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/AppState.h"
#include "wizard/WizardPage.h"

#include <wx/radiobut.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void RemoveTree(const std::string& path)
{
    // chmod -R first gives the owner back all rights on folders a test locked (for example to
    // 0500), so that rm -rf can enter and empty them; both commands' errors are discarded.
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

} // namespace

void WizardTest::SetUp()
{
    const char* old = std::getenv("TMPDIR");
    m_hadTmp = old != nullptr;
    if (old) m_oldTmp = old;
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array, not a string literal.
    char templ[] = "/tmp/qd-wizard-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_tmp = templ;
    setenv("TMPDIR", m_tmp.c_str(), 1);
    auto scripted = std::make_unique<ScriptedPrompts>();
    // The fixture keeps only a raw pointer while SetPrompts owns the object; TearDown nulls it
    // right after SetPrompts(nullptr) so no test can reach a freed object.
    prompts = scripted.get();
    SetPrompts(std::move(scripted));
    AppState& state = TheAppState();
    state.SetProcessRunning(0);
    state.m_nSelectionKind = 0;
    state.m_nRecoveryMode = RecoveryMode{};
    state.m_strSourceFile.clear();
    state.m_arrImageFiles.clear();
}

void WizardTest::TearDown()
{
    // Windows are destroyed while the prompts are still installed; the folder is removed only
    // after $TMPDIR points back to its old value.
    DestroyAllPages();
    SetPrompts(nullptr);
    prompts = nullptr;
    if (m_hadTmp)
        setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    RemoveTree(m_tmp);
}

bool WizardTest::WorkFolderExists() const
{
    struct stat st;
    // lstat does not follow links, so a symbolic link planted at the path also counts as existing.
    return lstat(WorkFolderPath().c_str(), &st) == 0;
}

void WizardTest::FillWorkFolder() const
{
    mkdir(WorkFolderPath().c_str(), 0700);
    mkdir((WorkFolderPath() + "/report.odt").c_str(), 0700);
    WriteFile(WorkFolderPath() + "/report.odt/content.xml", "<x/>");
}

void Press(wxButton* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void Choose(wxWindow* radio)
{
    ASSERT_NE(radio, nullptr);
    // Any window may be passed in, but anything other than a radio button fails the assertion
    // before any event is sent.
    auto* rb = dynamic_cast<wxRadioButton*>(radio);
    ASSERT_NE(rb, nullptr);
    // SetValue changes the button without sending an event, so the event is built and sent by
    // hand; SetInt(1) marks it as a selection.
    rb->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, rb->GetId());
    event.SetEventObject(rb);
    event.SetInt(1);
    rb->GetEventHandler()->ProcessEvent(event);
}

void DestroyAllPages()
{
    // The list is copied first because destroying windows changes wxTopLevelWindows during the
    // loop. Only windows without a parent are destroyed, and their children go with them. Destroy
    // only schedules deletion, so PumpUntil keeps processing until the list is empty, with a limit
    // of 5000.
    std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* w : windows)
        if (!w->GetParent()) w->Destroy();
    PumpUntil([] { return wxTopLevelWindows.empty(); }, 5000);
}

void WriteFile(const std::string& path, const std::string& content)
{
    // Opening the stream truncates an existing file; if the parent folder is missing nothing is
    // written and no error is reported.
    std::ofstream out(path, std::ios::binary);
    out << content;
}
