// Where the pages appear under a reparenting window manager (openbox, started on the test's own
// X server): every page must show exactly where the page before it was, whether the user moved
// that page or not, through Next, Back and Home.
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/AboutBox.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/MessageBoxDialog.h"
#include "wizard/PreviewPage.h"
#include "wizard/UserPrompts.h"
#include "wizard/WizardPage.h"

#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// True when a window manager has announced itself on the display (_NET_SUPPORTING_WM_CHECK on
// the root window). Asks the server on a connection of its own, so no cache stands between.
bool WindowManagerRunning()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
}

// openbox on the test's display for the life of the test suite.
class Openbox {
public:
    bool Start()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char name[] = "openbox";
        char noSession[] = "--sm-disable";
        char* argv[] = {name, noSession, nullptr};
        int rc = posix_spawnp(&m_pid, "openbox", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = 0;
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!WindowManagerRunning()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

Openbox* g_openbox = nullptr;

// The page's drawn area on the screen, as the X server has it: the origin of the page's own
// window in root coordinates, whatever frame the window manager put around it.
wxPoint ScreenOrigin(WizardPage* page)
{
    GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(page->GetHandle()));
    if (!window) return wxDefaultPosition;
    gint x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return wxPoint(x, y);
}

// The one page on screen, or null when there is none or more than one.
WizardPage* ShownPage()
{
    WizardPage* shown = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* page = dynamic_cast<WizardPage*>(w);
        if (!page || !page->IsShown() || wxPendingDelete.Member(page)) continue;
        if (shown) return nullptr;
        shown = page;
    }
    return shown;
}

// True once the window manager has taken the page's window into a frame of its own and the
// server shows it: only then has the window manager placed it.
bool Framed(WizardPage* page)
{
    GtkWidget* widget = static_cast<GtkWidget*>(page->GetHandle());
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !gtk_widget_get_mapped(widget)) return false;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
    Window xid = GDK_WINDOW_XID(window);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, xid, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xid, &attributes)) return false;
    return parent != root && attributes.map_state == IsViewable;
}

class Placement : public WizardTest {
public:
    static void SetUpTestSuite()
    {
        g_openbox = new Openbox;
        if (!g_openbox->Start()) {
            delete g_openbox;
            g_openbox = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        if (g_openbox) g_openbox->Stop();
        delete g_openbox;
        g_openbox = nullptr;
    }

protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        ASSERT_NE(g_openbox, nullptr) << "openbox did not start (tools/setup-deps.sh --tests)";
    }

    // Waits until exactly one page is mapped and has stopped moving; returns it.
    WizardPage* SettledPage()
    {
        WizardPage* page = nullptr;
        wxPoint last = wxDefaultPosition;
        int stableRounds = 0;
        PumpUntil([&] {
            WizardPage* now = ShownPage();
            if (!now || !Framed(now)) {
                page = nullptr;
                stableRounds = 0;
                return false;
            }
            wxPoint origin = ScreenOrigin(now);
            if (now == page && origin == last)
                ++stableRounds;
            else
                stableRounds = 0;
            page = now;
            last = origin;
            return stableRounds >= 60;   // unchanged over about 300 ms of events
        }, 5000);
        return page;
    }
};

// One step of a walk through the wizard, applied to the page on screen:
//   next, back, home   press that button
//   move               move the page somewhere new
//   drag               drag the page by its banner with the mouse
//   several, single    choose the main page's mode (single also types the test document)
//   add                put a document in the add-files list
//   wait               wait for the preview's run to end
struct Walk {
    const char* name;
    const char* steps;
};

const Walk kWalks[] = {
    {"home then next", "several next next home next next"},
    {"back and forth", "several next back next next back back next"},
    {"dragged pages", "several drag next drag next drag home drag next drag back"},
    {"moved before every step", "several move next move next move home move next move back"},
    {"to the save page and home", "several next next add move next back move next home next"},
    {"preview after a move", "single move next move next wait move back next wait home next"},
};

TEST_F(Placement, EachPageShowsWhereTheOneBeforeItWas)
{
    const std::string document = std::string(QD_TEST_DATA) + "/harmattan-features.odt";
    const std::string listed = m_tmp + "/listed.odt";
    WriteFile(listed, "listed");

    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
        ASSERT_TRUE(main->CreatePage());
        main->Show();
        WizardPage* page = SettledPage();
        ASSERT_EQ(page, main);
        wxPoint expected = ScreenOrigin(main);
        int moves = 0;

        std::istringstream steps(walk.steps);
        std::string step;
        int index = 0;
        while (steps >> step) {
            SCOPED_TRACE("step " + std::to_string(++index) + ": " + step);
            page = ShownPage();
            ASSERT_NE(page, nullptr);
            if (step == "next") {
                Press(page->NextButton());
            } else if (step == "back") {
                Press(page->BackButton());
            } else if (step == "home") {
                Press(page->HomeButton());
            } else if (step == "move") {
                // Different places each time, all well inside the 1280 x 1024 screen.
                ++moves;
                wxPoint target(40 + 70 * moves, 30 + 45 * moves);
                page->Move(target);
                ASSERT_TRUE(PumpUntil([&] { return ScreenOrigin(page) == target; }, 3000))
                    << "the window manager did not move the page to " << target.x << ","
                    << target.y;
                expected = target;
            } else if (step == "drag") {
                const wxPoint delta(37, 23);
                wxPoint grab = ScreenOrigin(page) + wxPoint(300, 40);   // on the banner
                wxUIActionSimulator sim;
                sim.MouseMove(grab);
                PumpFor(50);
                sim.MouseDown();
                PumpFor(50);
                for (int i = 1; i <= 4; ++i) {
                    sim.MouseMove(grab + wxPoint(delta.x * i / 4, delta.y * i / 4));
                    PumpFor(50);
                }
                sim.MouseUp();
                const wxPoint target = expected + delta;
                ASSERT_TRUE(PumpUntil([&] { return ScreenOrigin(page) == target; }, 3000))
                    << "dragged to " << ScreenOrigin(page).x << "," << ScreenOrigin(page).y
                    << " instead of " << target.x << "," << target.y;
                expected = target;
            } else if (step == "several") {
                Choose(main->MultipleFilesRadio());
            } else if (step == "single") {
                Choose(main->SingleFileRadio());
                main->PathEdit()->SetValue(wxString::FromUTF8(document));
            } else if (step == "add") {
                auto* addFiles = dynamic_cast<COmbrevantAddMultipleFilesDlg*>(page);
                ASSERT_NE(addFiles, nullptr);
                wxArrayString chosen;
                chosen.Add(wxString::FromUTF8(listed));
                prompts->filesAnswers.push_back(chosen);
                Press(addFiles->AddFilesButton());
                ASSERT_TRUE(PumpUntil([&] { return !addFiles->WorkerActive(); }));
                ASSERT_EQ(addFiles->ListedFiles().size(), 1u);
            } else if (step == "wait") {
                auto* preview = dynamic_cast<COmbrevantFilePreviewDlg*>(page);
                ASSERT_NE(preview, nullptr);
                ASSERT_TRUE(PumpUntil(
                    [&] { return !preview->IsWorkerActive() && !IsProcessRunning(); }, 60000));
            } else {
                FAIL() << "unknown step";
            }
            WizardPage* now = SettledPage();
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(ScreenOrigin(now), expected)
                << "page at " << ScreenOrigin(now).x << "," << ScreenOrigin(now).y
                << ", the page before it was at " << expected.x << "," << expected.y;
            expected = ScreenOrigin(now);
        }
        EXPECT_TRUE(prompts->Texts("message").empty());
        DestroyAllPages();
        PumpFor(50);
    }
}

// The centre of a top-level window on the screen, with the frame the window manager drew
// around it (a message box has a title bar, a page none).
wxPoint ScreenCentre(wxTopLevelWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
    if (!gdk) return wxDefaultPosition;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return wxPoint(frame.x + frame.width / 2, frame.y + frame.height / 2);
}

TEST_F(Placement, AboutBoxAndMessageBoxesOpenCentredOnThePage)
{
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    main->Show();
    ASSERT_EQ(SettledPage(), main);
    // Away from the middle of the screen, where a box centred on the screen would land.
    const wxPoint target(60, 40);
    main->Move(target);
    ASSERT_TRUE(PumpUntil([&] { return ScreenOrigin(main) == target; }, 3000));
    const wxPoint pageCentre = ScreenCentre(main);

    auto expectCentred = [&](wxTopLevelWindow* box) {
        PumpFor(300);   // placed by the window manager
        SCOPED_TRACE(dynamic_cast<COmbrevantAboutDlg*>(box) ? "About box" : "message box");
        const wxPoint centre = ScreenCentre(box);
        EXPECT_LE(std::abs(centre.x - pageCentre.x), 2) << centre.x << " vs " << pageCentre.x;
        EXPECT_LE(std::abs(centre.y - pageCentre.y), 2) << centre.y << " vs " << pageCentre.y;
    };

    bool sawAbout = false;
    main->CallAfter([&] {
        for (wxWindow* w : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<COmbrevantAboutDlg*>(w)) {
                sawAbout = true;
                expectCentred(about);
                Press(about->OkButton());
            }
        }
    });
    main->OnHelpMenuChoice(ID_MENU_ABOUT);
    EXPECT_TRUE(sawAbout);

    MessageBoxDialog box(main, wxS("Please select valid odt file path to continue the recovery "
                                   "process."),
                         kAppTitle, wxOK | wxICON_INFORMATION);
    box.CallAfter([&] {
        expectCentred(&box);
        box.EndModal(wxID_OK);
    });
    EXPECT_EQ(box.ShowModal(), wxID_OK);
}

} // namespace
