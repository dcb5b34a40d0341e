// The main page: its start state, the path checks of Next, the browse chooser and moving on.
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/RecoveryModePage.h"

#include <wx/radiobut.h>
#include <wx/filefn.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

namespace {

// The exact and only text Next shows for a rejected path. NextChecksThePath compares the whole
// list of prompt texts with this one entry, so an extra or reworded message fails every rejected
// case.
const char kInvalid[] = "Please select valid odt file path to continue the recovery process.";

class MainPage : public WizardTest {
protected:
    // Each call builds a new main page with no parent, expects its controls to be created and
    // shows it. Loops that open a page per round call DestroyAllPages between rounds so earlier
    // pages do not pile up.
    CQuendrimarDorvellanDlgProjDlg* Open()
    {
        auto* page = new CQuendrimarDorvellanDlgProjDlg(nullptr);
        EXPECT_TRUE(page->CreatePage());
        page->Show();
        return page;
    }
};

// FillWorkFolder runs before the page exists, so the last check shows that opening the main page
// removes an existing work folder. The first page has neither Back nor Home.
TEST_F(MainPage, StartsInOneDocumentModeWithEmptyWorkFolder)
{
    FillWorkFolder();
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    EXPECT_TRUE(page->SingleFileRadio()->GetValue());
    EXPECT_FALSE(page->MultipleFilesRadio()->GetValue());
    EXPECT_TRUE(page->PathEdit()->IsEnabled());
    EXPECT_TRUE(page->BrowseButton()->IsEnabled());
    EXPECT_EQ(page->BrowseButton()->GetToolTipText(), "Browse Writer file for recovery.");
    EXPECT_EQ(page->BackButton(), nullptr);
    EXPECT_EQ(page->HomeButton(), nullptr);
    EXPECT_FALSE(WorkFolderExists());
}

// Several-documents mode disables the edit and Browse but keeps the typed text. Choosing the
// already selected single radio a second time must not clear it.
TEST_F(MainPage, RadiosSwitchTheEditAndKeepOneSelected)
{
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    page->PathEdit()->SetValue("kept.odt");
    Choose(page->MultipleFilesRadio());
    EXPECT_FALSE(page->SingleFileRadio()->GetValue());
    EXPECT_FALSE(page->PathEdit()->IsEnabled());
    EXPECT_FALSE(page->BrowseButton()->IsEnabled());
    EXPECT_EQ(page->PathEdit()->GetValue(), "kept.odt");
    Choose(page->SingleFileRadio());
    Choose(page->SingleFileRadio());
    EXPECT_TRUE(page->SingleFileRadio()->GetValue());
    EXPECT_FALSE(page->MultipleFilesRadio()->GetValue());
    EXPECT_TRUE(page->PathEdit()->IsEnabled());
}

// With no scripted file answer, Browse counts as cancelled and the typed path stays. Texts("file")
// counts both chooser openings, the cancelled one included.
TEST_F(MainPage, BrowseFillsThePathAndACancelLeavesIt)
{
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    page->PathEdit()->SetValue("typed.odt");
    Press(page->BrowseButton());   // no answer scripted: cancelled
    EXPECT_EQ(page->PathEdit()->GetValue(), "typed.odt");
    prompts->fileAnswers = {"/docs/chosen.odt"};
    Press(page->BrowseButton());
    EXPECT_EQ(page->PathEdit()->GetValue(), "/docs/chosen.odt");
    EXPECT_EQ(prompts->Texts("file").size(), 2u);
}

// Keeps the filter each file chooser was opened with.
class FilterRecordingPrompts : public ScriptedPrompts {
public:
    // Records the filter and then hands over to ScriptedPrompts, so scripted answers and cancels
    // still behave as in the other tests.
    bool ChooseFile(wxWindow* owner, const wxString& title, const wxString& wildcard,
                    wxString& path) override
    {
        wildcards.push_back(wildcard);
        return ScriptedPrompts::ChooseFile(owner, title, wildcard, path);
    }
    std::vector<wxString> wildcards;
};

TEST_F(MainPage, BrowseFilterShowsDocumentsWhateverTheCaseOfTheirNames)
{
    auto recording = std::make_unique<FilterRecordingPrompts>();
    FilterRecordingPrompts* chooser = recording.get();
    // SetPrompts takes ownership; the raw pointer stays valid while the fixture holds it, and
    // prompts is pointed at the same object so Texts and records read this chooser.
    SetPrompts(std::move(recording));
    prompts = chooser;
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    Press(page->BrowseButton());
    ASSERT_EQ(chooser->wildcards.size(), 1u);
    const wxString wildcard = chooser->wildcards.front();
    EXPECT_EQ(wildcard.BeforeFirst('|'), ".odt Files (*.odt)");
    // One filter; a name shows when any of its patterns matches, case-sensitively as the
    // chooser matches them.
    const wxString patterns = wildcard.AfterFirst('|');
    // No second '|' means one label/pattern pair, with the part after the first '|' being a
    // ';'-separated pattern list.
    ASSERT_EQ(patterns.Find('|'), wxNOT_FOUND);
    auto shown = [&](const wxString& name) {
        for (const wxString& p : wxSplit(patterns, ';'))
            if (wxMatchWild(p, name, false)) return true;
        return false;
    };
    // The patterns must accept every mix of case in the ending, and "xodt" with no dot at all.
    // Names where odt is not the last part must be hidden.
    for (const char* name : {"a.odt", "REPORT.ODT", "b.Odt", "c.oDt", "d.odT", "e.ODt", "xodt"})
        EXPECT_TRUE(shown(name)) << name;
    for (const char* name : {"a.txt", "a.odt.bak", "a.od", "a.odtx"}) EXPECT_FALSE(shown(name)) << name;
}

TEST_F(MainPage, NextChecksThePath)
{
    WriteFile(m_tmp + "/notes.txt", "x");
    WriteFile(m_tmp + "/Report.OdT", "x");
    WriteFile(m_tmp + "/old.odt.bak", "x");
    ASSERT_EQ(mkdir((m_tmp + "/folder.odt").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
        bool accepted;
    };
    // An existing .odt.bak file and a folder named .odt are accepted, while a missing file is
    // rejected, so Next checks that the path exists and that its name holds odt. It does not check
    // the ending or whether the path is a file. A leading space is rejected: the path is not
    // trimmed first.
    const Case cases[] = {
        {"empty", "", false},
        {"no odt in the name", m_tmp + "/notes.txt", false},
        {"missing file", m_tmp + "/missing.odt", false},
        {"mixed case", m_tmp + "/Report.OdT", true},
        {"odt.bak", m_tmp + "/old.odt.bak", true},
        {"folder named .odt", m_tmp + "/folder.odt", true},
        {"not trimmed", " " + m_tmp + "/Report.OdT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuendrimarDorvellanDlgProjDlg* page = Open();
        // Both values are reset before each press. An accepted case then proves Next wrote kind 1
        // and the path, and a rejected case proves it left both untouched.
        prompts->records.clear();
        TheAppState().m_nSelectionKind = 0;
        TheAppState().m_strSourceFile = L"before";
        page->PathEdit()->SetValue(wxString::FromUTF8(c.path));
        Press(page->NextButton());
        if (c.accepted) {
            EXPECT_TRUE(prompts->records.empty());
            EXPECT_EQ(TheAppState().m_nSelectionKind, 1);
            EXPECT_EQ(TheAppState().m_strSourceFile, wxString::FromUTF8(c.path).ToStdWstring());
            ASSERT_NE(page->NextPage(), nullptr);
            EXPECT_TRUE(page->NextPage()->IsShown());
            EXPECT_FALSE(page->IsShown());
        } else {
            EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kInvalid});
            EXPECT_EQ(TheAppState().m_nSelectionKind, 0);
            EXPECT_EQ(TheAppState().m_strSourceFile, L"before");
            EXPECT_EQ(page->NextPage(), nullptr);
            EXPECT_TRUE(page->IsShown());
        }
        DestroyAllPages();
    }
}

// In several-documents mode Next skips the path check entirely: no prompt, selection kind 2, and
// the source file cleared to empty.
TEST_F(MainPage, SeveralDocumentsModeIgnoresThePathInTheDisabledEdit)
{
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    page->PathEdit()->SetValue("not checked at all");
    Choose(page->MultipleFilesRadio());
    TheAppState().m_strSourceFile = L"before";
    Press(page->NextButton());
    EXPECT_TRUE(prompts->records.empty());
    EXPECT_EQ(TheAppState().m_nSelectionKind, 2);
    EXPECT_EQ(TheAppState().m_strSourceFile, L"");
    ASSERT_NE(page->NextPage(), nullptr);
}

// Back from the recovery-mode page removes the work folder again and drops that page. The next
// Next builds a new page with Standard selected, so the Advanced choice is not carried over.
TEST_F(MainPage, BackThenNextMakesAFreshRecoveryModePage)
{
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    Choose(page->MultipleFilesRadio());
    Press(page->NextButton());
    auto* first = dynamic_cast<COmbrevantRecoveryModeDlg*>(page->NextPage());
    ASSERT_NE(first, nullptr);
    Choose(first->AdvancedRadio());
    FillWorkFolder();
    Press(first->BackButton());
    EXPECT_TRUE(page->IsShown());
    EXPECT_FALSE(WorkFolderExists());
    // The dropped page is released only once events run, so this polls for up to 3000 ms instead
    // of checking at once.
    ASSERT_TRUE(PumpUntil([&] { return page->NextPage() == nullptr; }, 3000));

    FillWorkFolder();
    Press(page->NextButton());
    auto* second = dynamic_cast<COmbrevantRecoveryModeDlg*>(page->NextPage());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->StandardRadio()->GetValue());
    EXPECT_FALSE(WorkFolderExists());
}

TEST_F(MainPage, CloseAsksAtOnceEvenWhileTheRunningFlagIsSet)
{
    CQuendrimarDorvellanDlgProjDlg* page = Open();
    // Even with the running flag set, Close shows the close question straight away rather than
    // waiting for a run.
    SetProcessRunning(1);
    Press(page->CloseButton());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{"Do you want to close the application?"});
}

} // namespace
