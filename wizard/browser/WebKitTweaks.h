// The few WebKitGTK and GTK calls that wxWebView does not offer, made through their own headers
// on the WebKitWebView behind wx's GTK web view (the webkit2gtk-4.0 API that wx links).
//
// They make a web view a safe, offline viewer of local pages: no script in page content runs,
// nothing is fetched from the network, pages without a declared character set read as UTF-8,
// and the right mouse button and typed keys are filtered before the page sees them.
#pragma once

class wxWebView;

namespace webkit_tweaks {

// Points WebKit at the folder where wx's web extension really lives, and starts compiling the
// content rules of BlockLocalLoads. Must run before the first wxWebView is created; later calls
// do nothing. Without it the host cannot read page text.
void PrepareBeforeFirstView();

// Applies the settings above to one view. Returns false when a WebKit call was not found
// (the view still works; what could be set is set).
bool MakeViewSafe(wxWebView* view);

// Keeps every local file but the shown page itself from loading into it: pictures, style
// sheets, fonts, media and frames with a file: address are blocked (a web archive's own parts
// still load). The rule list is compiled once per process, asynchronously; until
// LocalLoadsBlocked says so, the view must not be given a page. Returns false when the rules
// cannot be set up.
bool BlockLocalLoads(wxWebView* view);
bool LocalLoadsBlocked(wxWebView* view);

// What the key and button filters do with one event.
enum class KeyAction { PassUnchanged, ActAsTab };

// Every key pressed or released in the page acts as Tab, except keys held with Alt, which pass
// unchanged (menu accelerators and the window manager's shortcuts keep working).
KeyAction FilterKey(unsigned modifierState, unsigned keyval);

// True when a pointer button event must never reach the page (the right button: press,
// double click and release).
bool SwallowButton(unsigned button);

// Connects the key and button filters to the view's native widget.
bool InstallInputFilters(wxWebView* view);

} // namespace webkit_tweaks
