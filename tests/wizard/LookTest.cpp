// What the user reads and sees on the pages: every text the pages show fits the control that
// shows it in the page font, and the progress bars are solid bars, not thin lines.
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/AddFilesPage.h"
#include "wizard/MainPage.h"
#include "wizard/PageLook.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace {

WizardPage* MakeShown(WizardPage* page)
{
    EXPECT_TRUE(page->CreatePage());
    page->Show();
    PumpFor(50);
    return page;
}

std::string Describe(wxWindow* control)
{
    return "control " + std::to_string(control->GetId()) + " \"" +
           std::string(control->GetLabel().utf8_str()) + "\"";
}

// The control is as wide and high as its text needs, lies inside the page and covers no
// button of the page.
void ExpectFits(WizardPage* page, wxWindow* control)
{
    SCOPED_TRACE(Describe(control));
    control->InvalidateBestSize();
    const wxSize need = control->GetBestSize();
    const wxRect place = control->GetRect();
    EXPECT_GE(place.width, need.x) << "text needs " << need.x << " px, has " << place.width;
    EXPECT_GE(place.height, need.y) << "text needs " << need.y << " px, has " << place.height;
    EXPECT_TRUE(wxRect(page->GetClientSize()).Contains(place));
    for (wxWindow* other : page->GetChildren()) {
        if (other == control || !dynamic_cast<wxButton*>(other)) continue;
        EXPECT_FALSE(other->GetRect().Intersects(place)) << "covers " << Describe(other);
    }
}

// Every label, radio button, check box and group title of the page with its own text.
void ExpectTemplateTextsFit(WizardPage* page)
{
    for (wxWindow* child : page->GetChildren()) {
        const bool textual = dynamic_cast<wxStaticText*>(child) ||
                             dynamic_cast<wxRadioButton*>(child) ||
                             dynamic_cast<wxCheckBox*>(child);
        if (!textual || child->GetLabel().empty()) continue;
        // Lines that shorten a long path in the middle show any text in their width.
        if (child->HasFlag(wxST_ELLIPSIZE_MIDDLE)) continue;
        ExpectFits(page, child);
    }
}

// A status line with each of the texts it is given while a run goes on.
void ExpectStatusTextsFit(WizardPage* page, wxStaticText* line,
                          const std::vector<const char*>& texts)
{
    for (const char* text : texts) {
        line->SetLabel(wxString::FromUTF8(text));
        ExpectFits(page, line);
    }
}

class Look : public WizardTest {};

TEST_F(Look, EveryTextOfThePagesFitsItsControlInThePageFont)
{
    auto* main = static_cast<CQuendrimarDorvellanDlgProjDlg*>(
        MakeShown(new CQuendrimarDorvellanDlgProjDlg(nullptr)));
    ExpectTemplateTextsFit(main);

    ExpectTemplateTextsFit(MakeShown(new COmbrevantRecoveryModeDlg(main)));

    auto* addFiles =
        static_cast<COmbrevantAddMultipleFilesDlg*>(MakeShown(new COmbrevantAddMultipleFilesDlg(main)));
    for (wxWindow* w : {static_cast<wxWindow*>(addFiles->CountLabel()),
                        static_cast<wxWindow*>(addFiles->RowCountText()),
                        static_cast<wxWindow*>(addFiles->WaitText())})
        w->Show();   // shown while a worker runs or rows are listed
    ExpectTemplateTextsFit(addFiles);
    ExpectStatusTextsFit(addFiles, addFiles->RowCountText(), {"99999"});

    // The preview page without a recovery mode starts no run.
    auto* preview =
        static_cast<COmbrevantFilePreviewDlg*>(MakeShown(new COmbrevantFilePreviewDlg(main)));
    preview->StatusLine()->Show();
    ExpectTemplateTextsFit(preview);
    ExpectStatusTextsFit(preview, preview->StatusLine(),
                         {"Please wait while process is running....",
                          "Please wait while images are extracting..",
                          "Scanning....(1/6)", "Analyzing....(2/6)", "Preparing....(3/6)",
                          "Extracting....(4/6)", "Writing data ....(5/6)",
                          "Verifying data ....(6/6)", "Repairing process completed successfully.",
                          "Repairing process aborted."});

    auto* save = static_cast<COmbrevantSaveFilesDlg*>(MakeShown(new COmbrevantSaveFilesDlg(main)));
    for (wxWindow* w : {static_cast<wxWindow*>(save->StatusLine()),
                        static_cast<wxWindow*>(save->StaticSmall())})
        w->Show();   // shown while a save runs
    ExpectTemplateTextsFit(save);
    ExpectStatusTextsFit(save, save->StatusLine(),
                         {"Please wait while process is running....", "Scanning....(1/6)",
                          "Analyzing....(2/6)", "Preparing....(3/6)",
                          "Making repaired file....(4/6)", "Extracting....(4/6)",
                          "Extracting data....(5/6)", "Writing data ....(5/6)",
                          "Verifying data ....(6/6)", "Creating output file...",
                          "Saving images....", "Repairing process completed successfully...",
                          "Repairing process aborted."});
    ExpectStatusTextsFit(save, save->StaticSmall(), {"999/999"});
}

// The screen's pixels under window, read from the X server.
struct Pixels {
    GdkPixbuf* pixbuf = nullptr;
    ~Pixels()
    {
        if (pixbuf) g_object_unref(pixbuf);
    }
    wxColour At(int x, int y) const
    {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return wxColour(p[0], p[1], p[2]);
    }
};

int Brightness(const wxColour& c) { return (c.Red() * 299 + c.Green() * 587 + c.Blue() * 114) / 1000; }

// Rows of the column x where the pixel is much brighter than the page behind the bar.
int BrightRows(const Pixels& pixels, int x, int height)
{
    int rows = 0;
    for (int y = 0; y < height; ++y)
        if (Brightness(pixels.At(x, y)) > Brightness(look::kBackground) + 80) ++rows;
    return rows;
}

TEST_F(Look, ProgressBarsAreSolidBarsThatStandOutFromThePage)
{
    auto* main = static_cast<CQuendrimarDorvellanDlgProjDlg*>(
        MakeShown(new CQuendrimarDorvellanDlgProjDlg(nullptr)));
    auto* save = static_cast<COmbrevantSaveFilesDlg*>(MakeShown(new COmbrevantSaveFilesDlg(main)));
    auto* addFiles =
        static_cast<COmbrevantAddMultipleFilesDlg*>(MakeShown(new COmbrevantAddMultipleFilesDlg(main)));

    struct Bar {
        const char* name;
        WizardPage* page;
        wxGauge* gauge;
    };
    for (const Bar& bar : {Bar{"save page", save, save->ProgressBar()},
                           Bar{"save page documents", save, save->SmallProgressBar()},
                           Bar{"add-files page", addFiles, addFiles->ProgressBar()}}) {
        SCOPED_TRACE(bar.name);
        bar.page->Raise();
        bar.gauge->SetRange(100);
        bar.gauge->SetValue(50);
        bar.gauge->Show();
        PumpFor(300);
        bar.page->Update();
        const wxRect rect = bar.gauge->GetScreenRect();
        EXPECT_GE(rect.width, 150) << "a bar this short reads as a stub";
        Pixels pixels;
        pixels.pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y,
                                                   rect.width, rect.height);
        ASSERT_NE(pixels.pixbuf, nullptr);
        // The filled half is a bright band most of the bar's height; the empty half is not.
        const int filled = BrightRows(pixels, rect.width / 4, rect.height);
        EXPECT_GE(filled, rect.height * 6 / 10) << "filled part " << filled << " of "
                                                << rect.height << " rows";
        EXPECT_EQ(BrightRows(pixels, rect.width * 3 / 4, rect.height), 0);
        bar.page->Hide();
    }
}

} // namespace
