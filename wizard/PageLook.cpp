#include "wizard/PageLook.h"

#include "resources/Embedded.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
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

namespace look {

const wxColour kBackground(0x1E, 0x22, 0x29);
const wxColour kSurface(0x2B, 0x31, 0x3A);
const wxColour kBorder(0x45, 0x4E, 0x5B);
const wxColour kText(0xE6, 0xE8, 0xEB);
const wxColour kMuted(0x8A, 0x93, 0x9E);
const wxColour kAccent(0xE8, 0xA3, 0x3D);

void ApplyDarkLook(wxWindow* window)
{
    if (!window) return;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;   // pages owned by this page theme themselves
        // Only the controls the wizard knows; other windows (the web view, a browser host)
        // keep the colours their owner gives them.
        if (wxDynamicCast(child, wxTextCtrl) || wxDynamicCast(child, wxListCtrl)) {
            child->SetBackgroundColour(kSurface);
            child->SetForegroundColour(kText);
        } else if (wxDynamicCast(child, wxButton)) {
            child->SetBackgroundColour(kSurface);
            child->SetForegroundColour(kText);
        } else if (wxDynamicCast(child, wxStaticText) || wxDynamicCast(child, wxRadioButton) ||
                   wxDynamicCast(child, wxCheckBox) || wxDynamicCast(child, wxStaticBox) ||
                   wxDynamicCast(child, wxStaticBitmap)) {
            child->SetBackgroundColour(kBackground);
            child->SetForegroundColour(kText);
        }
        if (wxDynamicCast(child, wxStaticBox)) ApplyDarkLook(child);
    }
}

wxBitmapBundle Artwork(const std::string& name, wxSize size)
{
    EmbeddedResource res = FindEmbeddedResource(name);
    if (!res) return wxBitmapBundle();
    return wxBitmapBundle::FromSVG(reinterpret_cast<const wxByte*>(res.data), res.size, size);
}

namespace {

struct DragState {
    bool dragging = false;
    wxPoint offset;   // pointer position minus window position at the press
};

void StartDrag(wxTopLevelWindow* window, DragState& state)
{
    state.dragging = true;
    state.offset = wxGetMousePosition() - window->GetPosition();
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
        if (state->dragging && e.LeftIsDown()) window->Move(wxGetMousePosition() - state->offset);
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
            if (wxDynamicCast(child, wxStaticText) || wxDynamicCast(child, wxStaticBitmap) ||
                wxDynamicCast(child, wxStaticBox))
                AddDragHandle(window, child);
            if (wxDynamicCast(child, wxStaticBox)) walk(child);
        }
    };
    walk(window);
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
