// The frame every wizard page shares: a borderless dialog with a thin border and the given size
// in dialog units, the banner, dragging by any point, Enter and Escape swallowed, the Help menu
// button, the picture buttons with tooltips, the two caption buttons, and the Back, Home, Stop
// and Close rules.
//
// A page is built in two steps, as the chain needs it: the constructor (which stores 0 in the
// application's running flag) and CreatePage(), which creates the window owned by the page
// before it and runs the set-up sequence. Pages hold the page they created last in a weak
// reference, because destroying a page window also destroys the pages it owns.
#pragma once

#include "wizard/ControlIds.h"

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

class wxButton;
class wxEventLoopBase;
class wxStaticBitmap;

class WizardPage : public wxDialog {
public:
    // Which of the picture buttons after Help a page has.
    enum Buttons {
        kNext = 1 << 0,
        kSave = 1 << 1,
        kBack = 1 << 2,
        kHome = 1 << 3,
        kStop = 1 << 4,
    };

    // parentPage is the page that creates this one (null for the main page). sizeDU is the
    // page's size in dialog units; buttons is a mask of Buttons.
    WizardPage(WizardPage* parentPage, wxSize sizeDU, int buttons);
    ~WizardPage() override;

    // Creates the window and runs the set-up. Returns false when the window could not be made.
    bool CreatePage();

    WizardPage* ParentPage() const { return m_parentPage; }

    // The page's running flag as Back, Home, Stop and Close read it: -1 when the page has none
    // (main, recovery mode), else 0 or 1.
    virtual int PageRunningFlag() const { return -1; }

    // Stop clears the flag this way after the user says Yes.
    virtual void ClearPageRunningFlag() {}

    // The documents this page hands to the page after it, in list order (UI thread). Empty on
    // pages that hold no list of documents.
    virtual std::vector<std::wstring> ListedFiles() const { return {}; }

    // The frame's button handlers, public so tests and other pages can drive them.
    virtual void OnBnClickedNext() {}
    virtual void OnBnClickedBack();
    virtual void OnBnClickedHome();
    virtual void OnBnClickedStop();
    virtual void OnBnClickedClose();
    virtual void OnBnClickedSave() {}
    void OnBnClickedHelp();                 // pops up the Help menu
    void OnHelpMenuChoice(int commandId);   // ID_MENU_HELP or ID_MENU_ABOUT; others do nothing
    void OnBnClickedMinimize();
    void OnBnClickedCaptionClose() { OnBnClickedClose(); }   // the caption's close button

    // Message boxes with this page as owner and the program's caption.
    int ShowNotice(const wxString& text);     // OK, information icon
    int ShowQuestion(const wxString& text);   // Yes/No, question icon; returns wxID_YES or wxID_NO

    // Frame controls (null when the page has no such button).
    wxButton* HelpButton() const { return m_btnHelp; }
    wxButton* CloseButton() const { return m_btnClose; }
    wxButton* NextButton() const { return m_btnNext; }
    wxButton* SaveButton() const { return m_btnSave; }
    wxButton* BackButton() const { return m_btnBack; }
    wxButton* HomeButton() const { return m_btnHome; }
    wxButton* StopButton() const { return m_btnStop; }
    wxButton* MinimizeCaptionButton() const { return m_btnMinimize; }
    wxButton* CloseCaptionButton() const { return m_btnCaptionClose; }

    // Runs the wizard from this page (the main page): shows it and returns when a page's Close
    // is confirmed. Unlike a modal dialog's run, hiding the main page when the wizard moves on
    // does not end it.
    int RunWizard();

    // True once Close was confirmed on any page of this chain (read on the main page): the
    // main page's modal run has been ended.
    bool WizardEnded() const { return m_bWizardEnded; }

    // The address Close opens after Yes: the build setting QD_PRODUCT_PAGE, or the page about
    // the program that is built beside it.
    static wxString ProductPageUrl();

    // Dialog units to pixels for this page's font.
    wxPoint DUPoint(int x, int y) const;
    wxSize DUSize(int w, int h) const;
    wxRect DURect(int x, int y, int w, int h) const;
    // The same conversion for windows that are not pages (the About box). Every window of the
    // wizard uses fixed base units (6 x 13 pixels) so that its pictures fit their places.
    static int DUToPixelsX(int x);
    static int DUToPixelsY(int y);
    // The font of every page.
    static wxFont PageFont();

protected:
    // Set-up hooks, in the order they run inside CreatePage():
    //   frame (banner, Help, picture buttons, caption buttons), BeforeFrameButtons() first;
    //   SetUpControls()          the page's own controls;
    //   the work folder is cleaned;
    //   AfterWorkFolderCleaned() (the preview page starts its worker here);
    //   the title is set.
    virtual void BeforeFrameButtons() {}
    virtual void SetUpControls() {}
    virtual void AfterWorkFolderCleaned() {}

    // Moving on: deletes the page created last time, makes the next page with make(), creates
    // its window, shows it and hides this page. Exceptions end it silently.
    template <class Page, class Make>
    Page* MoveOn(wxWeakRef<WizardPage>& slot, Make make);

    // Puts the page's controls in the keyboard's (Tab) order as they stand on the page: row
    // by row from the top, left to right in each row. Runs after SetUpControls(); a page that
    // moves its controls later calls it again.
    void OrderTabsByPlace();

    // The main page at the root of the chain.
    WizardPage* RootPage();

    wxButton* m_btnHelp = nullptr;
    wxButton* m_btnClose = nullptr;
    wxButton* m_btnNext = nullptr;
    wxButton* m_btnSave = nullptr;
    wxButton* m_btnBack = nullptr;
    wxButton* m_btnHome = nullptr;
    wxButton* m_btnStop = nullptr;
    wxStaticBitmap* m_banner = nullptr;
    wxButton* m_btnMinimize = nullptr;
    wxButton* m_btnCaptionClose = nullptr;

private:
    void BuildFrame();
    bool ShowNextPage(WizardPage* next);

    wxButton* MakePictureButton(int id, const wxString& label, const char* art,
                                const wxString& tooltip, int xDU);
    wxButton* MakeCaptionButton(int id, const char* art, const wxString& tooltip, int xDU);
    void EndWizard();

    WizardPage* m_parentPage;
    wxSize m_sizeDU;
    int m_buttons;
    bool m_bWizardEnded = false;
    wxEventLoopBase* m_wizardLoop = nullptr;   // set while RunWizard runs
};

template <class Page, class Make>
Page* WizardPage::MoveOn(wxWeakRef<WizardPage>& slot, Make make)
{
    try {
        if (slot) {
            WizardPage* old = slot.get();
            slot = nullptr;
            old->Destroy();
        }
        Page* page = make();
        slot = page;
        if (!ShowNextPage(page)) return nullptr;
        return page;
    } catch (...) {
        return nullptr;
    }
}
