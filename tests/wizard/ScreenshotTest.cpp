// Writes a picture of each page into <build>/screenshots, so the look can be checked by eye,
// and checks that each page really drew something.
#include "tests/wizard/WizardTestSupport.h"

#include "core/RunState.h"
#include "wizard/MainPage.h"
#include "wizard/AboutBox.h"
#include "wizard/MainPage.h"
#include "wizard/RecoveryModePage.h"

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
wxImage Capture(wxTopLevelWindow* window, const std::string& name)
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
    wxImage shot = screen.GetSubImage(window->GetScreenRect());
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

class Screenshots : public WizardTest {};

TEST_F(Screenshots, EachPageIsDrawnAndSaved)
{
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    main->Show();
    wxImage mainShot = Capture(main, "01-main");
    EXPECT_GT(ColourCount(mainShot), 20u);

    TheAppState().m_nSelectionKind = 2;
    Choose(main->MultipleFilesRadio());
    Capture(main, "02-main-several");
    Press(main->NextButton());
    auto* mode = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(mode, nullptr);
    wxImage modeShot = Capture(mode, "03-recovery-mode");
    EXPECT_GT(ColourCount(modeShot), 20u);

    COmbrevantAboutDlg about(nullptr);
    ASSERT_TRUE(about.CreateAbout());
    about.Show();
    wxImage aboutShot = Capture(&about, "04-about");
    EXPECT_GT(ColourCount(aboutShot), 20u);
    about.Hide();
}

} // namespace
