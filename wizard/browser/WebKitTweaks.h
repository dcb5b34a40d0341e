// The few WebKitGTK and GTK calls that wxWebView does not offer, made through their own headers
// on the WebKitWebView behind wx's GTK web view (the webkit2gtk-4.0 API that wx links).
//
// They make a web view a safe, offline viewer of local pages: no script in page content runs,
// nothing is fetched from the network, pages without a declared character set read as UTF-8,
// and the right mouse button and typed keys are filtered before the page sees them.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <string>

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

// The scheme under which the host has WebKit read its HTML pages: "qd-page:" followed by what
// follows "file:" in the file's own URL. WebKit takes a local file in at once and lays out the
// whole page before it paints any of it; a page read through this scheme arrives in parts, the
// first of them alone for a moment, so the top of a long page is drawn while the rest loads.
// The bytes are the file's, unchanged.
extern const char kPageScheme[];   // "qd-page"

// The one page a view may read through the scheme: its qd-page: URL (without anchor), or empty
// for none. Any other request under the scheme (a picture or a frame beside the page) fails.
void SetServedPage(wxWebView* view, const std::string& pageUrl);

// How much of a page WebKit gets before the pause, and the stream that serves a page file so:
// the first reads end at kFirstPartBytes, the read after them waits a moment, and the bytes
// are the file's own. Null (and error set) when the file cannot be mapped.
extern const std::size_t kFirstPartBytes;
GInputStream* NewPageStream(const std::string& path, GError** error);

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
