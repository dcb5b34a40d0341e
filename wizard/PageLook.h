// The wizard's own look and the behaviour every window of it shares: the dark colours, the
// artwork compiled into the program, dragging a caption-less window by any point, and Enter
// and Escape swallowed so they never press a default button or close a page.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/colour.h>

#include <string>

class wxFont;
class wxTopLevelWindow;
class wxWindow;

namespace look {

// Dialog units to pixels. Every window of the wizard uses fixed base units (6 x 13 pixels)
// so that its pictures fit their places.
int DUToPixelsX(int x);
int DUToPixelsY(int y);
wxPoint DUPoint(int x, int y);
wxSize DUSize(int w, int h);

// The font of every page and of the About box.
wxFont PageFont();

extern const wxColour kBackground;   // page background
extern const wxColour kSurface;      // edits, lists, buttons
extern const wxColour kBorder;       // window border and frames
extern const wxColour kText;         // normal text
extern const wxColour kMuted;        // disabled text
extern const wxColour kAccent;       // highlights
extern const wxColour kBannerEdge;   // the banner's colour behind the caption buttons

// Asks the toolkit for the dark variant of its theme, so what the wizard does not draw itself
// (message boxes, file choosers, menus, list headers, scroll bars) matches the pages.
// Cheap to call again.
void PreferDarkToolkitTheme();

// Makes a page an ordinary top-level window with a task-bar button of its own (the toolkit
// makes a dialog with an owner a transient helper window that task bars leave out, so a
// minimised page could not be brought back). Call before the window is first shown.
void GiveOwnTaskbarButton(wxTopLevelWindow* window);

// Gives window and every control inside it the dark colours (controls the wizard draws
// itself, like the web view, are left alone).
void ApplyDarkLook(wxWindow* window);

// The picture resources/<name> (an SVG of the project's own) at the given size; an empty
// bundle when the resource is missing.
wxBitmapBundle Artwork(const std::string& name, wxSize size);

// The banner across the top of every page (780 x 80 pixels): the artwork with the program's
// name and purpose written on it.
wxBitmap BannerBitmap();
// The same drawn also at twice the size, for screens that double every pixel.
wxBitmapBundle BannerBundle();

// The About box picture (330 x 201 pixels) with the program's name and version.
wxBitmap AboutBitmap();
wxBitmapBundle AboutBundle();

// Dragging: a press on the window or on a handle (a banner, a label) moves the whole window.
void EnableDragging(wxTopLevelWindow* window);
void AddDragHandle(wxTopLevelWindow* window, wxWindow* handle);
// Makes every static label, picture and box inside window a drag handle.
void AddStaticDragHandles(wxTopLevelWindow* window);

// Where window is on the screen, read from the window system at the time of the call, in the
// coordinates PlaceAt takes. The toolkit's own copy of a window's position goes stale once a
// window manager has moved it, or when the window was moved while hidden.
wxPoint ScreenPlace(wxTopLevelWindow* window);
// Puts window, shown or hidden, at a place ScreenPlace gave, so it appears exactly there.
void PlaceAt(wxTopLevelWindow* window, wxPoint place);

// Puts window (not yet shown) in the middle of the top-level window that holds over, as that
// window really is on the screen; in the middle of the screen when over is null.
void CentreOver(wxTopLevelWindow* window, wxWindow* over);

// Enter and Escape are swallowed in every control of window.
void SwallowEnterAndEscape(wxTopLevelWindow* window);

// Draws the thin border of a caption-less window.
void DrawThinBorder(wxWindow* window);

} // namespace look
