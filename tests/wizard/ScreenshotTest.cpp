// Writes a picture of each page into <build>/screenshots, so the look can be checked by eye,
// and checks that each page really drew something.
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/AboutBox.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/MessageBoxDialog.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"
#include "wizard/UserPrompts.h"

#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include <unistd.h>

#include <sys/stat.h>

namespace {

// Grabs the window's area of the X screen (ImageMagick's import reads the server's own
// picture), saves it as PNG and returns it. Under GDK_SCALE=2 the screen has two pixels for
// each of the window's.
wxImage Capture(wxTopLevelWindow* window, const std::string& name, bool wholeScreen = false)
{
    window->Raise();
    PumpFor(300);
    window->Refresh();
    window->Update();
    PumpFor(300);
    // tools/screenshots.sh names the folder; the build folder's screenshots/ otherwise.
    const char* folderSetting = std::getenv("QD_SCREENSHOT_DIR");
    const std::string folder = folderSetting && *folderSetting ? folderSetting : QD_SCREENSHOT_DIR;
    mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/" + name + ".png";
    const std::string root = file + ".root.png";
    if (std::system(("import -window root '" + root + "'").c_str()) != 0) return wxImage();
    wxImage screen(wxString::FromUTF8(root), wxBITMAP_TYPE_PNG);
    unlink(root.c_str());
    if (!screen.IsOk()) return wxImage();
    const double scale = window->GetContentScaleFactor();
    const wxRect logical = window->GetScreenRect();
    const wxRect device(wxRound(logical.x * scale), wxRound(logical.y * scale),
                        wxRound(logical.width * scale), wxRound(logical.height * scale));
    wxImage shot = wholeScreen ? screen
                               : screen.GetSubImage(device.Intersect(wxRect(screen.GetSize())));
    shot.SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    return shot;
}

// Number of distinct colours in a sample of the picture: a page that drew nothing has one.
size_t ColourCount(const wxImage& image)
{
    std::set<unsigned long> colours;
    for (int y = 0; y < image.GetHeight(); y += 3)
        for (int x = 0; x < image.GetWidth(); x += 3)
            colours.insert((unsigned long)image.GetRed(x, y) << 16 |
                           (unsigned long)image.GetGreen(x, y) << 8 | image.GetBlue(x, y));
    return colours.size();
}

// The shown page of type T, if any.
template <class T>
T* ShownPage()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* page = dynamic_cast<T*>(w))
            if (page->IsShown()) return page;
    return nullptr;
}

// Shows some controls and hides others for one picture; puts them back as they were.
class ShowForPicture {
public:
    ShowForPicture(std::initializer_list<wxWindow*> show, std::initializer_list<wxWindow*> hide)
    {
        for (wxWindow* w : show) Set(w, true);
        for (wxWindow* w : hide) Set(w, false);
    }
    ~ShowForPicture()
    {
        for (auto& [window, shown] : m_before) window->Show(shown);
    }

private:
    void Set(wxWindow* window, bool shown)
    {
        if (!window) return;
        m_before.emplace_back(window, window->IsShown());
        window->Show(shown);
    }
    std::vector<std::pair<wxWindow*, bool>> m_before;
};

class Screenshots : public WizardTest {};

TEST_F(Screenshots, EachPageIsDrawnAndSaved)
{
    // A document with text, tables and pictures, so the preview shows both.
    const std::string document = std::string(QD_TEST_DATA) + "/harmattan-features.odt";
    const std::string second = m_tmp + "/second copy.odt";
    ASSERT_EQ(std::system(("cp '" + document + "' '" + second + "'").c_str()), 0);

    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    main->Show();
    EXPECT_GT(ColourCount(Capture(main, "01-main")), 20u);

    // Several documents: recovery mode, then the add-files page.
    Choose(main->MultipleFilesRadio());
    Capture(main, "02-main-several");
    Press(main->NextButton());
    auto* mode = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(mode, nullptr);
    EXPECT_GT(ColourCount(Capture(mode, "03-recovery-mode")), 20u);
    Press(mode->NextButton());
    auto* addFiles = ShownPage<COmbrevantAddMultipleFilesDlg>();
    ASSERT_NE(addFiles, nullptr);
    // Two documents in the list, as after Add files.
    wxArrayString chosen;
    chosen.Add(wxString::FromUTF8(document));
    chosen.Add(wxString::FromUTF8(second));
    prompts->filesAnswers.push_back(chosen);
    Press(addFiles->AddFilesButton());
    ASSERT_TRUE(PumpUntil([&] { return !addFiles->WorkerActive(); }));
    EXPECT_GT(ColourCount(Capture(addFiles, "04-add-files")), 20u);
    {
        // As a folder search shows itself: staged, so the picture does not depend on timing.
        ShowForPicture running({addFiles->ProgressBar(), addFiles->WaitText(),
                                addFiles->CurrentPathText(), addFiles->StopButton()},
                               {addFiles->CountLabel(), addFiles->RowCountText(),
                                addFiles->NextButton()});
        addFiles->ProgressBar()->SetRange(100);
        addFiles->ProgressBar()->SetValue(60);
        addFiles->CurrentPathText()->SetLabel(wxString::FromUTF8(document));
        EXPECT_GT(ColourCount(Capture(addFiles, "04b-add-files-running")), 20u);
    }
    Press(addFiles->HomeButton());
    PumpFor(100);

    // One document: the preview after its run, then the save page.
    Choose(main->SingleFileRadio());
    main->PathEdit()->SetValue(wxString::FromUTF8(document));
    Press(main->NextButton());
    mode = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(mode, nullptr);
    Press(mode->NextButton());
    auto* preview = ShownPage<COmbrevantFilePreviewDlg>();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !preview->IsWorkerActive() && !IsProcessRunning(); },
                          60000));
    PumpFor(1000);   // the browser draws the recovered page
    EXPECT_GT(ColourCount(Capture(preview, "05-preview")), 20u);
    Press(preview->NextButton());
    auto* save = ShownPage<COmbrevantSaveFilesDlg>();
    ASSERT_NE(save, nullptr);
    EXPECT_GT(ColourCount(Capture(save, "06-save")), 20u);
    {
        // As a save of two documents shows itself halfway, staged like the search above.
        ShowForPicture running({save->ProgressBar(), save->SmallProgressBar(), save->StaticLine(),
                                save->StaticSmall(), save->StatusLine(), save->StopButton()},
                               {save->SaveButton()});
        save->ProgressBar()->SetRange(100);
        save->ProgressBar()->SetValue(40);
        save->SmallProgressBar()->SetRange(2);
        save->SmallProgressBar()->SetValue(1);
        save->StaticLine()->SetLabel(wxS("Please wait while harmattan-features.odt is processing...."));
        save->StaticSmall()->SetLabel(wxS("1/2"));
        save->StatusLine()->SetLabel(wxS("Scanning....(1/6)"));
        EXPECT_GT(ColourCount(Capture(save, "06b-save-running")), 20u);
    }

    // The Help menu, open over the page after a real click, then closed with Escape.
    bool menuShown = false;
    save->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        e.Skip();
        if (menuShown) return;
        menuShown = true;
        save->CallAfter([&] {
            PumpFor(300);
            Capture(save, "08-help-menu", true);
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
    });
    wxRect help = save->HelpButton()->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(help.GetPosition() + wxPoint(help.width / 2, help.height / 2));
    PumpFor(100);
    sim.MouseClick();
    PumpUntil([&] { return menuShown; }, 3000);
    PumpFor(500);

    COmbrevantAboutDlg about(save);
    ASSERT_TRUE(about.CreateAbout());
    about.Show();
    EXPECT_GT(ColourCount(Capture(&about, "07-about")), 20u);
    about.Hide();

    // A question as every page asks it, over the save page.
    MessageBoxDialog question(save, wxS("Do you want to close the application?"), kAppTitle,
                              wxYES_NO | wxICON_QUESTION);
    question.Show();
    EXPECT_GT(ColourCount(Capture(&question, "09-message-box")), 20u);
    question.Hide();
}

} // namespace
