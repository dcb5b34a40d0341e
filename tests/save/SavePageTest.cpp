// The save page in a real X server: its set-up, the folder chooser, the checks before a run,
// the run itself (one document, several with an unreadable one, Stop), the output folders and
// the progress rule.
#include "core/FsPath.h"
#include "core/ThreadStart.h"
#include "tests/support/GuiTest.h"
#include "tests/support/ScriptedPrompts.h"
#include "rebuild/OdfPackageWriter.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/SavePage.h"
#include "wizard/WorkFolder.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The real documents come from the shared fixture folder the build names in QD_SHARED_FIXTURES.
// The tests use one with pictures, a small one, and a large one wherever a run must last long
// enough for Stop to reach it.
const std::string kReal = std::string(QD_SHARED_FIXTURES) + "/real/";
const std::string kWithPictures = kReal + "lazarus-src-2.2__fr_eng.odt";
const std::string kSmall = kReal + "cups-filters__form_russian_in.odt";
const std::string kLarge = kReal + "live-manual-odf__live-manual.ja.odt";

// The page's texts are compared word for word, so changing a message in the page means changing it
// here too.
const wxString kBusy = wxS("Please wait while process is running.");
const std::string kEncrypted = std::string(QD_ENCRYPTED_FIXTURE) + "/encrypted_report.odt";
// The heading of the closing notice's section for password-protected documents, followed by their
// paths one per line.
const wxString kRepacked =
    wxS("The following odt file(s) are protected by a password. They were repacked with their "
        "encrypted contents unchanged, not decrypted, and ask for the password when opened:");
// The heading under which documents that are not a package at all (such as a file of 3000 'z'
// bytes) are listed.
const wxString kNoPackage =
    wxS("The following file(s) hold no OpenDocument package, so there is nothing to recover in them:");
// The whole-run success notice. It stands alone for one document, and heads the notice when no
// document failed.
const wxString kAllSaved = wxS("Recovery for selected odt file(s) has been completed successfully.");

// Returns the files in dir with the given extension, sorted. The extension must include the dot
// and match exactly, so ".ODT" is not counted.
std::vector<fs::path> FilesIn(const fs::path& dir, const std::string& ext)
{
    std::vector<fs::path> out;
    // A folder a run never made counts as empty instead of making directory_iterator throw. Tests
    // depend on this when they check that HTML or Images is absent.
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ext) out.push_back(e.path());
    // directory_iterator yields entries in no fixed order; sorting keeps docs[0] the same file
    // from call to call.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a private root under the temp folder. TMPDIR points at root/tmp, so the page's
// work folders land there. The prompts are scripted: they record every text and answer from
// folderAnswers and messageAnswers. The app state starts as the one-document set-up with kSmall in
// Standard mode.
class SavePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test processes apart. remove_all clears whatever an
        // earlier process with the same id left.
        m_root = fs::temp_directory_path() / ("qd-save-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "tmp");
        fs::create_directories(m_root / "dest");
        // TearDown needs the old value back. m_hadTmp tells "unset" apart from "set", so an unset
        // TMPDIR is unset again rather than set to an empty string.
        const char* old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old) m_oldTmp = old;
        setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        // The raw pointer is taken before ownership moves. SetPrompts hands back the previous
        // prompts, which TearDown reinstalls.
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        m_oldPrompts = SetPrompts(std::move(scripted));
        AppState& s = TheAppState();
        // Kind 1 takes the single document in m_strSourceFile. The tests switch to kind 2 when the
        // documents come from the add-files page's list.
        s.m_nSelectionKind = 1;
        s.m_nRecoveryMode = RecoveryMode::Standard;
        s.m_strSourceFile = FsPathToWide(kSmall);
    }

    void TearDown() override
    {
        // The page goes first because it may be a child of addFiles. Destroying addFiles first
        // would also take the page with it and leave page dangling.
        if (page) {
            page->Destroy();
            page = nullptr;
        }
        if (addFiles) {
            addFiles->Destroy();
            addFiles = nullptr;
        }
        // Lets pending events run, including deletions that Destroy may defer, before the prompts
        // and TMPDIR are put back and the root is removed.
        PumpFor(20);
        SetPrompts(std::move(m_oldPrompts));
        if (m_hadTmp) setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else unsetenv("TMPDIR");
        fs::remove_all(m_root);
        // Clears the process flag, so a test that failed mid-run does not start the next test
        // flagged as running.
        SetProcessRunning(0);
    }

    // The page is kept in page so TearDown destroys it. Passing the add-files page as parent is
    // how a kind-2 page finds its list of documents.
    COmbrevantSaveFilesDlg* MakePage(WizardPage* parent = nullptr)
    {
        page = new COmbrevantSaveFilesDlg(parent);
        EXPECT_TRUE(page->CreatePage());
        page->Show();
        return page;
    }

    // Calls the handler directly after typing the path, so Save reads the destination exactly as
    // set, spaces included.
    void SaveTo(const fs::path& dest)
    {
        page->DestinationEdit()->SetValue(wxString(FsPathToWide(dest.string())));
        page->OnBnClickedSave();
    }

    // Pumps events until the page stops saving. It returns false if 60 seconds pass first; tests
    // ASSERT on that.
    bool WaitForEnd(int ms = 60000)
    {
        return PumpUntil([this] { return !page->IsSaving(); }, ms);
    }

    // The same, noting every text the status line showed while the run went on.
    bool WaitForEndNotingStatus(std::vector<wxString>& seen, int ms = 60000)
    {
        // Only a change of text is noted, so a text shown twice in a row is one entry. Texts that
        // came and went between two checks are not seen.
        return PumpUntil([&] {
            const wxString text = page->StatusLine()->GetLabel();
            if (seen.empty() || seen.back() != text) seen.push_back(text);
            return !page->IsSaving();
        }, ms);
    }

    ScriptedPrompts* prompts = nullptr;
    COmbrevantSaveFilesDlg* page = nullptr;
    COmbrevantAddMultipleFilesDlg* addFiles = nullptr;
    fs::path m_root;

private:
    std::unique_ptr<UserPrompts> m_oldPrompts;
    bool m_hadTmp = false;
    std::string m_oldTmp;
};

}  // namespace

TEST_F(SavePageTest, OpensIdleWithTheCheckBoxTickedAndNoWorkFolder)
{
    // A left-over folder named like the page's work folders. Making the page is expected to remove
    // it (checked below).
    fs::create_directories(m_root / "tmp" / "sRecTmp123" / "left-over");
    // The flag is raised first so that the next check shows the constructor lowers it.
    SetProcessRunning(1);
    MakePage();
    EXPECT_EQ(IsProcessRunning(), 0);   // constructing a page ends any run
    EXPECT_TRUE(page->DestinationEdit()->GetValue().empty());
    EXPECT_TRUE(page->DestinationEdit()->IsEditable());
    EXPECT_TRUE(page->SaveImagesCheck()->GetValue());
    EXPECT_TRUE(page->SaveButton()->IsShown());
    EXPECT_FALSE(page->StopButton()->IsShown());
    // The casts give the braced list one element type. Streaming the id names the window that
    // failed.
    for (wxWindow* w : {static_cast<wxWindow*>(page->ProgressBar()), static_cast<wxWindow*>(page->SmallProgressBar()),
                        static_cast<wxWindow*>(page->StaticLine()), static_cast<wxWindow*>(page->StaticSmall()),
                        static_cast<wxWindow*>(page->StatusLine())})
        EXPECT_FALSE(w->IsShown()) << w->GetId();
    EXPECT_EQ(page->ProgressBar()->GetValue(), 0);
    EXPECT_FALSE(fs::exists(m_root / "tmp" / "sRecTmp123"));
    EXPECT_EQ(page->GetTitle(), wxS("Quendrimar Dorvellan v2.0"));

    // Stop with no run shows nothing and changes nothing.
    page->OnBnClickedStop();
    // Nothing was asked or told: with no run, Stop records no prompt at all.
    EXPECT_TRUE(prompts->records.empty());
    EXPECT_TRUE(page->SaveButton()->IsShown());
}

TEST_F(SavePageTest, TheFolderChooserTrimsAndTakesOnlyFolders)
{
    MakePage();
    std::string folder = (m_root / "dest").string();
    std::ofstream((m_root / "a-file").string()) << "x";
    // Three answers in turn: the folder padded with spaces and a tab, a plain file, and a missing
    // path. A fourth call finds none left and acts as a cancel.
    prompts->folderAnswers = {wxString("  " + folder + " \t"), wxString((m_root / "a-file").string()),
                              wxString((m_root / "missing").string())};
    page->OnBnClickedBrowseFolder();
    // Leading spaces and the trailing space and tab are trimmed before the value is taken.
    EXPECT_EQ(page->DestinationEdit()->GetValue(), wxString(folder));
    ASSERT_EQ(prompts->Texts("folder").size(), 1u);
    EXPECT_EQ(prompts->Texts("folder")[0], wxS("Select path to save repaired file(s)"));
    page->OnBnClickedBrowseFolder();   // a file: nothing changes
    page->OnBnClickedBrowseFolder();   // a missing path: nothing changes
    page->OnBnClickedBrowseFolder();   // cancelled: nothing changes
    EXPECT_EQ(page->DestinationEdit()->GetValue(), wxString(folder));
    EXPECT_TRUE(prompts->Texts("message").empty());

    // With the flag up, Browse shows kBusy instead of the chooser. The folder count stays at the
    // four earlier calls.
    SetProcessRunning(1);   // while a run goes on the chooser refuses
    page->OnBnClickedBrowseFolder();
    EXPECT_EQ(prompts->Texts("folder").size(), 4u);   // no chooser this time
    ASSERT_EQ(prompts->Texts().size(), 1u);
    EXPECT_EQ(prompts->Texts()[0], kBusy);
    SetProcessRunning(0);
}

TEST_F(SavePageTest, SaveRefusesADestinationThatIsNotAWritableFolder)
{
    MakePage();
    std::ofstream((m_root / "a-file").string()) << "x";
    // Empty, blank, missing and a plain file. Each must give exactly one message and start no run;
    // the blank case shows that trimming happens before the check.
    for (std::string text : {std::string(""), std::string("   "), (m_root / "missing").string(),
                             (m_root / "a-file").string()}) {
        // Cleared per case, so the count of one is for this destination alone.
        prompts->records.clear();
        page->DestinationEdit()->SetValue(wxString::FromUTF8(text));
        page->OnBnClickedSave();
        ASSERT_EQ(prompts->Texts().size(), 1u) << text;
        EXPECT_FALSE(page->IsSaving());
        EXPECT_EQ(IsProcessRunning(), 0);
        EXPECT_TRUE(page->SaveButton()->IsShown());
    }
    EXPECT_TRUE(FilesIn(m_root, ".odt").empty());
}

TEST_F(SavePageTest, OneDocumentInStandardModeGivesDocumentHtmlAndImages)
{
    TheAppState().m_strSourceFile = FsPathToWide(kWithPictures);
    MakePage();
    SaveTo(m_root / "dest");
    // Checked before any pumping: the page switches to its running state inside Save itself.
    EXPECT_TRUE(page->IsSaving());
    EXPECT_EQ(IsProcessRunning(), 1);
    EXPECT_TRUE(page->StopButton()->IsShown());
    EXPECT_FALSE(page->SaveButton()->IsShown());
    EXPECT_TRUE(page->ProgressBar()->IsShown());
    EXPECT_TRUE(page->StatusLine()->IsShown());
    // Back, Home, Close and the folder chooser refuse while it runs; a press on the chooser's
    // button reaches its refusal.
    page->OnBnClickedBack();
    page->OnBnClickedHome();
    page->OnBnClickedClose();
    // The button is still enabled, so the refusal comes from the handler the press reaches rather
    // than from a disabled control.
    ASSERT_TRUE(page->BrowseButton()->IsEnabled());
    // Sending a real button event through the handler shows that the button is bound to the
    // refusing handler, which calling the method directly would not.
    wxCommandEvent press(wxEVT_BUTTON, page->BrowseButton()->GetId());
    press.SetEventObject(page->BrowseButton());
    page->BrowseButton()->GetEventHandler()->ProcessEvent(press);
    // One kBusy for each of Back, Home, Close and the button press.
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>(4, kBusy));
    EXPECT_TRUE(prompts->Texts("folder").empty());
    // Cleared so the check after the run sees only the closing notice.
    prompts->records.clear();

    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(IsProcessRunning(), 0);
    EXPECT_TRUE(page->SaveButton()->IsShown());
    EXPECT_FALSE(page->StopButton()->IsShown());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kAllSaved});
    EXPECT_EQ(page->StatusLine()->GetLabel(), wxS("Repairing process completed successfully..."));
    // The document line keeps the last document's text even after it is hidden.
    EXPECT_EQ(page->StaticLine()->GetLabel(),
              wxS("Please wait while lazarus-src-2.2__fr_eng.odt is processing...."));
    EXPECT_EQ(page->StaticSmall()->GetLabel(), wxS("1/1"));
    // The document line and the documents' bar go with the run; the bar and status stay.
    EXPECT_FALSE(page->StaticLine()->IsShown());
    EXPECT_FALSE(page->SmallProgressBar()->IsShown());
    EXPECT_FALSE(page->StaticSmall()->IsShown());
    EXPECT_TRUE(page->ProgressBar()->IsShown());
    EXPECT_TRUE(page->StatusLine()->IsShown());

    auto docs = FilesIn(m_root / "dest", ".odt");
    ASSERT_EQ(docs.size(), 1u);
    // The rest of the name varies, so only the prefix is checked; rfind with position 0 returning
    // 0 means "starts with".
    EXPECT_EQ(docs[0].filename().string().rfind("lazarus-src-2.2__fr_eng(", 0), 0u);
    EXPECT_EQ(FilesIn(m_root / "dest" / "HTML", ".html").size(), 1u);
    ASSERT_TRUE(fs::is_directory(m_root / "dest" / "Images"));
    // Images holds one folder per saved document, so a second save below makes it two.
    auto imageFolders = std::distance(fs::directory_iterator(m_root / "dest" / "Images"), fs::directory_iterator());
    EXPECT_EQ(imageFolders, 1);
    EXPECT_EQ(page->LastReport().results.size(), 1u);
    EXPECT_GT(page->LastReport().results[0].imagesSaved, 0);

    // A second save into the same folder replaces nothing.
    auto firstSize = fs::file_size(docs[0]);
    // The second save takes a new name, so the folder holds two documents and the first keeps its
    // size.
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 2u);
    EXPECT_EQ(fs::file_size(docs[0]), firstSize);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "dest" / "Images"), fs::directory_iterator()), 2);
}

TEST_F(SavePageTest, AdvancedModeWithoutImagesWritesOnlyTheDocument)
{
    TheAppState().m_strSourceFile = FsPathToWide(kWithPictures);
    TheAppState().m_nRecoveryMode = RecoveryMode::Advanced;
    MakePage();
    // With this mode and the box cleared, neither the HTML folder nor the Images folder is
    // created.
    page->SaveImagesCheck()->SetValue(false);
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 1u);
    EXPECT_FALSE(fs::exists(m_root / "dest" / "HTML"));
    EXPECT_FALSE(fs::exists(m_root / "dest" / "Images"));
}

TEST_F(SavePageTest, SeveralDocumentsWithAnUnreadableOneNameTheOneThatFailed)
{
    std::string unreadable = (m_root / "broken.odt").string();
    // 3000 'z' bytes: a file with an .odt name that holds no package.
    std::ofstream(unreadable) << std::string(3000, 'z');
    TheAppState().m_nSelectionKind = 2;
    addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
    ASSERT_TRUE(addFiles->CreatePage());
    wxListCtrl* list = addFiles->FileList();
    int row = 0;
    // List order is small, broken, pictures. The notice lists the saved documents in that order,
    // then the failed one under kNoPackage.
    for (const std::string& p : {kSmall, unreadable, kWithPictures})
        list->InsertItem(row++, wxString(FsPathToWide(p)));
    MakePage(addFiles);
    // The page takes its documents from the parent's list rows, all three of them.
    ASSERT_EQ(page->DocumentsToSave().size(), 3u);
    SaveTo(m_root / "dest");
    std::vector<wxString> status;
    ASSERT_TRUE(WaitForEndNotingStatus(status));
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 2u);
    // The closing notice names the documents saved and the one that failed, which holds no
    // package and is named for that.
    auto texts = prompts->Texts();
    ASSERT_EQ(texts.size(), 1u);
    // With a failure, kAllSaved does not head the notice (compare the test of the closing notice
    // below).
    EXPECT_EQ(texts[0], wxS("The following odt file(s) have been repaired and saved:\n") +
                            wxString(FsPathToWide(kSmall)) + wxS("\n") +
                            wxString(FsPathToWide(kWithPictures)) + wxS("\n\n") + kNoPackage +
                            wxS("\n") + wxString(FsPathToWide(unreadable)));
    // The counter counts the failed document as well: 3/3, not 2/3.
    EXPECT_EQ(page->StaticSmall()->GetLabel(), wxS("3/3"));
    // A document's outcome never reads as the end of the run: it carries its name.
    for (const wxString& text : status)
        for (const wxString& outcome : std::vector<wxString>{
                 wxS("Repairing process completed successfully..."), wxS("Repairing process aborted.")})
            EXPECT_NE(text, outcome);
    // After the run the status line still carries the last document's name, not a bare outcome.
    EXPECT_EQ(page->StatusLine()->GetLabel(),
              wxS("lazarus-src-2.2__fr_eng.odt: Repairing process completed successfully..."));
    ASSERT_EQ(page->LastReport().failed.size(), 1u);
    EXPECT_EQ(page->LastReport().failed[0], FsPathToWide(unreadable));
}

TEST_F(SavePageTest, StopEndsTheRunBetweenSteps)
{
    TheAppState().m_nSelectionKind = 2;
    addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
    ASSERT_TRUE(addFiles->CreatePage());
    // Six rows of the same large file, so the run has several documents between which Stop can
    // land. Each is saved under its own name.
    for (int i = 0; i < 6; ++i) addFiles->FileList()->InsertItem(i, wxString(FsPathToWide(kLarge)));
    MakePage(addFiles);
    // Answers are used in order. The third is never asked for: the final count of two texts below
    // proves it.
    prompts->messageAnswers = {wxID_NO, wxID_YES, wxID_YES};
    SaveTo(m_root / "dest");
    page->OnBnClickedStop();   // No: the run goes on
    EXPECT_EQ(IsProcessRunning(), 1);
    // Yes lowers the flag at once. The worker sees it through the job's StopToken at its next
    // poll, so IsSaving stays true for a while.
    page->OnBnClickedStop();   // Yes
    EXPECT_EQ(IsProcessRunning(), 0);
    // The flag is 0 while the page is still saving; in that state Stop puts no question.
    page->OnBnClickedStop();   // asks nothing while the run winds down
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(page->LastReport().stopped);
    // How many documents were written before the stop depends on timing, so only "fewer than all"
    // is checked.
    EXPECT_LT(FilesIn(m_root / "dest", ".odt").size(), 6u);
    EXPECT_EQ(page->StatusLine()->GetLabel(), wxS("Repairing process aborted."));
    EXPECT_TRUE(page->StatusLine()->IsShown());
    EXPECT_FALSE(page->StaticLine()->IsShown());
    EXPECT_FALSE(page->SmallProgressBar()->IsShown());
    EXPECT_FALSE(page->StaticSmall()->IsShown());
    EXPECT_TRUE(page->SaveButton()->IsShown());
    EXPECT_FALSE(page->StopButton()->IsShown());
    auto texts = prompts->Texts();
    // A stopped run shows no closing notice; only the two questions were recorded.
    ASSERT_EQ(texts.size(), 2u);   // the two questions, no closing notice
    EXPECT_EQ(texts[0], wxS("Do you want to stop the running process?"));
}

TEST_F(SavePageTest, ProgressReportsMoveTheBarAlsoWhileHidden)
{
    MakePage();
    ASSERT_FALSE(page->ProgressBar()->IsShown());
    // Progress reports reach the bar through events, hence the pumping. They move it even while it
    // is hidden.
    page->Progress().SetRange(0, 200);
    page->Progress().SetPos(50);
    EXPECT_TRUE(PumpUntil([&] { return page->ProgressBar()->GetValue() == 50; }, 2000));
    EXPECT_EQ(page->ProgressBar()->GetRange(), 200);
    // The 30 ms pump gives any queued update time to land before the bar is checked to still read
    // 50.
    page->Progress().SetPos(0);   // 0 leaves the bar where it is
    PumpFor(30);
    EXPECT_EQ(page->ProgressBar()->GetValue(), 50);
    // A new range also resets the bar to 0, whatever position was set before.
    page->Progress().SetRange(0, 1000);   // a range starts again from 0
    EXPECT_TRUE(PumpUntil([&] { return page->ProgressBar()->GetRange() == 1000; }, 2000));
    EXPECT_EQ(page->ProgressBar()->GetValue(), 0);
}

TEST_F(SavePageTest, BackShowsTheAddFilesPageWithItsRows)
{
    TheAppState().m_nSelectionKind = 2;
    addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
    ASSERT_TRUE(addFiles->CreatePage());
    addFiles->FileList()->InsertItem(0, wxString(FsPathToWide(kSmall)));
    // Hidden first, so that the check below shows Back is what showed it again.
    addFiles->Hide();
    MakePage(addFiles);
    page->OnBnClickedBack();
    // Back destroys the page itself; nulling the pointer keeps TearDown from destroying it a
    // second time.
    page = nullptr;   // Back destroys the page
    PumpFor(20);
    EXPECT_TRUE(addFiles->IsShown());
    EXPECT_EQ(addFiles->ListedFiles().size(), 1u);
}

// A document of which no text survived but whose pictures were saved is named for what
// happened to it: neither "completed successfully" nor "aborted".
TEST_F(SavePageTest, ADocumentThatKeptOnlyPicturesIsNamedAsSuch)
{
    std::string picturesOnly = (m_root / "pictures-only.odt").string();
    {
        // The writer lives only in this block. content.xml is filled with 4000 copies of one byte,
        // and there is one entry under Pictures/, so no text but a picture can be recovered.
        OdfPackageWriter w;
        w.AddBytes("content.xml", std::string(4000, '\x9b'));
        w.AddBytes("Pictures/p.png", "\x89PNG\r\n\x1a\n not really a picture");
        ASSERT_TRUE(w.Write(picturesOnly));
    }
    std::string unreadable = (m_root / "broken.odt").string();
    std::ofstream(unreadable) << std::string(3000, 'z');
    TheAppState().m_nRecoveryMode = RecoveryMode::Advanced;
    TheAppState().m_nSelectionKind = 2;
    addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
    ASSERT_TRUE(addFiles->CreatePage());
    int row = 0;
    for (const std::string& p : {kSmall, picturesOnly, unreadable})
        addFiles->FileList()->InsertItem(row++, wxString(FsPathToWide(p)));
    MakePage(addFiles);
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    auto texts = prompts->Texts();
    ASSERT_EQ(texts.size(), 1u);
    const wxString kPictures = wxS("No text could be recovered from the following odt file(s); "
                                   "their recovered images were saved:");
    const wxString kSaved = wxS("The following odt file(s) have been repaired and saved:");
    // The text file is named for what it is, not among the documents aborted.
    EXPECT_EQ(texts[0], kSaved + wxS("\n") + wxString(FsPathToWide(kSmall)) + wxS("\n\n") +
                            kPictures + wxS("\n") + wxString(FsPathToWide(picturesOnly)) + wxS("\n\n") +
                            kNoPackage + wxS("\n") + wxString(FsPathToWide(unreadable)));
    const SaveReport& report = page->LastReport();
    // The pictures-only document counts among the failed as well as in picturesOnly; it adds no
    // .odt to dest.
    EXPECT_EQ(report.failed.size(), 2u);
    ASSERT_EQ(report.picturesOnly.size(), 1u);
    EXPECT_EQ(report.picturesOnly[0], FsPathToWide(picturesOnly));
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 1u);

    // Alone, it is named only as such; its status line says what was kept.
    prompts->records.clear();
    page->Destroy();
    page = nullptr;
    addFiles->Destroy();
    addFiles = nullptr;
    PumpFor(20);
    TheAppState().m_nSelectionKind = 1;
    TheAppState().m_strSourceFile = FsPathToWide(picturesOnly);
    MakePage();
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kPictures + wxS("\n") +
                                                      wxString(FsPathToWide(picturesOnly))});
    EXPECT_EQ(page->StatusLine()->GetLabel(),
              wxS("No text could be recovered; the recovered images were saved."));
}

namespace {

// Several documents all saved: the run's own words, then the documents by name. One document:
// the run's words alone.
TEST_F(SavePageTest, TheClosingNoticeNamesTheSavedDocuments)
{
    struct Case {
        std::vector<std::string> documents;
        wxString notice;
    };
    // Case one: a single document gives kAllSaved alone. Case two: two documents give kAllSaved, a
    // blank line, then the saved heading with both paths in list order.
    const std::vector<Case> cases = {
        {{kSmall}, kAllSaved},
        {{kSmall, kWithPictures},
         kAllSaved + wxS("\n\nThe following odt file(s) have been repaired and saved:\n") +
             wxString(FsPathToWide(kSmall)) + wxS("\n") + wxString(FsPathToWide(kWithPictures))},
    };
    for (const Case& c : cases) {
        // Each case builds fresh pages; dest is shared, which works because saves never replace
        // earlier output.
        prompts->records.clear();
        TheAppState().m_nSelectionKind = 2;
        addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
        ASSERT_TRUE(addFiles->CreatePage());
        int row = 0;
        for (const std::string& p : c.documents)
            addFiles->FileList()->InsertItem(row++, wxString(FsPathToWide(p)));
        MakePage(addFiles);
        SaveTo(m_root / "dest");
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(prompts->Texts(), std::vector<wxString>{c.notice});
        // Destroyed at the end of each case so the next starts clean. If an ASSERT stops the loop
        // early, TearDown destroys whatever is left.
        page->Destroy();
        page = nullptr;
        addFiles->Destroy();
        addFiles = nullptr;
        PumpFor(20);
    }
}

// A save whose worker cannot be started ends at once: the running flag is 0 again, Save is
// back, and the user is told; the next Save works.
TEST_F(SavePageTest, ASaveWhoseThreadCannotStartEndsWithANotice)
{
    MakePage();
    // Raised just before Save and lowered right after, so only this Save meets a refused thread.
    FailThreadStarts(1);
    SaveTo(m_root / "dest");
    FailThreadStarts(0);
    // No pumping was needed: the refused start is handled inside Save, which returns with the page
    // reset.
    EXPECT_FALSE(page->IsSaving());
    EXPECT_EQ(IsProcessRunning(), 0);
    EXPECT_TRUE(page->SaveButton()->IsShown());
    EXPECT_FALSE(page->StopButton()->IsShown());
    EXPECT_EQ(page->StatusLine()->GetLabel(), wxS("Repairing process aborted."));
    EXPECT_EQ(prompts->Texts(),
              std::vector<wxString>{"Repairing process aborted. The process could not be "
                                    "started; please close some other programs and try again."});
    EXPECT_TRUE(FilesIn(m_root / "dest", ".odt").empty());

    prompts->records.clear();
    // A second Save without the refusal succeeds, so the failed start left nothing behind.
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kAllSaved});
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 1u);
}

// The run without its page: a refused start is a clean ending, no report, the flag cleared.
TEST(SaveRunStart, ARefusedThreadIsACleanEnding)
{
    SaveRun run;
    bool finished = false;
    SaveRun::Events events;
    events.finished = [&](const SaveReport&) { finished = true; };
    // The job carries its own flag rather than the process flag. This shows that Start lowers
    // whatever flag the job's StopToken holds.
    std::atomic<int> running{1};
    SaveJob job;
    // The path is never read, because no thread ever starts.
    job.documents = {L"/nonexistent.odt"};
    job.stop = StopToken(running);
    FailThreadStarts(1);
    EXPECT_FALSE(run.Start(job, nullptr, events));
    FailThreadStarts(0);
    EXPECT_EQ(running.load(), 0);
    EXPECT_FALSE(run.Active());
    // Join returns even though no thread was started.
    run.Join();
    // A refused start sends no finished event, so no report.
    EXPECT_FALSE(finished);
}

}  // namespace

// A password-protected document is repacked, and the closing notice says so instead of
// "completed successfully"; beside a document that was repaired it is named apart.
TEST_F(SavePageTest, APasswordProtectedDocumentIsSaidToBeRepackedNotDecrypted)
{
    const wxString encrypted(FsPathToWide(kEncrypted));
    TheAppState().m_strSourceFile = FsPathToWide(kEncrypted);
    MakePage();
    SaveTo(m_root / "dest");
    ASSERT_TRUE(WaitForEnd());
    // Alone, the repacked document gets its own heading and path: no kAllSaved, and no "completed
    // successfully".
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kRepacked + wxS("\n") + encrypted});
    EXPECT_EQ(page->StatusLine()->GetLabel(),
              wxS("The document is protected by a password: it was repacked, not decrypted."));
    EXPECT_EQ(FilesIn(m_root / "dest", ".odt").size(), 1u);
    EXPECT_FALSE(fs::exists(m_root / "dest" / "Images"));   // its picture is encrypted
    EXPECT_FALSE(fs::exists(m_root / "dest" / "HTML"));     // and so is its text

    prompts->records.clear();
    page->Destroy();
    page = nullptr;
    PumpFor(20);
    TheAppState().m_nSelectionKind = 2;
    addFiles = new COmbrevantAddMultipleFilesDlg(nullptr);
    ASSERT_TRUE(addFiles->CreatePage());
    int row = 0;
    for (const std::string& p : {kEncrypted, kSmall})
        addFiles->FileList()->InsertItem(row++, wxString(FsPathToWide(p)));
    MakePage(addFiles);
    // A fresh folder for the second part, so its output is not mixed with the first.
    fs::create_directories(m_root / "dest2");
    SaveTo(m_root / "dest2");
    ASSERT_TRUE(WaitForEnd());
    // Here kAllSaved still heads the notice, with the repacked document in its own section after
    // the saved one. Unlike an unreadable document, it does not count as a failure.
    EXPECT_EQ(prompts->Texts(),
              std::vector<wxString>{kAllSaved + wxS("\n\nThe following odt file(s) have been repaired and saved:\n") +
                                    wxString(FsPathToWide(kSmall)) + wxS("\n\n") + kRepacked + wxS("\n") +
                                    encrypted});
}
