// The recovery-mode page and the page chain through it: forward to the preview or add-files
// page, Back, Home and a fresh page on each Next.
#include "tests/wizard/WizardTestSupport.h"

#include "core/FsPath.h"
#include "core/ThreadStart.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Fixture for the recovery-mode page. It keeps the main page so tests can check that Back or Home
// shows it again, and can press its Next to build a fresh chain.
class RecoveryMode : public WizardTest {
protected:
    // Main page, then Next in the given selection mode; returns the recovery-mode page.
    COmbrevantRecoveryModeDlg* Reach(bool several, const std::string& document = "")
    {
        main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
        EXPECT_TRUE(main->CreatePage());
        main->Show();
        if (several)
            Choose(main->MultipleFilesRadio());
        else
            main->PathEdit()->SetValue(wxString::FromUTF8(document));
        Press(main->NextButton());
        // A null page fails this EXPECT but is still returned, so each caller follows with
        // ASSERT_NE before using it.
        auto* page = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
        EXPECT_NE(page, nullptr);
        // Runs the event loop for 100 ms so the page switch is processed before callers look at
        // which page is shown.
        PumpFor(100);
        return page;
    }

    // Set by Reach. Tests use it after Home or Back to check visibility and to start the chain
    // again.
    CQuendrimarDorvellanDlgProjDlg* main = nullptr;
};

TEST_F(RecoveryMode, StartsWithStandardAndInfoButtonsOnlyExplain)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->StandardRadio()->GetValue());
    EXPECT_FALSE(page->AdvancedRadio()->GetValue());
    EXPECT_EQ(page->GetClientSize(), page->DUSize(520, 301));
    EXPECT_EQ(page->HomeButton(), nullptr);
    // Choosing Advanced and pressing both info buttons changes nothing else: the radio keeps
    // Advanced, no add-files page is built and the page stays shown.
    Choose(page->AdvancedRadio());
    Press(page->StandardInfoButton());
    Press(page->AdvancedInfoButton());
    EXPECT_TRUE(page->AdvancedRadio()->GetValue());
    EXPECT_EQ(page->AddFilesPage(), nullptr);
    EXPECT_TRUE(page->IsShown());
    EXPECT_EQ(page->StandardInfoButton()->GetToolTipText(),
              "Select this option to extract data and images from corrupt odt file(Preview is "
              "available).");
    EXPECT_EQ(page->AdvancedInfoButton()->GetToolTipText(),
              "Select this option to scan corrupt odt file and create new repaired odt "
              "file(Preview is not available).");
}

TEST_F(RecoveryMode, SeveralDocumentsGoToTheAddFilesPageAndHomeComesBack)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    Choose(page->AdvancedRadio());
    Press(page->NextButton());
    // Next with several documents first stores the chosen mode in the shared app state, then
    // builds only the add-files page, so the preview pointer stays null.
    EXPECT_EQ(TheAppState().m_nRecoveryMode, ::RecoveryMode::Advanced);
    auto* addFiles = dynamic_cast<COmbrevantAddMultipleFilesDlg*>(page->AddFilesPage());
    ASSERT_NE(addFiles, nullptr);
    EXPECT_EQ(page->PreviewPage(), nullptr);
    PumpFor(100);
    EXPECT_TRUE(addFiles->IsShown());
    EXPECT_FALSE(page->IsShown());

    // Creates the work folder, so that Home can be seen to remove it.
    FillWorkFolder();
    Press(addFiles->HomeButton());
    PumpFor(100);
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(addFiles->IsShown());
    EXPECT_FALSE(page->IsShown());
    EXPECT_FALSE(WorkFolderExists());

    // The main page's next Next removes the hidden pages and starts again.
    wxWeakRef<WizardPage> oldMode(page), oldAddFiles(addFiles);
    Press(main->NextButton());
    EXPECT_TRUE(PumpUntil([&] { return !oldMode && !oldAddFiles; }, 3000));
    auto* fresh = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(fresh, nullptr);
    // The new page starts again at Standard, not at the Advanced left on the destroyed one.
    EXPECT_TRUE(fresh->StandardRadio()->GetValue());
}

TEST_F(RecoveryMode, BackFromTheAddFilesPageAndNextAgainKeepTheList)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    Press(page->NextButton());
    auto* addFiles = dynamic_cast<COmbrevantAddMultipleFilesDlg*>(page->AddFilesPage());
    ASSERT_NE(addFiles, nullptr);
    std::vector<std::wstring> documents;
    wxArrayString chosen;
    // Makes 23 documents in m_tmp. Their paths go into the expected wide-string list and into the
    // array that answers the file dialog.
    for (int i = 0; i < 23; ++i) {
        const std::string path = m_tmp + "/doc" + std::to_string(i) + ".odt";
        WriteFile(path, "x");
        documents.push_back(FsPathToWide(path));
        chosen.Add(wxString(documents.back()));
    }
    // The queued answer is consumed by the Add files press below.
    prompts->filesAnswers.push_back(chosen);
    Press(addFiles->AddFilesButton());
    // Adding runs on a worker, so the list is compared only after it has stopped, waiting up to 10
    // s.
    ASSERT_TRUE(PumpUntil([&] { return !addFiles->WorkerActive(); }, 10000));
    ASSERT_EQ(addFiles->ListedFiles(), documents);

    Press(addFiles->BackButton());
    EXPECT_TRUE(page->IsShown());
    // Back clears the page's add-files pointer later, not at once, so the test waits up to 3 s
    // before pressing Next again.
    EXPECT_TRUE(PumpUntil([&] { return page->AddFilesPage() == nullptr; }, 3000));
    Choose(page->AdvancedRadio());
    Press(page->NextButton());
    auto* again = dynamic_cast<COmbrevantAddMultipleFilesDlg*>(page->AddFilesPage());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsShown());
    // The rebuilt page shows the same 23 rows and a count of "23", so the list outlives the page
    // that was destroyed.
    EXPECT_EQ(again->ListedFiles(), documents);
    EXPECT_TRUE(again->CountLabel()->IsShown());
    EXPECT_EQ(again->RowCountText()->GetLabel(), "23");
    // The rows count as listed: the same document is not added twice.
    EXPECT_EQ(again->IsNotInFileList(documents[5]), 0);

    // Home and the main page's Next start a new list, as a new start does.
    Press(again->HomeButton());
    Press(main->NextButton());
    auto* fresh = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(fresh, nullptr);
    Press(fresh->NextButton());
    auto* empty = dynamic_cast<COmbrevantAddMultipleFilesDlg*>(fresh->AddFilesPage());
    ASSERT_NE(empty, nullptr);
    // After Home and the main page's Next, the add-files page of the new chain starts with an
    // empty list.
    EXPECT_TRUE(empty->ListedFiles().empty());
}

TEST_F(RecoveryMode, APreviewWhoseWorkerCannotStartEndsWithANotice)
{
    const std::string document =
        std::string(QD_SHARED_FIXTURES) + "/real/python3-relatorio__complicated.odt";
    COmbrevantRecoveryModeDlg* page = Reach(false, document);
    ASSERT_NE(page, nullptr);
    // The thumbnails' decoding thread and the recovery worker, in the order the page starts
    // them.
    FailThreadStarts(2);
    Press(page->NextButton());
    FailThreadStarts(0);
    auto* preview = dynamic_cast<COmbrevantFilePreviewDlg*>(page->PreviewPage());
    ASSERT_NE(preview, nullptr);
    // The notice comes through the prompts stub; the test waits up to 3 s for its first text.
    EXPECT_TRUE(PumpUntil([&] { return !prompts->Texts().empty(); }, 3000));
    EXPECT_EQ(prompts->Texts(),
              std::vector<wxString>{"Repairing process aborted. The process could not be "
                                    "started; please close some other programs and try again."});
    // After the failed start, the worker, the global process flag and the page's running flag all
    // stay clear.
    EXPECT_FALSE(preview->IsWorkerActive());
    EXPECT_EQ(IsProcessRunning(), 0);
    EXPECT_EQ(preview->PageRunningFlag(), 0);
    // Nothing runs, so Back works at once.
    prompts->records.clear();
    Press(preview->BackButton());
    EXPECT_TRUE(page->IsShown());
    EXPECT_TRUE(prompts->records.empty());
}

TEST_F(RecoveryMode, BackGoesToTheMainPageAtOnce)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    SetProcessRunning(1);   // this page has no worker: the flag does not stop Back
    FillWorkFolder();
    Press(page->BackButton());
    EXPECT_TRUE(prompts->records.empty());
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(WorkFolderExists());
    // The main page's next-page pointer is cleared after the recovery page is removed, within 3 s.
    EXPECT_TRUE(PumpUntil([&] { return main->NextPage() == nullptr; }, 3000));
}

TEST_F(RecoveryMode, CloseAsksAtOnce)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    SetProcessRunning(1);
    // The single queued wxID_YES answers the close question. It is asked at once even though the
    // process flag is set, and the wizard then ends.
    prompts->messageAnswers = {wxID_YES};
    Press(page->CloseButton());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{"Do you want to close the application?"});
    EXPECT_TRUE(main->WizardEnded());
}

TEST_F(RecoveryMode, OtherSelectionKindOnlyStoresTheMode)
{
    COmbrevantRecoveryModeDlg* page = Reach(true);
    ASSERT_NE(page, nullptr);
    // With m_nSelectionKind set to 0, Next stores the mode but builds neither page, so this page
    // stays shown.
    TheAppState().m_nSelectionKind = 0;
    Choose(page->AdvancedRadio());
    Press(page->NextButton());
    EXPECT_EQ(TheAppState().m_nRecoveryMode, ::RecoveryMode::Advanced);
    EXPECT_EQ(page->PreviewPage(), nullptr);
    EXPECT_EQ(page->AddFilesPage(), nullptr);
    EXPECT_TRUE(page->IsShown());
}

TEST_F(RecoveryMode, OneDocumentGoesToThePreviewAndBackKeepsTheChoice)
{
    const std::string document =
        std::string(QD_SHARED_FIXTURES) + "/real/python3-relatorio__complicated.odt";
    COmbrevantRecoveryModeDlg* page = Reach(false, document);
    ASSERT_NE(page, nullptr);
    Press(page->NextButton());
    EXPECT_EQ(TheAppState().m_nRecoveryMode, ::RecoveryMode::Standard);
    auto* preview = dynamic_cast<COmbrevantFilePreviewDlg*>(page->PreviewPage());
    ASSERT_NE(preview, nullptr);
    // A preview run may take up to 60 s. Back is pressed only after both the worker and the
    // process flag have cleared.
    ASSERT_TRUE(PumpUntil([&] { return !preview->IsWorkerActive() && !IsProcessRunning(); },
                          60000));

    // The radio is changed while the page is hidden. Back must show it again with Advanced still
    // selected.
    Choose(page->AdvancedRadio());   // hidden, but keeps what the user left
    Press(preview->BackButton());
    PumpFor(100);
    EXPECT_TRUE(page->IsShown());
    EXPECT_TRUE(page->AdvancedRadio()->GetValue());
    EXPECT_TRUE(PumpUntil([&] { return page->PreviewPage() == nullptr; }, 3000));

    // Next again starts a new preview page (and with it a new run).
    Press(page->NextButton());
    auto* second = dynamic_cast<COmbrevantFilePreviewDlg*>(page->PreviewPage());
    ASSERT_NE(second, nullptr);
    // The second run reads the mode at this Next, so it records Advanced, not the Standard of the
    // first run.
    EXPECT_EQ(TheAppState().m_nRecoveryMode, ::RecoveryMode::Advanced);
    ASSERT_TRUE(PumpUntil([&] { return !second->IsWorkerActive() && !IsProcessRunning(); },
                          60000));
}

} // namespace
