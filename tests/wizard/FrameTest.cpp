// The frame every page shares: buttons and tooltips, the refusal rules of Back, Home, Stop and
// Close, Enter and Escape, the Help menu, minimize and the About box.
#include "tests/wizard/WizardTestSupport.h"

#include "core/FsPath.h"
#include "wizard/AboutBox.h"
#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/WizardPage.h"
#include "wizard/WorkFolder.h"

#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <functional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kBusy[] = "Please wait while process is running.";
const char kCloseQuestion[] = "Do you want to close the application?";

// A page with a running flag of its own, like the pages whose workers run.
class BusyPage : public WizardPage {
public:
    explicit BusyPage(WizardPage* parent) : WizardPage(parent, wxSize(520, 300), kNext | kBack | kHome | kStop) {}
    int PageRunningFlag() const override { return flag; }
    void ClearPageRunningFlag() override { flag = 0; }
    int flag = 0;
};

// The root, a page in the middle and a busy page at the end, as a chain the user walked.
struct Chain {
    CQuendrimarDorvellanDlgProjDlg* main = nullptr;
    BusyPage* middle = nullptr;
    BusyPage* last = nullptr;
};

Chain MakeChain()
{
    Chain c;
    c.main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    EXPECT_TRUE(c.main->CreatePage());
    c.middle = new BusyPage(c.main);
    EXPECT_TRUE(c.middle->CreatePage());
    c.last = new BusyPage(c.middle);
    EXPECT_TRUE(c.last->CreatePage());
    c.last->Show();
    PumpFor(100);   // let the window be mapped, as it is before a person can press anything
    return c;
}

class Frame : public WizardTest {};

TEST_F(Frame, ButtonsTooltipsAndPlacesFollowThePageMask)
{
    auto* page = new BusyPage(nullptr);
    ASSERT_TRUE(page->CreatePage());
    EXPECT_EQ(page->GetTitle(), "Quendrimar Dorvellan v2.0");
    EXPECT_EQ(page->GetClientSize(), wxSize(780, 488));
    EXPECT_EQ(page->HelpButton()->GetToolTipText(), "Help for Quendrimar Dorvellan");
    EXPECT_EQ(page->CloseButton()->GetToolTipText(), "Close the application");
    EXPECT_EQ(page->NextButton()->GetToolTipText(), "Click next button to continue the application");
    EXPECT_EQ(page->BackButton()->GetToolTipText(), "Click back button to get on the previous page");
    EXPECT_EQ(page->HomeButton()->GetToolTipText(),
              "Click home button to get on the home page of the software");
    EXPECT_EQ(page->StopButton()->GetToolTipText(), "Stop the running process.");
    EXPECT_EQ(page->MinimizeCaptionButton()->GetToolTipText(), "Minimize the application");
    EXPECT_EQ(page->CloseCaptionButton()->GetToolTipText(), "Close the application");
    EXPECT_EQ(page->SaveButton(), nullptr);
    EXPECT_EQ(page->HelpButton()->GetLabel(), "Help");
    EXPECT_EQ(page->NextButton()->GetPosition(), page->DUPoint(400, 278));
    EXPECT_EQ(page->CloseButton()->GetRect(), page->DURect(460, 278, 55, 18));
    EXPECT_EQ(page->CloseCaptionButton()->GetPosition(), page->DUPoint(501, 0));
    EXPECT_EQ(page->DUSize(520, 49), wxSize(780, 80));   // the banner picture fits exactly
}

TEST_F(Frame, LaterPagesAreOrdinaryWindowsWithATaskbarButton)
{
    using GetTransient = void* (*)(void*);
    using GetSkip = int (*)(void*);
    auto getTransient =
        reinterpret_cast<GetTransient>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
    auto getSkip = reinterpret_cast<GetSkip>(dlsym(RTLD_DEFAULT, "gtk_window_get_skip_taskbar_hint"));
    ASSERT_TRUE(getTransient && getSkip);
    Chain c = MakeChain();
    EXPECT_EQ(c.last->GetParent(), c.middle);   // still owned: it goes with its owner
    EXPECT_EQ(getTransient(c.last->GetHandle()), nullptr);
    EXPECT_EQ(getSkip(c.last->GetHandle()), 0);
}

TEST_F(Frame, EveryPageStartCleansTheWorkFolderAndClearsTheRunningFlag)
{
    FillWorkFolder();
    SetProcessRunning(1);
    const StopToken run = RunStopToken();   // a run that goes on as the page is made
    auto* page = new BusyPage(nullptr);
    EXPECT_EQ(IsProcessRunning(), 0);
    EXPECT_TRUE(run.StopRequested());       // ends at its next poll
    ASSERT_TRUE(page->CreatePage());
    EXPECT_FALSE(WorkFolderExists());
}

TEST_F(Frame, BackShowsTheParentDestroysThePageAndCleans)
{
    Chain c = MakeChain();
    wxWeakRef<WizardPage> last(c.last);
    FillWorkFolder();
    Press(c.last->BackButton());
    EXPECT_TRUE(c.middle->IsShown());
    EXPECT_FALSE(WorkFolderExists());
    EXPECT_TRUE(PumpUntil([&] { return !last; }, 3000));
    EXPECT_TRUE(prompts->records.empty());
}

TEST_F(Frame, HomeHidesThePageKeepsItAndShowsTheMainPage)
{
    Chain c = MakeChain();
    wxWeakRef<WizardPage> last(c.last);
    FillWorkFolder();
    Press(c.last->HomeButton());
    PumpFor(50);
    EXPECT_TRUE(c.main->IsShown());
    EXPECT_FALSE(c.middle->IsShown());
    ASSERT_TRUE(last);
    EXPECT_FALSE(c.last->IsShown());
    EXPECT_FALSE(WorkFolderExists());
}

TEST_F(Frame, BackHomeAndCloseRefuseWhileThePageRuns)
{
    Chain c = MakeChain();
    c.last->flag = 1;
    FillWorkFolder();
    Press(c.last->BackButton());
    Press(c.last->HomeButton());
    Press(c.last->CloseButton());
    Press(c.last->CloseCaptionButton());
    PumpFor(50);
    EXPECT_EQ(prompts->Texts(), (std::vector<wxString>{kBusy, kBusy, kBusy, kBusy}));
    for (const auto& r : prompts->records) EXPECT_EQ(r.style, wxOK | wxICON_INFORMATION);
    EXPECT_TRUE(c.last->IsShown());
    EXPECT_FALSE(c.main->IsShown());
    EXPECT_TRUE(WorkFolderExists());
    EXPECT_FALSE(c.main->WizardEnded());
    EXPECT_TRUE(prompts->Texts("browser").empty());
}

TEST_F(Frame, StopAsksOnlyWhileRunningAndClearsTheFlagOnYes)
{
    Chain c = MakeChain();
    Press(c.last->StopButton());
    EXPECT_TRUE(prompts->records.empty());

    c.last->flag = 1;
    prompts->messageAnswers = {wxID_NO, wxID_YES};
    Press(c.last->StopButton());
    EXPECT_EQ(c.last->flag, 1);
    Press(c.last->StopButton());
    EXPECT_EQ(c.last->flag, 0);
    ASSERT_EQ(prompts->records.size(), 2u);
    EXPECT_EQ(prompts->records[0].text, "Do you want to stop the running process?");
    EXPECT_EQ(prompts->records[0].style, wxYES_NO | wxICON_QUESTION);
}

TEST_F(Frame, CloseAnsweredNoChangesNothing)
{
    Chain c = MakeChain();
    FillWorkFolder();
    SetProcessRunning(1);
    prompts->messageAnswers = {wxID_NO};
    Press(c.last->CloseButton());
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kCloseQuestion});
    EXPECT_EQ(prompts->records[0].style, wxYES_NO | wxICON_QUESTION);
    EXPECT_TRUE(WorkFolderExists());
    EXPECT_EQ(IsProcessRunning(), 1);
    EXPECT_TRUE(c.last->IsShown());
    EXPECT_FALSE(c.main->WizardEnded());
    EXPECT_TRUE(prompts->Texts("browser").empty());
}

TEST_F(Frame, CloseAnsweredYesCleansOpensTheProductPageAndEndsTheWizard)
{
    Chain c = MakeChain();
    FillWorkFolder();
    prompts->messageAnswers = {wxID_YES};
    Press(c.last->CloseCaptionButton());
    EXPECT_FALSE(WorkFolderExists());
    EXPECT_TRUE(c.main->WizardEnded());
    std::vector<wxString> opened = prompts->Texts("browser");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], WizardPage::ProductPageUrl());
    EXPECT_TRUE(opened[0].StartsWith("file://")) << opened[0];
    EXPECT_TRUE(opened[0].EndsWith("/QuendrimarDorvellan.html")) << opened[0];
}

TEST_F(Frame, CloseOnALaterPageEndsTheMainPagesRun)
{
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    prompts->messageAnswers = {wxID_YES};
    bool movedOn = false;
    main->CallAfter([&] {
        Choose(main->MultipleFilesRadio());
        Press(main->NextButton());   // hides the main page: the run goes on
        main->CallAfter([&] {
            movedOn = main->NextPage() && main->NextPage()->IsShown() && !main->IsShown();
            if (main->NextPage()) Press(main->NextPage()->CloseButton());
        });
    });
    EXPECT_EQ(main->RunWizard(), 0);
    EXPECT_TRUE(movedOn);
    EXPECT_TRUE(main->WizardEnded());
}

TEST_F(Frame, WindowManagerCloseFollowsTheCloseRules)
{
    Chain c = MakeChain();
    c.last->flag = 1;
    EXPECT_FALSE(c.last->Close());   // vetoed: the page stays
    EXPECT_EQ(prompts->Texts(), std::vector<wxString>{kBusy});
    EXPECT_TRUE(c.last->IsShown());
}

TEST_F(Frame, HelpMenuChoicesAndADismissedMenu)
{
    auto* page = new BusyPage(nullptr);
    ASSERT_TRUE(page->CreatePage());
    page->Show();
    unlink(WideToFsPath(ProgramFolder() + kHelpFileName).c_str());

    page->OnHelpMenuChoice(wxID_NONE);
    page->OnHelpMenuChoice(12345);
    EXPECT_TRUE(prompts->records.empty());

    page->OnHelpMenuChoice(ID_MENU_HELP);
    EXPECT_EQ(prompts->Texts(),
              std::vector<wxString>{
                  "Quendrimar Dorvellan help file not found, please re-install the software."});

    // The page is there but no browser shows it: the user is told where it is.
    prompts->records.clear();
    const std::wstring help = ProgramFolder() + kHelpFileName;
    WriteFile(WideToFsPath(help), "<html></html>");
    prompts->openResult = false;
    page->OnHelpMenuChoice(ID_MENU_HELP);
    ASSERT_EQ(prompts->Texts("browser").size(), 1u);
    ASSERT_EQ(prompts->Texts().size(), 1u);
    EXPECT_EQ(prompts->Texts()[0],
              wxS("Quendrimar Dorvellan help could not be opened, as no web browser was found. "
                  "Please open the help file in a browser:\n") + wxString(help));
    // With a browser, the browser alone.
    prompts->records.clear();
    prompts->openResult = true;
    page->OnHelpMenuChoice(ID_MENU_HELP);
    EXPECT_EQ(prompts->Texts("browser").size(), 1u);
    EXPECT_TRUE(prompts->Texts().empty());
    unlink(WideToFsPath(help).c_str());
    prompts->records.clear();

    // About: the box runs modally until its OK.
    bool sawAbout = false;
    page->CallAfter([&] {
        for (wxWindow* w : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<COmbrevantAboutDlg*>(w)) {
                sawAbout = about->IsModal();
                Press(about->OkButton());
            }
        }
    });
    page->OnHelpMenuChoice(ID_MENU_ABOUT);
    EXPECT_TRUE(sawAbout);

    // The real menu, opened by a click: dismissed with Escape nothing happens; its first item
    // chosen from the keyboard opens the help.
    bool opened = false;
    bool choose = false;
    page->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        e.Skip();
        if (opened) return;
        opened = true;
        page->CallAfter([&] {
            PumpFor(200);
            wxUIActionSimulator sim;
            if (choose) {
                sim.Char(WXK_DOWN);
                PumpFor(100);
                sim.Char(WXK_RETURN);
            } else {
                sim.Char(WXK_ESCAPE);
            }
        });
    });
    for (bool chooseFirst : {false, true}) {
        SCOPED_TRACE(chooseFirst ? "chosen" : "dismissed");
        prompts->records.clear();
        opened = false;
        choose = chooseFirst;
        wxRect help = page->HelpButton()->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(help.GetPosition() + wxPoint(help.width / 2, help.height / 2));
        PumpFor(100);
        sim.MouseClick();
        ASSERT_TRUE(PumpUntil([&] { return opened; }, 5000)) << "the menu did not open";
        if (choose)
            PumpUntil([&] { return !prompts->records.empty(); }, 5000);
        else
            PumpFor(800);
        if (choose)
            EXPECT_EQ(prompts->Texts(),
                      std::vector<wxString>{"Quendrimar Dorvellan help file not found, please "
                                            "re-install the software."});
        else
            EXPECT_TRUE(prompts->records.empty());
        EXPECT_TRUE(page->IsShown());
    }
}

// The desktop's prompts hand a page to the browser only when the desktop has one: xdg-open
// (here a stand-in that notes its call and fails as xdg-open does without a browser) would
// start and report nothing.
TEST_F(Frame, AddressesGoToTheBrowserOnlyWhenTheDesktopHasOne)
{
    const std::string bin = m_tmp + "/bin";
    const std::string called = m_tmp + "/xdg-open-called";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" > '" + called + "'\nexit 3\n");
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    ScopedEnv env;
    env.Set("PATH", bin.c_str());
    env.Set("BROWSER", nullptr);
    std::unique_ptr<UserPrompts> scripted = SetPrompts(nullptr);   // the desktop's own

    struct Case {
        const char* browser;   // a browser put on the PATH, or none
        bool opened;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"firefox", true}}) {
        unlink(called.c_str());
        if (c.browser) {
            WriteFile(bin + "/" + c.browser, "#!/bin/sh\nexit 0\n");
            ASSERT_EQ(chmod((bin + "/" + c.browser).c_str(), 0700), 0);
        }
        EXPECT_EQ(Prompts().OpenInBrowser("file:///nowhere/help.html"), c.opened) << c.opened;
        if (c.opened)
            EXPECT_TRUE(PumpUntil([&] { return access(called.c_str(), F_OK) == 0; }, 5000));
        else {
            PumpFor(300);
            EXPECT_NE(access(called.c_str(), F_OK), 0);
        }
    }
    SetPrompts(std::move(scripted));
}

TEST_F(Frame, EnterAndEscapeAreSwallowedEverywhere)
{
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    main->Show();
    main->Raise();
    PumpFor(200);
    wxUIActionSimulator sim;

    // The harness works: Space presses the focused Next, whose check then complains.
    main->NextButton()->SetFocus();
    PumpFor(100);
    sim.Char(' ');
    ASSERT_TRUE(PumpUntil([&] { return prompts->records.size() == 1; }, 3000))
        << "key presses do not reach the page";

    for (wxWindow* target : {static_cast<wxWindow*>(main->NextButton()),
                             static_cast<wxWindow*>(main->PathEdit()),
                             static_cast<wxWindow*>(main->CloseButton())}) {
        target->SetFocus();
        PumpFor(100);
        sim.Char(WXK_RETURN);
        sim.Char(WXK_ESCAPE);
        PumpFor(200);
    }
    EXPECT_EQ(prompts->records.size(), 1u);
    EXPECT_TRUE(main->IsShown());
    EXPECT_EQ(main->PathEdit()->GetValue(), "");
}

// Presses the left button at a point of the screen, moves by delta and lets go.
void DragFrom(wxPoint start, wxPoint delta)
{
    wxUIActionSimulator sim;
    sim.MouseMove(start);
    PumpFor(100);
    sim.MouseDown();
    PumpFor(100);
    for (int step = 1; step <= 5; ++step) {
        sim.MouseMove(start + wxPoint(delta.x * step / 5, delta.y * step / 5));
        PumpFor(40);
    }
    sim.MouseUp();
    PumpFor(150);
}

TEST_F(Frame, PressOnTheBannerOrAnEmptySpotDragsThePage)
{
    auto* page = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(page->CreatePage());
    page->Move(100, 100);
    page->Show();
    PumpFor(300);

    wxPoint before = page->GetPosition();
    DragFrom(page->ClientToScreen(page->DUPoint(200, 20)), wxPoint(40, 30));   // the banner
    EXPECT_EQ(page->GetPosition(), before + wxPoint(40, 30));

    before = page->GetPosition();
    DragFrom(page->ClientToScreen(page->DUPoint(250, 240)), wxPoint(-25, 15));   // empty spot
    EXPECT_EQ(page->GetPosition(), before + wxPoint(-25, 15));

    // A control keeps its clicks: pressing Next does not move the page, it presses Next.
    before = page->GetPosition();
    wxRect next = page->NextButton()->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(next.GetPosition() + wxPoint(next.width / 2, next.height / 2));
    PumpFor(100);
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([&] { return prompts->records.size() == 1; }, 3000));
    EXPECT_EQ(page->GetPosition(), before);
}

TEST_F(Frame, PagesAfterTheModalMainPageTakeInput)
{
    // The program runs the main page modally; the pages it moves on to must still take
    // real clicks while that modal run goes on.
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    prompts->messageAnswers = {wxID_YES};
    bool backWorked = false;
    main->CallAfter([&] {
        Choose(main->MultipleFilesRadio());
        Press(main->NextButton());
        WizardPage* mode = main->NextPage();
        if (mode) {
            PumpFor(300);
            wxRect back = mode->BackButton()->GetScreenRect();
            wxUIActionSimulator sim;
            sim.MouseMove(back.GetPosition() + wxPoint(back.width / 2, back.height / 2));
            PumpFor(100);
            sim.MouseClick();
            backWorked = PumpUntil([&] { return main->IsShown(); }, 3000);
        }
        Press(main->CloseButton());
    });
    main->RunWizard();
    EXPECT_TRUE(backWorked);
    EXPECT_TRUE(main->WizardEnded());
}

TEST_F(Frame, AboutBoxIgnoresEnterAndEscapeAndEndsWithOk)
{
    FillWorkFolder();
    COmbrevantAboutDlg about(nullptr);
    ASSERT_TRUE(about.CreateAbout());
    EXPECT_EQ(about.GetClientSize(), wxSize(330, 202));
    EXPECT_EQ(about.OkButton()->GetToolTipText(), "OK");
    bool stillOpen = false;
    about.CallAfter([&] {
        PumpFor(100);   // mapped and focused, as when a person presses a key
        wxUIActionSimulator sim;
        about.OkButton()->SetFocus();
        sim.Char(WXK_RETURN);
        sim.Char(WXK_ESCAPE);
        PumpFor(300);
        stillOpen = about.IsModal();
        Press(about.OkButton());
    });
    // A box that closed at once would leave the answer of the timer below unread; one that
    // never closed ends with another answer.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (about.IsModal()) about.EndModal(wxID_CANCEL);
    });
    guard.StartOnce(5000);
    EXPECT_EQ(about.ShowModal(), wxID_OK);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(WorkFolderExists());   // the About box leaves the work folder alone
}

} // namespace
