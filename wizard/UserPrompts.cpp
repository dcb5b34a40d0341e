#include "wizard/UserPrompts.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/utils.h>

const wxString kAppTitle = wxS("Quendrimar Dorvellan v2.0");

namespace {

class DesktopPrompts : public UserPrompts {
public:
    int MessageBox(wxWindow* owner, const wxString& text, long style) override
    {
        wxMessageDialog box(owner, text, kAppTitle, style);
        return box.ShowModal();
    }

    int MessageBoxWithCheck(wxWindow* owner, const wxString& text, long style,
                            bool& doNotShowAgain) override
    {
        wxRichMessageDialog box(owner, text, kAppTitle, style);
        box.ShowCheckBox(wxS("Do not show again"), false);
        int result = box.ShowModal();
        doNotShowAgain = box.IsCheckBoxChecked();
        return result;
    }

    bool ChooseFile(wxWindow* owner, const wxString& title, const wxString& wildcard,
                    wxString& path) override
    {
        wxFileDialog dlg(owner, title, wxString(), wxString(), wildcard,
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return false;
        path = dlg.GetPath();
        return true;
    }

    bool ChooseFiles(wxWindow* owner, const wxString& title, const wxString& wildcard,
                     wxArrayString& paths) override
    {
        wxFileDialog dlg(owner, title, wxString(), wxString(), wildcard,
                         wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return false;
        dlg.GetPaths(paths);
        return true;
    }

    bool ChooseFolder(wxWindow* owner, const wxString& title, wxString& path) override
    {
        wxDirDialog dlg(owner, title, wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return false;
        path = dlg.GetPath();
        return true;
    }

    bool OpenWithDefaultApplication(const wxString& path) override
    {
        return wxLaunchDefaultApplication(path);
    }

    bool OpenInBrowser(const wxString& url) override { return wxLaunchDefaultBrowser(url); }
};

std::unique_ptr<UserPrompts>& Current()
{
    static std::unique_ptr<UserPrompts> current = std::make_unique<DesktopPrompts>();
    return current;
}

} // namespace

UserPrompts& Prompts()
{
    return *Current();
}

std::unique_ptr<UserPrompts> SetPrompts(std::unique_ptr<UserPrompts> prompts)
{
    if (!prompts) prompts = std::make_unique<DesktopPrompts>();
    Current().swap(prompts);
    return prompts;
}
