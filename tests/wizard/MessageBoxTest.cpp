// The wizard's message box and the choosers' start folder: the picture of each kind of
// message, the answers of Enter and Escape, the check box, and where choosers open.
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/MessageBoxDialog.h"
#include "wizard/PageLook.h"
#include "wizard/UserPrompts.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/statbmp.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives window the keyboard as a window manager would; here no window manager runs (and an
// earlier test of the program may have stopped one, which GTK does not notice at once).
void TakeKeyboard(wxWindow* window)
{
    // The GdkWindow exists only once the widget is realized; null means the box is not on screen,
    // and a key sent then would reach no window. Focus is set on the X server directly, and the
    // short pump lets GTK see the change before keys arrive.
    GdkWindow* gdk = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
    ASSERT_NE(gdk, nullptr);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    PumpFor(50);
}

class MessageBox : public WizardTest {};

TEST_F(MessageBox, EachKindShowsItsPictureInTheDarkLook)
{
    struct Kind {
        long style;
        const char* icon;
    };
    // A style with no icon flag, plain wxOK, falls back to the information picture. Every picture
    // loads at 48 by 48 px.
    for (const Kind& kind : {Kind{wxOK | wxICON_INFORMATION, "msg-information.svg"},
                             Kind{wxYES_NO | wxICON_QUESTION, "msg-question.svg"},
                             Kind{wxOK | wxICON_WARNING, "msg-warning.svg"},
                             Kind{wxOK | wxICON_ERROR, "msg-error.svg"},
                             Kind{wxOK, "msg-information.svg"}}) {
        SCOPED_TRACE(kind.icon);
        MessageBoxDialog box(nullptr, wxS("Another instance of application is already running"),
                             kAppTitle, kind.style);
        EXPECT_STREQ(box.IconName(), kind.icon);
        ASSERT_TRUE(box.Icon()->GetBitmap().IsOk());
        EXPECT_EQ(box.Icon()->GetBitmap().GetSize(), wxSize(48, 48));
        EXPECT_EQ(box.GetTitle(), kAppTitle);
        EXPECT_EQ(box.GetBackgroundColour(), look::kBackground);
        EXPECT_EQ(box.DefaultButton()->GetBackgroundColour(), look::kSurface);
    }
}

TEST_F(MessageBox, EnterPressesTheDefaultAndEscapeAnswersOkOrNo)
{
    struct Case {
        long style;
        int key;
        int answer;
    };
    // Escape answers OK on an OK-only box and No on a Yes/No box. wxNO_DEFAULT moves the Enter
    // answer from Yes to No.
    for (const Case& c : {Case{wxOK | wxICON_INFORMATION, WXK_RETURN, wxID_OK},
                          Case{wxOK | wxICON_INFORMATION, WXK_ESCAPE, wxID_OK},
                          Case{wxYES_NO | wxICON_QUESTION, WXK_RETURN, wxID_YES},
                          Case{wxYES_NO | wxICON_QUESTION, WXK_ESCAPE, wxID_NO},
                          Case{wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, WXK_RETURN, wxID_NO}}) {
        SCOPED_TRACE(std::to_string(c.style) + " key " + std::to_string(c.key));
        MessageBoxDialog box(nullptr, wxS("Do you want to close the application?"), kAppTitle,
                             c.style);
        // Runs after ShowModal has entered its loop, so the key reaches the box while it is modal.
        // The default button is focused first so that Enter presses it.
        box.CallAfter([&] {
            PumpFor(100);
            TakeKeyboard(&box);
            box.DefaultButton()->SetFocus();
            wxUIActionSimulator().Char(c.key);
        });
        // After 5 s the box is ended with wxID_CANCEL. That answer matches no case, so a box that
        // ignored the key fails the check instead of blocking the run.
        wxTimer guard;   // a box that ignored the key would hang the test
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (box.IsModal()) box.EndModal(wxID_CANCEL);
        });
        guard.StartOnce(5000);
        EXPECT_EQ(box.ShowModal(), c.answer);
    }
}

TEST_F(MessageBox, CheckBoxStateIsReported)
{
    for (bool checked : {false, true}) {
        MessageBoxDialog box(nullptr, wxS("a.odt already exist in the list."), kAppTitle,
                             wxOK | wxICON_INFORMATION);
        // The state given to ShowCheckBox is reported back unchanged. A box that never showed a
        // check box reports unchecked.
        box.ShowCheckBox(wxS("Do not show again"), checked);
        EXPECT_EQ(box.IsCheckBoxChecked(), checked);
    }
    MessageBoxDialog plain(nullptr, wxS("text"), kAppTitle, wxOK);
    EXPECT_FALSE(plain.IsCheckBoxChecked());
}

TEST_F(MessageBox, ChoosersStartInTheUsersFoldersNotTheWorkingFolder)
{
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const char* oldHome = std::getenv("HOME");
    // The HOME value is copied, because setenv may overwrite the string getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    const std::string home = m_tmp + "/home";
    const std::string work = m_tmp + "/program";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    // Both HOME and the working folder point at fresh temporary folders while the start folder is
    // read. Both are restored before the result is checked, so a failed check cannot leave the
    // process in the temporary folder.
    ASSERT_EQ(chdir(work.c_str()), 0);
    const wxString start = ChooserStartFolder();
    EXPECT_EQ(chdir(old), 0);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");

    EXPECT_NE(start, wxString::FromUTF8(work));
    // The desktop's documents folder when the session has one, else the home folder.
    const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // The expected value follows GLib's documents folder for the session, used only if it exists
    // on disk, else the temporary home.
    if (documents && wxDirExists(wxString::FromUTF8(documents)))
        EXPECT_EQ(start, wxString::FromUTF8(documents));
    else
        EXPECT_EQ(start, wxString::FromUTF8(home));
}

} // namespace
