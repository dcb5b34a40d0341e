#include "wizard/PageLook.h"

#include "resources/Embedded.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <functional>
#include <memory>
#include <vector>


#include <gtk/gtk.h>

namespace look {

namespace {

// Dialog units to pixels, rounded like the platform's MulDiv: 4 horizontal units per
// character of 6 pixels, 8 vertical units per line of 13 pixels. The banner (520 x 49 units)
// is then exactly its 780 x 80 pixel picture.
int MulDivRound(int value, int mul, int div)
{
    long long p = static_cast<long long>(value) * mul;
    return static_cast<int>(p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div));
}

} // namespace

int DUToPixelsX(int x) { return MulDivRound(x, 6, 4); }
int DUToPixelsY(int y) { return MulDivRound(y, 13, 8); }
wxPoint DUPoint(int x, int y) { return wxPoint(DUToPixelsX(x), DUToPixelsY(y)); }
wxSize DUSize(int w, int h) { return wxSize(DUToPixelsX(w), DUToPixelsY(h)); }

wxFont PageFont()
{
    return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS));
}


const wxColour kBackground(0x1E, 0x22, 0x29);
const wxColour kSurface(0x2B, 0x31, 0x3A);
const wxColour kBorder(0x45, 0x4E, 0x5B);
const wxColour kText(0xE6, 0xE8, 0xEB);
const wxColour kMuted(0x8A, 0x93, 0x9E);
const wxColour kAccent(0xE8, 0xA3, 0x3D);
const wxColour kBannerEdge(0x1B, 0x1F, 0x26);

void PreferDarkToolkitTheme()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // A few touches the colours of single controls cannot give: visible group frames and
    // radio and check marks, and the accent on the button under the mouse.
    static const char kCss[] =
        "frame > border { border: 1px solid #454E5B; border-radius: 3px; }\n"
        "radiobutton radio, checkbutton check { border: 1px solid #8A939E; }\n"
        "radiobutton radio:checked, checkbutton check:checked { border-color: #E8A33D; }\n"
        "button:hover { border-color: #E8A33D; }\n"
        // The theme draws a progress bar as a line of 2 or 3 pixels; the wizard's bars fill
        // their place instead, a light bar in a dark, framed trough.
        "progressbar.horizontal > trough { min-height: 12px; border: 1px solid #454E5B;"
        " border-radius: 3px; background-color: #14171C; }\n"
        "progressbar.horizontal > trough > progress { min-height: 12px; border: none;"
        " border-radius: 2px; background-color: #E8A33D; }\n"
        // The Help menu in the pages' colours.
        "menu { background-color: #2B313A; border: 1px solid #454E5B; }\n"
        "menu menuitem { color: #E6E8EB; }\n"
        "menu menuitem:hover { background-color: #E8A33D; color: #1E2229; }\n";
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    GtkCssProvider* provider = gtk_css_provider_new();   // kept for the whole process
    if (gtk_css_provider_load_from_data(provider, kCss, -1, nullptr))
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GiveOwnTaskbarButton(wxTopLevelWindow* window)
{
    GtkWidget* native = window->GetHandle();
    if (!native || !GTK_IS_WINDOW(native)) return;
    gtk_window_set_transient_for(GTK_WINDOW(native), nullptr);
    gtk_window_set_type_hint(GTK_WINDOW(native), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(native), FALSE);
}

void ApplyDarkLook(wxWindow* window)
{
    if (!window) return;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;   // pages owned by this page theme themselves
        if (child->UseBgCol()) continue;     // a control given colours of its own keeps them
        // Only the controls the wizard knows; other windows (the web view, a browser host)
        // keep the colours their owner gives them.
        if (dynamic_cast<wxTextCtrl*>(child) || dynamic_cast<wxListCtrl*>(child)) {
            child->SetBackgroundColour(kSurface);
            child->SetForegroundColour(kText);
        } else if (dynamic_cast<wxButton*>(child)) {
            child->SetBackgroundColour(kSurface);
            child->SetForegroundColour(kText);
        } else if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxRadioButton*>(child) ||
                   dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxStaticBox*>(child) ||
                   dynamic_cast<wxStaticBitmap*>(child)) {
            child->SetBackgroundColour(kBackground);
            child->SetForegroundColour(kText);
        }
        if (dynamic_cast<wxStaticBox*>(child)) ApplyDarkLook(child);
    }
}

wxBitmapBundle Artwork(const std::string& name, wxSize size)
{
    EmbeddedResource res = FindEmbeddedResource(name);
    if (!res) return wxBitmapBundle();
    return wxBitmapBundle::FromSVG(reinterpret_cast<const wxByte*>(res.data), res.size, size);
}

namespace {

// Draws lines of text onto a copy of an SVG picture.
struct TextLine {
    wxString text;
    int x, y;
    int points;
    bool bold;
    wxColour colour;
};

wxBitmap PictureWithText(const std::string& art, wxSize size, const std::vector<TextLine>& lines,
                         int scale)
{
    const wxSize pixels = size * scale;
    wxBitmap picture = Artwork(art, pixels).GetBitmap(pixels);
    if (!picture.IsOk()) {
        picture.Create(pixels, 24);
        wxMemoryDC fill(picture);
        fill.SetBackground(wxBrush(kBackground));
        fill.Clear();
    }
    wxImage image = picture.ConvertToImage();
    if (image.HasAlpha()) image.ClearAlpha();
    wxBitmap out(image, 24);
    wxMemoryDC dc(out);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return out;
    for (const TextLine& line : lines) {
        wxFont font(wxFontInfo(line.points * scale).Family(wxFONTFAMILY_SWISS).Bold(line.bold));
        gc->SetFont(font, line.colour);
        gc->DrawText(line.text, line.x * scale, line.y * scale);
    }
    return out;
}

// The picture drawn once at its size and once at twice its size, so a screen that doubles
// every pixel (GDK_SCALE=2) shows it sharp.
wxBitmapBundle PictureBundle(const std::string& art, wxSize size,
                             const std::vector<TextLine>& lines)
{
    return wxBitmapBundle::FromBitmaps(PictureWithText(art, size, lines, 1),
                                       PictureWithText(art, size, lines, 2));
}

const std::vector<TextLine>& BannerLines()
{
    static const std::vector<TextLine> lines = {
        {wxS("Quendrimar Dorvellan"), 88, 13, 19, true, kText},
        {wxS("Recovery of damaged OpenDocument text documents"), 90, 46, 10, false, kMuted}};
    return lines;
}

const std::vector<TextLine>& AboutLines()
{
    static const std::vector<TextLine> lines = {
        {wxS("Quendrimar Dorvellan"), 104, 30, 12, true, kText},
        {wxS("Version 2.0"), 104, 58, 10, false, kAccent},
        {wxS("Recovers the text, tables,"), 104, 84, 9, false, kMuted},
        {wxS("styles and pictures of damaged"), 104, 101, 9, false, kMuted},
        {wxS(".odt documents."), 104, 118, 9, false, kMuted}};
    return lines;
}

} // namespace

wxBitmap BannerBitmap()
{
    return PictureWithText("banner.svg", wxSize(780, 80), BannerLines(), 1);
}

wxBitmapBundle BannerBundle()
{
    return PictureBundle("banner.svg", wxSize(780, 80), BannerLines());
}

wxBitmap AboutBitmap()
{
    return PictureWithText("about.svg", wxSize(330, 201), AboutLines(), 1);
}

wxBitmapBundle AboutBundle()
{
    return PictureBundle("about.svg", wxSize(330, 201), AboutLines());
}

namespace {

struct DragState {
    bool dragging = false;
    wxPoint offset;   // pointer position minus window position at the press
};

void StartDrag(wxTopLevelWindow* window, DragState& state)
{
    state.dragging = true;
    state.offset = wxGetMousePosition() - ScreenPlace(window);
    if (!window->HasCapture()) window->CaptureMouse();
}

} // namespace

void EnableDragging(wxTopLevelWindow* window)
{
    auto state = std::make_shared<DragState>();
    window->Bind(wxEVT_LEFT_DOWN, [window, state](wxMouseEvent& e) {
        StartDrag(window, *state);
        e.Skip();
    });
    window->Bind(wxEVT_MOTION, [window, state](wxMouseEvent& e) {
        if (state->dragging && e.LeftIsDown())
            PlaceAt(window, wxGetMousePosition() - state->offset);
        e.Skip();
    });
    window->Bind(wxEVT_LEFT_UP, [window, state](wxMouseEvent& e) {
        state->dragging = false;
        if (window->HasCapture()) window->ReleaseMouse();
        e.Skip();
    });
    window->Bind(wxEVT_MOUSE_CAPTURE_LOST, [state](wxMouseCaptureLostEvent&) {
        state->dragging = false;
    });
}

void AddDragHandle(wxTopLevelWindow* window, wxWindow* handle)
{
    if (!handle || handle == window) return;
    handle->Bind(wxEVT_LEFT_DOWN, [window](wxMouseEvent& e) {
        // Hand the press to the window, which starts the drag and captures the mouse.
        wxMouseEvent press(e);
        press.SetEventObject(window);
        press.SetId(window->GetId());
        window->GetEventHandler()->ProcessEvent(press);
    });
}

void AddStaticDragHandles(wxTopLevelWindow* window)
{
    std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (child->IsTopLevel()) continue;
            if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxStaticBitmap*>(child) ||
                dynamic_cast<wxStaticBox*>(child))
                AddDragHandle(window, child);
            if (dynamic_cast<wxStaticBox*>(child)) walk(child);
        }
    };
    walk(window);
}

wxPoint ScreenPlace(wxTopLevelWindow* window)
{
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!widget || !GTK_IS_WINDOW(widget)) return window->GetPosition();
    gint x = 0, y = 0;
    // For a mapped window this asks the X server where the window manager's frame is.
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    return wxPoint(x, y);
}

void PlaceAt(wxTopLevelWindow* window, wxPoint place)
{
    // wx moves the window only when the place differs from its own, possibly stale, copy;
    // the second move makes sure the window system gets the place either way.
    window->Move(place);
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (widget && GTK_IS_WINDOW(widget)) gtk_window_move(GTK_WINDOW(widget), place.x, place.y);
}

void CentreOver(wxTopLevelWindow* window, wxWindow* over)
{
    auto* holder = over ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(over)) : nullptr;
    if (!holder || !holder->IsShown()) {
        window->CentreOnScreen();
        return;
    }
    const wxPoint place = ScreenPlace(holder);
    const wxSize outer = holder->GetSize();
    const wxSize own = window->GetSize();
    PlaceAt(window, place + wxPoint((outer.x - own.x) / 2, (outer.y - own.y) / 2));
}

void SwallowEnterAndEscape(wxTopLevelWindow* window)
{
    window->Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        switch (e.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_ESCAPE:
            return;   // not skipped: no control and no default button sees the key
        default:
            e.Skip();
        }
    });
}

void DrawThinBorder(wxWindow* window)
{
    window->Bind(wxEVT_PAINT, [window](wxPaintEvent&) {
        wxPaintDC dc(window);
        dc.SetPen(wxPen(kBorder));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        wxSize size = window->GetClientSize();
        dc.DrawRectangle(0, 0, size.x, size.y);
    });
}

} // namespace look
