// The add-files page in a real X server: its workers, notices, list buttons and run state.
#include "core/FsPath.h"
#include "core/ThreadStart.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AddFilesWorkers.h"

#include "tests/support/GuiTest.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>
#include <functional>

namespace {

// A duplicate notice is the full path followed directly by this tail, with no space between them.
const wxString kDuplicateTail = "already exist in the list.";
const wxString kInvalid = "Selected odt file is not valid.";
// Shown once for each press that is refused while a worker runs.
const wxString kBusy = "Please wait while process is running.";

// Scripted prompts that can act while a duplicate notice is up, as if the user did something
// while the worker waits for the answer.
class HookedPrompts : public ScriptedPrompts {
public:
    // Runs at most once, on the next check-box notice.
    std::function<void()> onCheck;

    int MessageBoxWithCheck(wxWindow* owner, const wxString& text, long style,
                            bool& doNotShowAgain) override
    {
        if (onCheck) {
            // The hook is cleared before it runs, so a check-box notice raised from inside the
            // hook does not run it again.
            auto hook = std::move(onCheck);
            onCheck = nullptr;
            hook();
        }
        // The scripted answer is still given after the hook, so the worker gets the same reply
        // whether or not a hook ran.
        return ScriptedPrompts::MessageBoxWithCheck(owner, text, style, doNotShowAgain);
    }
};

wxArrayString Paths(std::initializer_list<std::string> paths)
{
    wxArrayString out;
    // Paths arrive as UTF-8 byte strings from TempTree, so each is converted with FromUTF8.
    for (const std::string& p : paths) out.Add(wxString::FromUTF8(p));
    return out;
}

// Each test gets a fresh page and its own TempTree, with scripted prompts answering every dialog
// the page opens.
class AddFilesPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto prompts = std::make_unique<HookedPrompts>();
        m_prompts = prompts.get();
        // The hooked prompts replace the global ones for the whole test; m_prompts is a raw view
        // that stays valid until TearDown restores the old prompts.
        m_oldPrompts = SetPrompts(std::move(prompts));
        m_page = new COmbrevantAddMultipleFilesDlg(nullptr);
        ASSERT_TRUE(m_page->CreatePage());
        m_page->Show();
    }

    void TearDown() override
    {
        // Deleted before the prompts are restored, so a worker still asking for a prompt reaches
        // the scripted prompts.
        delete m_page;   // joins a worker that is still about
        SetPrompts(std::move(m_oldPrompts));
    }

    static void Click(wxButton* button)
    {
        ASSERT_NE(button, nullptr);
        // Sends the button event straight to the button's handler, so the click takes effect at
        // once, without the event loop.
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    void WaitForWorker()
    {
        // PumpUntil keeps the UI loop running, which the worker needs to show its prompts. The
        // extra pump lets the worker's last queued control changes reach the page before any
        // check.
        ASSERT_TRUE(PumpUntil([this] { return !m_page->WorkerActive(); }));
        PumpFor(20);
    }

    void AddFiles(const wxArrayString& chosen)
    {
        // One queued answer per chooser. A press with no queued answer behaves like a cancelled
        // chooser.
        m_prompts->filesAnswers.push_back(chosen);
        Click(m_page->AddFilesButton());
        WaitForWorker();
    }

    void SearchFolder(const std::string& folder)
    {
        m_prompts->folderAnswers.push_back(wxString::FromUTF8(folder));
        Click(m_page->SearchFilesButton());
        WaitForWorker();
    }

    std::vector<std::wstring> Rows() const { return m_page->ListedFiles(); }

    // Plain message boxes are recorded under "message"; duplicate notices, which carry a
    // do-not-show-again box, are recorded under "check".
    std::vector<wxString> Notices() const { return m_prompts->Texts("message"); }
    std::vector<wxString> DuplicateNotices() const { return m_prompts->Texts("check"); }

    // The controls as they must be whenever no worker runs.
    void ExpectIdle()
    {
        // The count label and its text must be shown exactly when the list has rows, so the row
        // count is read first.
        const int rows = m_page->FileList()->GetItemCount();
        EXPECT_EQ(m_page->PageRunningFlag(), 0);
        EXPECT_TRUE(m_page->NextButton()->IsShown());
        EXPECT_FALSE(m_page->StopButton()->IsShown());
        EXPECT_FALSE(m_page->ProgressBar()->IsShown());
        EXPECT_FALSE(m_page->WaitText()->IsShown());
        EXPECT_FALSE(m_page->CurrentPathText()->IsShown());
        EXPECT_EQ(m_page->CountLabel()->IsShown(), rows > 0);
        EXPECT_EQ(m_page->RowCountText()->IsShown(), rows > 0);
        if (rows > 0) {
            EXPECT_EQ(m_page->RowCountText()->GetLabel(), wxString::Format("%d", rows));
        }
    }

    TempTree m_tree;
    HookedPrompts* m_prompts = nullptr;
    std::unique_ptr<UserPrompts> m_oldPrompts;
    COmbrevantAddMultipleFilesDlg* m_page = nullptr;
};

} // namespace

TEST_F(AddFilesPageTest, StartsIdleWithTheListColumnAndTheCountLabel)
{
    EXPECT_EQ(m_page->FileList()->GetColumnCount(), 1);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(m_page->FileList()->GetColumn(0, column));
    EXPECT_EQ(column.GetText(), "File Name");
    EXPECT_EQ(m_page->CountLabel()->GetLabel(), "Number of ODT files:");
    EXPECT_EQ(m_page->AddFilesButton()->GetToolTipText(), "Add Writer file(s) in the list.");
    ExpectIdle();
}

TEST_F(AddFilesPageTest, ThreeFilesOfWhichOneIsListedAddTwoRowsAndOneNotice)
{
    std::string a = m_tree.File("a.odt"), b = m_tree.File("b.odt"), c = m_tree.File("c.odt");
    // b is listed first, so the second run adds a and c after it and asks about b once.
    AddFiles(Paths({b}));
    AddFiles(Paths({a, b, c}));

    EXPECT_EQ(Rows(), (std::vector<std::wstring>{m_tree.WPath("b.odt"), m_tree.WPath("a.odt"),
                                                 m_tree.WPath("c.odt")}));
    ASSERT_EQ(DuplicateNotices().size(), 1u);
    EXPECT_EQ(DuplicateNotices()[0], wxString::FromUTF8(b) + kDuplicateTail);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(m_page->RowCountText()->GetLabel(), "3");
    ExpectIdle();
    // The progress bar ends at 3 and the path text keeps c, the last file handled, even though
    // both are hidden once idle.
    EXPECT_EQ(m_page->ProgressBar()->GetValue(), 3);
    EXPECT_EQ(m_page->CurrentPathText()->GetLabel(), wxString::FromUTF8(c));
}

TEST_F(AddFilesPageTest, DoNotShowAgainSilencesTheRestOfTheRunOnly)
{
    std::string a = m_tree.File("a.odt"), b = m_tree.File("b.odt"), c = m_tree.File("c.odt");
    AddFiles(Paths({a, b, c}));

    // Ticking the box on this run's first notice hides the other two. The tick is not kept, so the
    // third run shows all three again: 1 + 3 = 4 notices.
    m_prompts->checkAnswers = {true};
    AddFiles(Paths({a, b, c}));
    EXPECT_EQ(DuplicateNotices().size(), 1u);

    AddFiles(Paths({a, b, c}));   // the next run asks again
    EXPECT_EQ(DuplicateNotices().size(), 4u);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(AddFilesPageTest, FileDeletedAfterItWasChosenIsReportedAndSkipped)
{
    std::string a = m_tree.File("a.odt"), gone = m_tree.File("gone.odt"), c = m_tree.File("c.odt");
    // The file is removed after its path was taken, so it reaches the worker as a chosen file that
    // no longer exists.
    std::remove(gone.c_str());
    AddFiles(Paths({a, gone, c}));

    EXPECT_EQ(Rows(), (std::vector<std::wstring>{m_tree.WPath("a.odt"), m_tree.WPath("c.odt")}));
    // For a chosen file the invalid notice carries no path, unlike the search notices below.
    EXPECT_EQ(Notices(), std::vector<wxString>{kInvalid});
    ExpectIdle();
}

TEST_F(AddFilesPageTest, CancelledChooserChangesNothing)
{
    AddFiles(Paths({m_tree.File("a.odt")}));
    Click(m_page->AddFilesButton());   // no answer scripted: cancelled
    WaitForWorker();
    // Both presses opened the chooser, so there are two "files" records even though the second
    // returned nothing.
    EXPECT_EQ(m_prompts->Texts("files").size(), 2u);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(Notices().empty());
    ExpectIdle();
}

TEST_F(AddFilesPageTest, ChooserFilterShowsDocumentsWhateverTheCase)
{
    wxString wildcard = OdtWildcard();
    // The patterns follow the first '|' and are separated by ';'. wxMatchWild's third argument
    // only concerns leading dots, so the patterns themselves must cover every mix of case.
    wxString patterns = wildcard.AfterFirst('|');
    auto shown = [&](const wxString& name) {
        for (const wxString& p : wxSplit(patterns, ';'))
            if (wxMatchWild(p, name, false)) return true;
        return false;
    };
    EXPECT_TRUE(wildcard.StartsWith("ODT File(s) (*.ODT)|"));
    for (const char* name : {"a.odt", "a.ODT", "a.Odt", "a.oDt", "a.odT"}) EXPECT_TRUE(shown(name)) << name;
    for (const char* name : {"a.txt", "a.odtx", "odt"}) EXPECT_FALSE(shown(name)) << name;
}

TEST_F(AddFilesPageTest, SearchingATreeTwiceAddsItsDocumentsOnce)
{
    m_tree.File("tree/a.ODT");
    m_tree.File("tree/sub/b.odt");
    m_tree.File("tree/c.txt");
    SearchFolder("  " + m_tree.Path("tree") + " ");   // white space around the folder is trimmed

    // Only names ending in .odt, in any case, are listed, from the tree and its subfolder; the
    // .txt file is skipped.
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{m_tree.WPath("tree/a.ODT"),
                                                 m_tree.WPath("tree/sub/b.odt")}));
    EXPECT_TRUE(DuplicateNotices().empty());
    ExpectIdle();

    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows().size(), 2u);
    // The second search lists nothing new and asks about both files, starting with a.ODT.
    ASSERT_EQ(DuplicateNotices().size(), 2u);
    EXPECT_EQ(DuplicateNotices()[0], wxString::FromUTF8(m_tree.Path("tree/a.ODT")) + kDuplicateTail);
    // FoundFiles holds the two matches of the last search, while FoundCount adds up both searches:
    // 2 + 2 = 4.
    EXPECT_EQ(m_page->FoundFiles().size(), 2u);   // the last search's matches
    EXPECT_EQ(m_page->FoundCount(), 4);           // every search of this page
    ExpectIdle();
}

TEST_F(AddFilesPageTest, SearchWithoutMatchesOrCancelledLeavesThePageAsItWas)
{
    AddFiles(Paths({m_tree.File("a.odt")}));
    m_tree.File("empty/notes.txt");
    SearchFolder(m_tree.Path("empty"));
    SearchFolder(m_tree.Path("a.odt"));   // not a folder: ends without a word
    Click(m_page->SearchFilesButton());   // cancelled
    WaitForWorker();
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(DuplicateNotices().empty());
    ExpectIdle();
}

TEST_F(AddFilesPageTest, SearchNamesTheMissingFileInItsNotice)
{
    m_tree.File("tree/real.odt");
    // A dangling link named .odt is found by the walk but does not exist, so the notice gives its
    // full path followed by the invalid text.
    m_tree.Link("tree/broken.odt", m_tree.Path("nowhere.odt"));
    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows(), std::vector<std::wstring>{m_tree.WPath("tree/real.odt")});
    EXPECT_EQ(Notices(),
              std::vector<wxString>{wxString::FromUTF8(m_tree.Path("tree/broken.odt")) + kInvalid});
}

TEST_F(AddFilesPageTest, SearchTellsOfTheFirstVanishedFileOnly)
{
    m_tree.File("tree/real.odt");
    for (const char* name : {"tree/gone1.odt", "tree/gone2.odt", "tree/gone3.odt"})
        m_tree.Link(name, m_tree.Path("nowhere.odt"));
    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows(), std::vector<std::wstring>{m_tree.WPath("tree/real.odt")});
    // Three dangling links give a single notice, naming gone1.
    EXPECT_EQ(Notices(),
              std::vector<wxString>{wxString::FromUTF8(m_tree.Path("tree/gone1.odt")) + kInvalid});
    ExpectIdle();
}

TEST_F(AddFilesPageTest, StopDuringASearchEndsItWithoutNewRows)
{
    std::string a = m_tree.File("tree/a.odt");
    m_tree.File("tree/b.odt");
    m_tree.File("tree/c.odt");
    AddFiles(Paths({a}));

    // The first match is listed, so the worker waits on its notice; the user stops meanwhile.
    m_prompts->onCheck = [this] {
        EXPECT_EQ(m_page->PageRunningFlag(), 1);
        m_prompts->messageAnswers.push_back(wxID_YES);
        m_page->OnBnClickedStop();
    };
    SearchFolder(m_tree.Path("tree"));

    // The stop question is the only plain notice; b and c are never listed, so the list keeps its
    // one row.
    EXPECT_EQ(Notices(), std::vector<wxString>{"Do you want to stop the running process?"});
    EXPECT_EQ(Rows().size(), 1u);
    ExpectIdle();
}

TEST_F(AddFilesPageTest, StopAnsweredNoLetsTheRunGoOn)
{
    std::string a = m_tree.File("tree/a.odt");
    m_tree.File("tree/b.odt");
    AddFiles(Paths({a}));
    m_prompts->onCheck = [this] {
        // Answering no leaves the run going, so b is still added after the notice about a.
        m_prompts->messageAnswers.push_back(wxID_NO);
        m_page->OnBnClickedStop();
    };
    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows().size(), 2u);
    ExpectIdle();
}

TEST_F(AddFilesPageTest, EveryButtonButStopRefusesWhileAWorkerRuns)
{
    std::string a = m_tree.File("tree/a.odt");
    m_tree.File("tree/b.odt");
    AddFiles(Paths({a}));
    // The hook runs while the worker waits on a notice, so every handler below sees a running
    // page.
    m_prompts->onCheck = [this] {
        EXPECT_TRUE(m_page->StopButton()->IsShown());
        EXPECT_FALSE(m_page->NextButton()->IsShown());
        EXPECT_TRUE(m_page->WaitText()->IsShown());
        EXPECT_TRUE(m_page->CurrentPathText()->IsShown());
        EXPECT_FALSE(m_page->CountLabel()->IsShown());
        m_page->OnBnClickedBack();
        m_page->OnBnClickedHome();
        m_page->OnBnClickedClose();
        m_page->OnBnClickedCaptionClose();
        Click(m_page->AddFilesButton());
        Click(m_page->SearchFilesButton());
        Click(m_page->RemoveFilesButton());
        Click(m_page->RemoveAllButton());
        m_page->OnBnClickedNext();
    };
    SearchFolder(m_tree.Path("tree"));

    // Nine refused actions give nine busy notices. None of them leaves the page or opens a
    // chooser, and the search still lists b.
    EXPECT_EQ(Notices(), std::vector<wxString>(9, kBusy));
    EXPECT_TRUE(m_page->IsShown());
    // Still null because the refused Next never built the save page.
    EXPECT_EQ(m_page->NextPage(), nullptr);
    EXPECT_EQ(Rows().size(), 2u);   // the run went on
    ExpectIdle();
}

TEST_F(AddFilesPageTest, RemoveFilesCases)
{
    // With an empty list the remove button only warns.
    Click(m_page->RemoveFilesButton());
    EXPECT_EQ(Notices().back(), "No file(s) is present in the list to remove.");

    std::string a = m_tree.File("a.odt"), b = m_tree.File("b.odt"), c = m_tree.File("c.odt");
    AddFiles(Paths({a, b, c}));
    Click(m_page->RemoveFilesButton());
    EXPECT_EQ(Notices().back(), "No file(s) selected to remove.");
    EXPECT_EQ(Rows().size(), 3u);
    // With rows but no selection a different warning is shown, and no busy cursor is left behind.
    EXPECT_FALSE(wxIsBusy());

    // Selecting only the middle row removes b and keeps a and c in their order.
    m_page->FileList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(m_page->RemoveFilesButton());
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{m_tree.WPath("a.odt"), m_tree.WPath("c.odt")}));
    ExpectIdle();

    // Removing a row also takes its path out of the duplicate check, so b is added again without a
    // notice.
    AddFiles(Paths({b}));   // a removed row can come back
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_TRUE(DuplicateNotices().empty());

    for (int i = 0; i < 3; ++i)
        m_page->FileList()->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(m_page->RemoveFilesButton());
    EXPECT_TRUE(Rows().empty());
    // With no rows left the count text is cleared instead of showing 0.
    EXPECT_EQ(m_page->RowCountText()->GetLabel(), "");
    EXPECT_FALSE(wxIsBusy());
    // Only the two warnings were raised; the removals themselves show nothing.
    EXPECT_EQ(Notices().size(), 2u);
    ExpectIdle();
}

TEST_F(AddFilesPageTest, RemoveAllCases)
{
    Click(m_page->RemoveAllButton());
    EXPECT_EQ(Notices(), std::vector<wxString>{"No file is present in the list to remove"});

    m_tree.File("tree/a.odt");
    m_tree.File("tree/b.odt");
    SearchFolder(m_tree.Path("tree"));
    ASSERT_EQ(Rows().size(), 2u);
    Click(m_page->RemoveAllButton());
    EXPECT_TRUE(Rows().empty());
    // Remove all also clears the last search's matches, so the same folder can be searched again
    // without duplicate notices.
    EXPECT_TRUE(m_page->FoundFiles().empty());
    ExpectIdle();

    SearchFolder(m_tree.Path("tree"));   // everything can be listed again
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(DuplicateNotices().empty());
}

TEST_F(AddFilesPageTest, SameFileThroughALinkOrADotIsOneRow)
{
    std::string a = m_tree.File("dir/a.odt");
    m_tree.Link("alias.odt", a);
    m_tree.Link("link-dir", m_tree.Path("dir"));
    // Five spellings of one file lead to one row: plain, with a "." segment, with doubled slashes,
    // through a file link and through a folder link. That gives four duplicate notices.
    AddFiles(Paths({a, m_tree.Path("dir/./a.odt"), m_tree.Root() + "//dir//a.odt",
                    m_tree.Path("alias.odt"), m_tree.Path("link-dir/a.odt")}));
    EXPECT_EQ(Rows(), std::vector<std::wstring>{m_tree.WPath("dir/a.odt")});
    EXPECT_EQ(DuplicateNotices().size(), 4u);
    // 0 means the path is already listed: a path with ".." that resolves to the listed file counts
    // as that row.
    EXPECT_EQ(m_page->IsNotInFileList(m_tree.WPath("dir/../dir/a.odt")), 0);
}

TEST_F(AddFilesPageTest, NamesThatDifferOnlyInCaseAreTwoRows)
{
    std::string upper = m_tree.File("Report.odt"), lower = m_tree.File("report.odt");
    // The duplicate check is case-sensitive: two names that differ only in case are two files.
    AddFiles(Paths({upper, lower}));
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(DuplicateNotices().empty());
}

TEST_F(AddFilesPageTest, SymbolicLinkLoopInTheSearchedTreeEnds)
{
    m_tree.File("tree/x.odt");
    m_tree.File("tree/sub/y.odt");
    // The link points back at the tree, so a walk that followed it would never end. The search
    // still finds just the two real files and raises no notice.
    m_tree.Link("tree/sub/up", m_tree.Path("tree"));
    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(DuplicateNotices().empty());
    ExpectIdle();
}

TEST_F(AddFilesPageTest, NameThatIsNotUtf8KeepsItsBytesInTheList)
{
    const std::string odd = m_tree.File("tree/caf\xE9.odt");   // Latin-1 byte, not UTF-8
    SearchFolder(m_tree.Path("tree"));
    ASSERT_EQ(Rows().size(), 1u);
    // Each row keeps the name's raw bytes: turning it back into a file-system path gives the
    // created name exactly.
    EXPECT_EQ(WideToFsPath(Rows()[0]), odd);
    EXPECT_TRUE(Notices().empty());   // it exists, so no invalid-file notice
    // Shown legibly: valid text with a replacement character for the odd byte.
    EXPECT_EQ(m_page->FileList()->GetItemText(0),
              wxString::FromUTF8(m_tree.Path("tree/caf")) + wxUniChar(0xFFFD) + ".odt");
    // A second search finds it listed: the duplicate notice shows the name legibly too.
    SearchFolder(m_tree.Path("tree"));
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(DuplicateNotices(),
              std::vector<wxString>{wxString::FromUTF8(m_tree.Path("tree/caf")) + wxUniChar(0xFFFD) +
                                    ".odt" + "already exist in the list."});
}

TEST_F(AddFilesPageTest, RowUnderTheMouseShowsItsWholePathAsATip)
{
    std::string a = m_tree.File("a.odt"), b = m_tree.File("b.odt");
    AddFiles(Paths({a, b}));
    ASSERT_FALSE(m_page->FileList()->GetChildren().empty());
    // The list's first child is taken as the row window; the size check below confirms it is not
    // the header.
    wxWindow* rows = m_page->FileList()->GetChildren().front();
    // The row window, not the column header: it takes nearly the whole list.
    EXPECT_GT(rows->GetSize().y, m_page->FileList()->GetSize().y / 2);
    auto moveTo = [&](int y) {
        wxMouseEvent move(wxEVT_MOTION);
        move.SetPosition(wxPoint(20, y));
        move.SetEventObject(rows);
        rows->GetEventHandler()->ProcessEvent(move);
        return rows->GetToolTipText();
    };
    // Rows are drawn from the top of the inner window, one row height each.
    wxRect first;
    ASSERT_TRUE(m_page->FileList()->GetItemRect(0, first));
    // Moving to half a row, to one and a half rows and to five rows gives a's path, b's path and
    // no tip, since only two rows exist.
    EXPECT_EQ(moveTo(first.height / 2), wxString::FromUTF8(a));
    EXPECT_EQ(moveTo(first.height + first.height / 2), wxString::FromUTF8(b));
    EXPECT_EQ(moveTo(first.height * 5), "");   // below the last row
}

TEST_F(AddFilesPageTest, NextNeedsARowThenMovesOnToTheSavePage)
{
    // Without rows, Next warns and builds no save page.
    m_page->OnBnClickedNext();
    EXPECT_EQ(Notices(), std::vector<wxString>{"Please add ODT file(s) to continue the recovery process."});
    EXPECT_EQ(m_page->NextPage(), nullptr);

    AddFiles(Paths({m_tree.File("a.odt")}));
    m_page->OnBnClickedNext();
    WizardPage* first = m_page->NextPage();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsShown());
    EXPECT_FALSE(m_page->IsShown());
    EXPECT_EQ(m_page->ListedFiles().size(), 1u);   // the rows stay here for the save page

    // Back from the save page, then Next again: a fresh save page.
    first->OnBnClickedBack();
    EXPECT_TRUE(m_page->IsShown());
    // The save page that Back left is destroyed at idle time. Only after that does NextPage read
    // null, and Next builds a new page.
    ASSERT_TRUE(PumpUntil([&] {
        wxTheApp->ProcessIdle();
        return m_page->NextPage() == nullptr;
    }));
    m_page->OnBnClickedNext();
    ASSERT_NE(m_page->NextPage(), nullptr);
    EXPECT_TRUE(m_page->NextPage()->IsShown());
    EXPECT_FALSE(m_page->IsShown());
}

// Add files and Search files whose worker cannot be started: one notice, no chooser, no run,
// and the next press works.
TEST_F(AddFilesPageTest, AWorkerThatCannotStartIsToldAndLeavesThePageAsItWas)
{
    const std::vector<std::function<wxButton*()>> buttons = {
        [&] { return m_page->AddFilesButton(); },
        [&] { return m_page->SearchFilesButton(); },
    };
    for (const auto& button : buttons) {
        // Clearing the records each round makes Notices count this press alone.
        m_prompts->records.clear();
        // Only the next thread start fails. The count is reset right after the click, so the final
        // AddFiles gets a worker.
        FailThreadStarts(1);
        Click(button());
        FailThreadStarts(0);
        EXPECT_EQ(Notices(), std::vector<wxString>{"The process could not be started. Please "
                                                   "close some other programs and try again."});
        EXPECT_FALSE(m_page->WorkerActive());
        EXPECT_EQ(m_page->PageRunningFlag(), 0);
        EXPECT_TRUE(m_page->NextButton()->IsShown());
        EXPECT_FALSE(m_page->StopButton()->IsShown());
        // No chooser of either kind opens, because the failure comes before the worker would ask
        // for one.
        EXPECT_TRUE(m_prompts->Texts("files").empty());
        EXPECT_TRUE(m_prompts->Texts("folder").empty());
    }
    AddFiles(Paths({m_tree.File("a.odt")}));
    EXPECT_EQ(m_page->ListedFiles().size(), 1u);
}

TEST_F(AddFilesPageTest, BackWhileAWorkerWaitsForItsChooserEndsTheWorkerQuietly)
{
    m_prompts->filesAnswers.push_back(Paths({m_tree.File("a.odt")}));
    Click(m_page->AddFilesButton());
    // Give the worker time to queue its chooser for the UI thread, without running it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The weak reference turns null once the page is deleted at idle time.
    wxWeakRef<wxWindow> page(m_page);
    m_page->OnBnClickedBack();
    ASSERT_TRUE(PumpUntil([&] {
        wxTheApp->ProcessIdle();   // windows marked for deletion go at idle time
        return !page;
    }));
    // Cleared so TearDown does not delete the page a second time.
    m_page = nullptr;
    EXPECT_TRUE(m_prompts->Texts("files").empty());
}

TEST_F(AddFilesPageTest, PageGoesAwayWhileItsWorkerWaitsForTheUi)
{
    // The worker has asked for the chooser, which the UI thread never gets to show.
    m_prompts->filesAnswers.push_back(Paths({m_tree.File("a.odt")}));
    Click(m_page->AddFilesButton());
    delete m_page;   // must join the worker without a hang or a late call into the page
    m_page = nullptr;
    // Pumping afterwards handles anything the worker queued; none of it may show the chooser.
    PumpFor(50);
    EXPECT_TRUE(m_prompts->Texts("files").empty());
}
