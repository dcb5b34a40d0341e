// Writes a picture of each page into <build>/screenshots, so the look can be checked by eye,
// and checks that each page really drew something.
#include "tests/wizard/WizardTestSupport.h"

#include "core/RunState.h"
#include "wizard/MainPage.h"
#include "wizard/AboutBox.h"
#include "wizard/MainPage.h"
#include "wizard/AddFilesPage.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"

#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/toplevel.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <cstdlib>
#include <set>

#include <unistd.h>

#include <sys/stat.h>

namespace {

// Grabs the window's area of the X screen (ImageMagick's import reads the server's own
// picture), saves it as PNG and returns it.
wxImage Capture(wxTopLevelWindow* window, const std::string& name, bool wholeScreen = false)
{
    window->Raise();
    PumpFor(300);
    window->Refresh();
    window->Update();
    PumpFor(300);
    mkdir(QD_SCREENSHOT_DIR, 0755);
    const std::string file = std::string(QD_SCREENSHOT_DIR) + "/" + name + ".png";
    const std::string root = file + ".root.png";
    if (std::system(("import -window root '" + root + "'").c_str()) != 0) return wxImage();
    wxImage screen(wxString::FromUTF8(root), wxBITMAP_TYPE_PNG);
    unlink(root.c_str());
    if (!screen.IsOk()) return wxImage();
    wxImage shot = wholeScreen ? screen : screen.GetSubImage(window->GetScreenRect());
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

class Screenshots : public WizardTest {};

TEST_F(Screenshots, EachPageIsDrawnAndSaved)
{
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
    EXPECT_GT(ColourCount(Capture(addFiles, "04-add-files")), 20u);
    Press(addFiles->HomeButton());
    PumpFor(100);

    // One document: the preview after its run, then the save page.
    Choose(main->SingleFileRadio());
    main->PathEdit()->SetValue(wxString::FromUTF8(
        std::string(QD_SHARED_FIXTURES) + "/real/python3-relatorio__complicated.odt"));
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

    COmbrevantAboutDlg about(nullptr);
    ASSERT_TRUE(about.CreateAbout());
    about.Show();
    EXPECT_GT(ColourCount(Capture(&about, "07-about")), 20u);
    about.Hide();
}

} // namespace
