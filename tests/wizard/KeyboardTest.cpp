// The keyboard on every page: Tab walks the controls as they stand (row by row, left to right,
// the button row last) and stops on nothing that does not show it has the keys; the About box
// takes the keys when it opens, also when it was chosen from the Help menu.
#include "tests/wizard/WizardTestSupport.h"

#include "core/FsPath.h"
#include "wizard/AboutBox.h"
#include "wizard/AddFilesPage.h"
#include "wizard/AppState.h"
#include "wizard/MainPage.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"
#include "wizard/ThumbnailList.h"

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

namespace {

class Keyboard : public WizardTest {};

wxString Name(wxWindow* w)
{
    if (!w) return "(nothing)";
    return wxString(w->GetClassInfo()->GetClassName()) + " '" + w->GetLabel() + "'";
}

std::vector<wxString> Names(const std::vector<wxWindow*>& windows)
{
    std::vector<wxString> names;
    for (wxWindow* w : windows) names.push_back(Name(w));
    return names;
}

// Gives the page the keys with first focused, then presses Tab once per expected control and
// records where the keys went: the controls after first, then first again.
std::vector<wxWindow*> TabWalk(wxTopLevelWindow* page, wxWindow* first, size_t stops)
{
    page->Raise();
    PumpFor(200);
    wxUIActionSimulator sim;
    const wxRect place = page->GetScreenRect();
    sim.MouseMove(place.GetPosition() + wxPoint(place.width / 2, 10));   // the banner
    PumpFor(50);
    sim.MouseClick();
    PumpFor(100);
    first->SetFocus();
    PumpFor(100);
    std::vector<wxWindow*> walk;
    for (size_t i = 0; i < stops; ++i) {
        sim.Char(WXK_TAB);
        PumpFor(120);
        walk.push_back(wxWindow::FindFocus());
    }
    return walk;
}

void ExpectTabWalk(wxTopLevelWindow* page, const std::vector<wxWindow*>& order)
{
    ASSERT_FALSE(order.empty());
    std::vector<wxWindow*> expected(order.begin() + 1, order.end());
    expected.push_back(order.front());
    EXPECT_EQ(Names(TabWalk(page, order.front(), expected.size())), Names(expected));
}

TEST_F(Keyboard, TabFollowsTheControlsAsTheyStandOnEveryPage)
{
    auto* main = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(main->CreatePage());
    main->Show();
    ExpectTabWalk(main, {main->SingleFileRadio(), main->PathEdit(), main->BrowseButton(),
                         main->HelpButton(), main->NextButton(), main->CloseButton()});

    const std::string document = std::string(QD_SHARED_FIXTURES) + "/real/lazarus-src-2.2__fr_eng.odt";
    main->PathEdit()->SetValue(wxString::FromUTF8(document));
    Press(main->NextButton());
    auto* mode = dynamic_cast<COmbrevantRecoveryModeDlg*>(main->NextPage());
    ASSERT_NE(mode, nullptr);
    ExpectTabWalk(mode, {mode->StandardRadio(), mode->HelpButton(), mode->BackButton(),
                         mode->NextButton(), mode->CloseButton()});

    // The preview: the thumbnails (once there are some) and the buttons; the preview of the
    // text, which shows no sign of having the keys, takes them only from a click.
    Press(mode->NextButton());
    auto* preview = dynamic_cast<COmbrevantFilePreviewDlg*>(mode->PreviewPage());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !preview->IsWorkerActive() && !IsProcessRunning(); },
                          60000));
    ASSERT_GT(preview->ThumbnailList()->GetItemCount(), 0);
    ExpectTabWalk(preview, {preview->ThumbnailList(), preview->HelpButton(),
                            preview->HomeButton(), preview->BackButton(), preview->NextButton(),
                            preview->CloseButton()});

    auto* save = new COmbrevantSaveFilesDlg(preview);
    ASSERT_TRUE(save->CreatePage());
    save->Show();
    preview->Hide();
    ExpectTabWalk(save, {save->DestinationEdit(), save->BrowseButton(), save->SaveImagesCheck(),
                         save->HelpButton(), save->HomeButton(), save->BackButton(),
                         save->SaveButton(), save->CloseButton()});
    save->Hide();

    TheAppState().m_nSelectionKind = 2;
    auto* add = new COmbrevantAddMultipleFilesDlg(mode);
    ASSERT_TRUE(add->CreatePage());
    add->Show();
    ExpectTabWalk(add, {add->AddFilesButton(), add->SearchFilesButton(),
                        add->RemoveFilesButton(), add->RemoveAllButton(), add->FileList(),
                        add->HelpButton(), add->HomeButton(), add->BackButton(),
                        add->NextButton(), add->CloseButton()});
    DestroyAllPages();
}

TEST_F(Keyboard, AboutBoxTakesTheKeysWhenItOpens)
{
    auto* page = new CQuendrimarDorvellanDlgProjDlg(nullptr);
    ASSERT_TRUE(page->CreatePage());
    page->Show();
    PumpFor(200);
    wxUIActionSimulator sim;
    const wxRect place = page->GetScreenRect();
    sim.MouseMove(place.GetPosition() + wxPoint(place.width / 2, 10));
    PumpFor(50);
    sim.MouseClick();
    PumpFor(100);
    page->HelpButton()->SetFocus();
    PumpFor(100);

    // Help, then About chosen from the menu with the keys, as a person would.
    wxTimer choose, look;
    choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxUIActionSimulator keys;
        keys.Char(WXK_DOWN);
        keys.Char(WXK_DOWN);
        keys.Char(WXK_RETURN);
    });
    wxString focused = "no About box";
    bool active = false;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<COmbrevantAboutDlg*>(w)) {
                if (!about->IsModal()) continue;
                focused = wxWindow::FindFocus() == about->OkButton()
                              ? wxString("OK")
                              : Name(wxWindow::FindFocus());
                active = about->IsActive();
                about->EndModal(wxID_OK);
            }
        }
    });
    choose.StartOnce(400);
    look.StartOnce(1500);
    page->OnBnClickedHelp();
    EXPECT_EQ(focused, "OK");
    EXPECT_TRUE(active);
    DestroyAllPages();
}

} // namespace
