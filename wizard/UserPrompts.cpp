/*
 * Provides the two implementations of the prompts interface and the process-wide slot that holds
 * the one in use. The desktop version shows the program's own message box and the toolkit's
 * choosers; each chooser asks for the dark toolkit theme first and opens in ChooserStartFolder.
 * The console version prints each message and answers at once without waiting. The slot is a
 * function-local static that holds the desktop prompts from first use, and SetPrompts swaps a new
 * object into it and hands back the previous one.
 */
#include "wizard/UserPrompts.h"

#include "wizard/MessageBoxDialog.h"
#include "wizard/PageLook.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <gio/gio.h>
#include <glib.h>

#include <cstdio>

const wxString kAppTitle = wxS("Quendrimar Dorvellan v2.0");

wxString ChooserStartFolder()
{
    // The desktop's documents folder when the user has one (set up by the desktop, usually
    // ~/Documents), else the home folder.
    const wxString home = wxGetHomeDir();
    if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
        const wxString folder = wxString::FromUTF8(documents);
        // The documents folder is skipped when it is empty, equal to home, or missing on disk, and
        // the code falls through to the home folder.
        if (!folder.empty() && folder != home && wxDirExists(folder)) return folder;
    }
    // If even the home folder is missing, the root folder is used, so a chooser is never given a
    // start folder that does not exist.
    return wxDirExists(home) ? home : wxString(wxS("/"));
}

namespace {

class DesktopPrompts : public UserPrompts {
public:
    int MessageBox(wxWindow* owner, const wxString& text, long style) override
    {
        MessageBoxDialog box(owner, text, kAppTitle, style);
        // The dialog's modal result, the id of the button that ended it, is returned unchanged.
        return box.ShowModal();
    }

    int MessageBoxWithCheck(wxWindow* owner, const wxString& text, long style,
                            bool& doNotShowAgain) override
    {
        MessageBoxDialog box(owner, text, kAppTitle, style);
        // The check box starts cleared, and its state is read after the dialog closes, whichever
        // button ended it.
        box.ShowCheckBox(wxS("Do not show again"), false);
        int result = box.ShowModal();
        doNotShowAgain = box.IsCheckBoxChecked();
        return result;
    }

    bool ChooseFile(wxWindow* owner, const wxString& title, const wxString& wildcard,
                    wxString& path) override
    {
        look::PreferDarkToolkitTheme();
        // The suggested file name is empty, and wxFD_FILE_MUST_EXIST keeps the chooser from
        // returning a name that is not on disk.
        wxFileDialog dlg(owner, title, ChooserStartFolder(), wxString(), wildcard,
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        // On cancel, path is left exactly as the caller passed it.
        if (dlg.ShowModal() != wxID_OK) return false;
        path = dlg.GetPath();
        return true;
    }

    bool ChooseFiles(wxWindow* owner, const wxString& title, const wxString& wildcard,
                     wxArrayString& paths) override
    {
        look::PreferDarkToolkitTheme();
        wxFileDialog dlg(owner, title, ChooserStartFolder(), wxString(), wildcard,
                         wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return false;
        // GetPaths fills paths only on OK; after a cancel the caller's array is untouched.
        dlg.GetPaths(paths);
        return true;
    }

    bool ChooseFolder(wxWindow* owner, const wxString& title, wxString& path) override
    {
        look::PreferDarkToolkitTheme();
        wxDirDialog dlg(owner, title, ChooserStartFolder(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return false;
        path = dlg.GetPath();
        return true;
    }

    bool OpenWithDefaultApplication(const wxString& path) override
    {
        // The toolkit's own result is returned, so false means the launch itself failed.
        return wxLaunchDefaultApplication(path);
    }

    bool OpenInBrowser(const wxString& url) override
    {
        // The toolkit hands the address to xdg-open and reports success once it started,
        // even when xdg-open then finds no browser; so a desktop without one is told apart
        // here.
        if (!HasWebBrowser()) return false;
        return wxLaunchDefaultBrowser(url);
    }

private:
    static bool HasWebBrowser()
    {
        // The desktop's own choice for web pages or web addresses.
        for (const char* type : {"text/html", "x-scheme-handler/http"}) {
            // FALSE means the handler need not accept addresses. The returned object is a new
            // reference that is only tested for existence, so it is released at once.
            if (GAppInfo* app = g_app_info_get_default_for_type(type, FALSE)) {
                g_object_unref(app);
                return true;
            }
        }
        // Else the browsers xdg-open tries by itself: the one named in $BROWSER, or a
        // graphical browser it knows on the PATH.
        const wxString named = wxGetenv("BROWSER");
        // Any non-empty $BROWSER counts, without checking that the program it names exists.
        if (!named.empty()) return true;
        wxString path;
        // With no PATH variable no browser on the path can be found, so the answer is no.
        if (!wxGetEnv("PATH", &path)) return false;
        for (const char* browser : {"x-www-browser", "firefox", "firefox-esr", "iceweasel",
                                    "seamonkey", "mozilla", "epiphany", "konqueror", "chromium",
                                    "chromium-browser", "google-chrome"}) {
            wxString found;
            // Each name is looked up in every folder of PATH, and the first match ends the search.
            if (wxFindFileInPath(&found, path, browser)) return true;
        }
        return false;
    }
};

class ConsolePrompts : public UserPrompts {
public:
    int MessageBox(wxWindow*, const wxString& text, long style) override
    {
        Print(text);
        // Questions get No, so an unattended run never agrees to what it is asked, such as closing
        // or stopping; notices get OK.
        return (style & wxYES_NO) ? wxID_NO : wxID_OK;
    }

    int MessageBoxWithCheck(wxWindow* owner, const wxString& text, long style,
                            bool& doNotShowAgain) override
    {
        // The check box is always reported as cleared, so a notice is never suppressed because of
        // a console run.
        doNotShowAgain = false;
        return MessageBox(owner, text, style);
    }

    bool ChooseFile(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    bool ChooseFiles(wxWindow*, const wxString&, const wxString&, wxArrayString&) override
    {
        return false;
    }
    bool ChooseFolder(wxWindow*, const wxString&, wxString&) override { return false; }
    bool OpenWithDefaultApplication(const wxString& path) override
    {
        Print(wxS("open ") + path);
        // Nothing is launched, and false says so to the caller.
        return false;
    }
    bool OpenInBrowser(const wxString& url) override
    {
        Print(wxS("browse ") + url);
        return false;
    }

private:
    static void Print(const wxString& text)
    {
        std::printf("prompt: %s\n", text.utf8_str().data());
        // The output is flushed after each line so that it appears at once, even when standard
        // output is a pipe or a file.
        std::fflush(stdout);
    }
};

std::unique_ptr<UserPrompts>& Current()
{
    // The static is created once on first use, even with several threads, so the slot is never
    // empty before SetPrompts is called.
    static std::unique_ptr<UserPrompts> current = std::make_unique<DesktopPrompts>();
    return current;
}

} // namespace

std::unique_ptr<UserPrompts> MakeConsolePrompts()
{
    return std::make_unique<ConsolePrompts>();
}

UserPrompts& Prompts()
{
    return *Current();
}

std::unique_ptr<UserPrompts> SetPrompts(std::unique_ptr<UserPrompts> prompts)
{
    // Null means restore, so a fresh desktop object takes the slot.
    if (!prompts) prompts = std::make_unique<DesktopPrompts>();
    // After the swap, prompts holds the old object, which is returned to the caller, who now owns
    // it.
    Current().swap(prompts);
    return prompts;
}
