/*
 * Implements the base of every wizard page: a caption-less dialog built in CreatePage with the
 * banner, the picture buttons chosen by the page's button flags, two caption buttons, the page's
 * own controls and a tab order computed from where they sit. Pages form a chain through
 * m_parentPage. ShowNextPage creates the next page and hides this one, Back destroys this page and
 * shows its parent, and Home hides it and shows the root. Back, Home and Close refuse while the
 * running flag is 1, and the root's RunWizard loop ends through EndWizard.
 */
#include "wizard/WizardPage.h"

#include "wizard/AboutBox.h"
#include "wizard/AppState.h"
#include "wizard/PageLook.h"
#include "wizard/UserPrompts.h"
#include "wizard/WorkFolder.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>

#include <algorithm>

#ifndef QD_PRODUCT_PAGE
// When the macro is empty, ProductPageUrl falls back to the HTML page in the program's folder.
#define QD_PRODUCT_PAGE ""
#endif

namespace {

const wxString kBusyText = wxS("Please wait while process is running.");

} // namespace

// Layout is written in dialog units; the shared look helpers turn them into pixels for the current
// font and screen.
int WizardPage::DUToPixelsX(int x) { return look::DUToPixelsX(x); }
int WizardPage::DUToPixelsY(int y) { return look::DUToPixelsY(y); }
wxFont WizardPage::PageFont() { return look::PageFont(); }

wxString WizardPage::ProductPageUrl()
{
    // A configured address wins; otherwise the local file is turned into a file: URL by the
    // toolkit.
    wxString configured = wxString::FromUTF8(QD_PRODUCT_PAGE);
    if (!configured.empty()) return configured;
    wxFileName page(wxString(ProgramFolder()), wxS("QuendrimarDorvellan.html"));
    return wxFileSystem::FileNameToURL(page);
}

WizardPage::WizardPage(WizardPage* parentPage, wxSize sizeDU, int buttons)
    : m_parentPage(parentPage), m_sizeDU(sizeDU), m_buttons(buttons)
{
    SetProcessRunning(0);
}

WizardPage::~WizardPage() = default;

// Each coordinate is converted on its own axis, so DUPoint(400, 278) gives the x and y pixels of a
// bottom-row button.
wxPoint WizardPage::DUPoint(int x, int y) const { return wxPoint(DUToPixelsX(x), DUToPixelsY(y)); }
wxSize WizardPage::DUSize(int w, int h) const { return wxSize(DUToPixelsX(w), DUToPixelsY(h)); }
wxRect WizardPage::DURect(int x, int y, int w, int h) const
{
    return wxRect(DUPoint(x, y), DUSize(w, h));
}

bool WizardPage::CreatePage()
{
    // The dark theme is requested before the window is created.
    look::PreferDarkToolkitTheme();
    // A caption-less window with a thin border of our own drawing; the page before this one
    // owns it, so destroying that page destroys this one too.
    if (!wxDialog::Create(m_parentPage, wxID_ANY, kAppTitle, wxDefaultPosition, wxDefaultSize,
                          wxBORDER_NONE))
        return false;
    look::GiveOwnTaskbarButton(this);
    SetFont(PageFont());
    SetBackgroundColour(look::kBackground);
    SetForegroundColour(look::kText);
    SetClientSize(DUSize(m_sizeDU.x, m_sizeDU.y));
    // The icon is taken from the same 48 by 48 artwork that the page draws.
    SetIcon(look::Artwork("app-icon.svg", wxSize(48, 48)).GetIcon(wxSize(48, 48)));

    // BeforeFrameButtons runs before the frame's buttons are made and SetUpControls after them.
    // OrderTabsByPlace comes only once every control exists, because it reads their positions.
    BeforeFrameButtons();
    BuildFrame();
    SetUpControls();
    OrderTabsByPlace();

    look::ApplyDarkLook(this);
    look::DrawThinBorder(this);
    look::EnableDragging(this);
    look::AddStaticDragHandles(this);
    look::SwallowEnterAndEscape(this);
    // The window manager's close request (Alt+F4) goes through the same rules as Close.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // A close that cannot be vetoed is let through by Skip, so the default handling goes
        // ahead. Any other close is vetoed and turned into a Close click, which may ask first.
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        e.Veto();
        OnBnClickedClose();
    });

    // The work folder is cleaned each time a page is created, and only then does the page's own
    // hook run.
    CleanWorkFolder();
    AfterWorkFolderCleaned();
    SetTitle(kAppTitle);
    // Only the root page is centred; ShowNextPage moves later pages to the place of the page
    // before them.
    if (!m_parentPage) CentreOnScreen();
    return true;
}

wxButton* WizardPage::MakePictureButton(int id, const wxString& label, const char* art,
                                        const wxString& tooltip, int xDU)
{
    // Every picture button sits on the row at 278 DU with the same 55 by 18 DU size, and only xDU
    // varies. The artwork is art.svg for normal and art-hot.svg for hover.
    auto* button = new wxButton(this, id, label, DUPoint(xDU, 278), DUSize(55, 18));
    std::string name(art);
    button->SetBitmap(look::Artwork(name + ".svg", wxSize(24, 24)));
    button->SetBitmapCurrent(look::Artwork(name + "-hot.svg", wxSize(24, 24)));
    button->SetBitmapPosition(wxLEFT);
    button->SetToolTip(tooltip);
    return button;
}

wxButton* WizardPage::MakeCaptionButton(int id, const char* art, const wxString& tooltip, int xDU)
{
    std::string name(art);
    auto* button = new wxBitmapButton(this, id, look::Artwork(name + ".svg", wxSize(25, 18)),
                                      DUPoint(xDU, 0), DUSize(18, 14), wxBORDER_NONE);
    button->SetBitmapCurrent(look::Artwork(name + "-hot.svg", wxSize(25, 18)));
    button->SetToolTip(tooltip);
    button->SetBackgroundColour(look::kBannerEdge);   // flat on the banner behind it
    button->SetCanFocus(false);   // a mouse-only control, like a window's caption buttons
    return button;
}

void WizardPage::BuildFrame()
{
    // The banner spans the page's full 520 DU width and the top 49 DU.
    m_banner = new wxStaticBitmap(this, wxID_ANY, look::BannerBundle(),
                                  DUPoint(0, 0), DUSize(520, 49));

    m_btnHelp = MakePictureButton(ID_HELP_MENU_BUTTON, wxS("Help"), "btn-help",
                                  wxS("Help for Quendrimar Dorvellan"), 5);
    m_btnClose = MakePictureButton(ID_CLOSE_BUTTON, wxS("Close"), "btn-close",
                                   wxS("Close the application"), 460);
    // Next, Save and Stop share the place at 400 DU, and Back sits one button to their left at
    // 340.
    if (m_buttons & kNext)
        m_btnNext = MakePictureButton(ID_NEXT_BUTTON, wxS("Next"), "btn-next",
                                      wxS("Click next button to continue the application"), 400);
    if (m_buttons & kSave)
        m_btnSave = MakePictureButton(ID_SAVE_BUTTON, wxS("Save"), "btn-save",
                                      wxS("Click save button to save the repaired file."), 400);
    if (m_buttons & kBack)
        m_btnBack = MakePictureButton(ID_BACK_BUTTON, wxS("Back"), "btn-back",
                                      wxS("Click back button to get on the previous page"), 340);
    if (m_buttons & kStop)
        m_btnStop = MakePictureButton(ID_STOP_BUTTON, wxS("Stop"), "btn-stop",
                                      wxS("Stop the running process."), 400);
    if (m_buttons & kHome)
        m_btnHome = MakePictureButton(
            ID_HOME_BUTTON, wxS("Home"), "btn-home",
            wxS("Click home button to get on the home page of the software"), 65);

    m_btnMinimize = MakeCaptionButton(ID_MINIMIZE_CAPTION, "cap-min",
                                      wxS("Minimize the application"), 483);
    m_btnCaptionClose = MakeCaptionButton(ID_CLOSE_CAPTION, "cap-close",
                                          wxS("Close the application"), 501);

    // Handlers are bound by id even for buttons a page did not create; an id with no button simply
    // never fires.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedHelp(); }, ID_HELP_MENU_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedClose(); }, ID_CLOSE_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedNext(); }, ID_NEXT_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSave(); }, ID_SAVE_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedBack(); }, ID_BACK_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedStop(); }, ID_STOP_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedHome(); }, ID_HOME_BUTTON);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedMinimize(); }, ID_MINIMIZE_CAPTION);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedCaptionClose(); }, ID_CLOSE_CAPTION);
}

void WizardPage::OrderTabsByPlace()
{
    // Rows from the top, and left to right in each row: a control belongs to the row of the
    // first control above it whose height holds its middle. Only controls that take the
    // keys count (hidden ones too: Stop takes Next's place later, a list takes Tab once it
    // has items); boxes and labels that frame them would join rows that are not theirs.
    std::vector<wxWindow*> children;
    for (wxWindow* child : GetChildren())
        if (child->AcceptsFocus() || child->AcceptsFocusFromKeyboard()) children.push_back(child);
    // The stable sort keeps creation order among controls at the same height, and the same holds
    // for x within a row.
    std::stable_sort(children.begin(), children.end(), [](wxWindow* a, wxWindow* b) {
        return a->GetPosition().y < b->GetPosition().y;
    });
    std::vector<std::vector<wxWindow*>> rows;
    for (wxWindow* child : children) {
        const wxRect place = child->GetRect();
        const int middle = place.y + place.height / 2;
        // A new row starts when the middle of this control lies below the bottom of the row's
        // first control. For example, a first control at y 278 with height 36 has its bottom at
        // 313; a control at y 290 with height 30 has its middle at 305 and joins that row, while
        // one at y 320 starts a new row.
        if (rows.empty() || middle > rows.back().front()->GetRect().GetBottom())
            rows.emplace_back();
        rows.back().push_back(child);
    }
    wxWindow* previous = nullptr;
    for (std::vector<wxWindow*>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](wxWindow* a, wxWindow* b) {
            return a->GetPosition().x < b->GetPosition().x;
        });
        for (wxWindow* child : row) {
            // Each control is moved after the one before it, so the whole page is chained in
            // reading order; the first keeps its place.
            if (previous) child->MoveAfterInTabOrder(previous);
            previous = child;
        }
    }
}

WizardPage* WizardPage::RootPage()
{
    // Follows m_parentPage up to the page that has none, which is the one created first.
    WizardPage* page = this;
    while (page->m_parentPage) page = page->m_parentPage;
    return page;
}

bool WizardPage::ShowNextPage(WizardPage* next)
{
    if (!next) return false;
    // On failure, this page is neither hidden nor moved.
    if (!next->CreatePage()) {
        // This page stays as it is; the half-made page goes.
        next->Destroy();
        return false;
    }
    // The next page opens where this one is on screen, and this one is then hidden but kept alive
    // as its parent.
    look::PlaceAt(next, look::ScreenPlace(this));
    next->Show();
    Hide();
    return true;
}

void WizardPage::OnBnClickedBack()
{
    // While the running flag is 1, a notice replaces the move and nothing else changes.
    if (PageRunningFlag() == 1) {
        ShowNotice(kBusyText);
        return;
    }
    CleanWorkFolder();
    if (m_parentPage) {
        // The parent takes this page's screen place before it is shown, so the window seems to
        // stay put.
        look::PlaceAt(m_parentPage, look::ScreenPlace(this));
        m_parentPage->Show();
    }
    // The parent's weak reference to this page clears itself.
    Destroy();
}

void WizardPage::OnBnClickedHome()
{
    if (PageRunningFlag() == 1) {
        ShowNotice(kBusyText);
        return;
    }
    CleanWorkFolder();
    const wxPoint place = look::ScreenPlace(this);   // read while this page is still mapped
    Hide();   // kept: the main page's next Next removes it with the pages in between
    WizardPage* root = RootPage();
    // When this page is the root, it stays hidden and no other page is shown.
    if (root != this) {
        look::PlaceAt(root, place);
        root->Show();
    }
}

void WizardPage::OnBnClickedStop()
{
    // Stop does nothing unless the flag is 1. A Yes clears the flag, and a No leaves it set.
    if (PageRunningFlag() != 1) return;
    if (ShowQuestion(wxS("Do you want to stop the running process?")) == wxID_YES)
        ClearPageRunningFlag();
}

void WizardPage::OnBnClickedClose()
{
    if (PageRunningFlag() == 1) {
        ShowNotice(kBusyText);
        return;
    }
    // Only a Yes goes on: the work folder is cleaned, the product page is opened with its result
    // ignored, and the wizard ends.
    if (ShowQuestion(wxS("Do you want to close the application?")) != wxID_YES) return;
    CleanWorkFolder();
    Prompts().OpenInBrowser(ProductPageUrl());
    EndWizard();
}

int WizardPage::RunWizard()
{
    // A local loop of the page's own; m_wizardLoop lets EndWizard exit it from any page and is
    // cleared when Run returns. The result is the code passed to Exit, which is 0 from EndWizard.
    wxGUIEventLoop loop;
    m_wizardLoop = &loop;
    Show();
    int result = loop.Run();
    m_wizardLoop = nullptr;
    return result;
}

void WizardPage::EndWizard()
{
    WizardPage* root = RootPage();
    // The ended flag is set on the root even when no loop is running, in which case nothing is
    // exited.
    root->m_bWizardEnded = true;
    // Ends the main page's run; the program ends with it.
    if (root->m_wizardLoop) root->m_wizardLoop->Exit(0);
}

void WizardPage::OnBnClickedHelp()
{
    // The toolkit's menu ids must stay below 0x7FFF, so the items carry small ids that map to
    // the two commands.
    enum { kItemHelp = 1, kItemAbout = 2 };
    wxMenu menu;
    menu.Append(kItemHelp, wxS("Help"), wxS("Help for software"));
    menu.Append(kItemAbout, wxS("About"), wxS("About Quendrimar Dorvellan"));
    // The menu opens under the Help button's bottom-left corner, or at the mouse when the page has
    // no Help button.
    wxPoint below = m_btnHelp ? m_btnHelp->GetPosition() + wxPoint(0, m_btnHelp->GetSize().y)
                              : wxDefaultPosition;
    // A dismissed menu gives wxID_NONE, which does nothing.
    int item = GetPopupMenuSelectionFromUser(menu, below);
    // Any item other than the two, including wxID_NONE, leaves the command as wxID_NONE.
    int command = wxID_NONE;
    if (item == kItemHelp) command = ID_MENU_HELP;
    if (item == kItemAbout) command = ID_MENU_ABOUT;
    OnHelpMenuChoice(command);
}

void WizardPage::OnHelpMenuChoice(int commandId)
{
    if (commandId == ID_MENU_HELP)
        OpenHelpFile();
    else if (commandId == ID_MENU_ABOUT)
        ShowAboutBox(this);
}

void WizardPage::OnBnClickedMinimize()
{
    // Minimizes the page, since the caption-less window has no caption buttons of the window
    // manager.
    Iconize(true);
}

int WizardPage::ShowNotice(const wxString& text)
{
    // The message goes through Prompts, so a replaced prompts object answers instead of a real
    // dialog.
    return Prompts().MessageBox(this, text, wxOK | wxICON_INFORMATION);
}

int WizardPage::ShowQuestion(const wxString& text)
{
    // Any answer other than Yes, including an unexpected one from a replaced prompts object, is
    // reported as No.
    return Prompts().MessageBox(this, text, wxYES_NO | wxICON_QUESTION) == wxID_YES ? wxID_YES
                                                                                  : wxID_NO;
}
