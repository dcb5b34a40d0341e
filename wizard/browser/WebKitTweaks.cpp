#include "wizard/browser/WebKitTweaks.h"

#include <wx/webview.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <string>

namespace webkit_tweaks {
namespace {

constexpr guint16 kFallbackTabKeycode = 23;   // Tab on the usual X keyboard map

// The hardware keycode of Tab on the current display, so a rewritten event is a real Tab.
guint16 TabKeycode()
{
    static int cached = -1;
    if (cached >= 0) return static_cast<guint16>(cached);
    cached = kFallbackTabKeycode;
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (keymap && gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_Tab, &keys, &count) &&
        count > 0)
        cached = static_cast<int>(keys[0].keycode);
    g_free(keys);
    return static_cast<guint16>(cached);
}

// "key-press-event" / "key-release-event": returning FALSE lets the (possibly rewritten)
// event go on to the page.
gboolean OnKeyEvent(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/)
{
    if (FilterKey(event->state, event->keyval) == KeyAction::ActAsTab) {
        event->keyval = GDK_KEY_Tab;
        event->hardware_keycode = TabKeycode();
    }
    return FALSE;
}

// "button-press-event" / "button-release-event": returning TRUE stops the event here.
gboolean OnButtonEvent(GtkWidget* /*widget*/, GdkEventButton* event, gpointer /*data*/)
{
    return SwallowButton(event->button) ? TRUE : FALSE;
}

WebKitWebView* NativeView(wxWebView* webView)
{
    if (!webView) return nullptr;
    void* native = webView->GetNativeBackend();
    if (!native || !WEBKIT_IS_WEB_VIEW(native)) return nullptr;
    return WEBKIT_WEB_VIEW(native);
}

} // namespace

KeyAction FilterKey(unsigned modifierState, unsigned /*keyval*/)
{
    return (modifierState & GDK_MOD1_MASK) ? KeyAction::PassUnchanged : KeyAction::ActAsTab;
}

bool SwallowButton(unsigned button)
{
    return button == GDK_BUTTON_SECONDARY;
}

void PrepareBeforeFirstView()
{
    static bool done = false;
    if (done) return;
    done = true;

    // wx's web extension is installed in <folder of the wx web view library>/wx/3.2/...
    Dl_info info{};
    void* anchor = reinterpret_cast<void*>(
        static_cast<bool (*)(const wxString&)>(&wxWebView::IsBackendAvailable));
    if (!dladdr(anchor, &info) || !info.dli_fname) return;
    std::string lib = info.dli_fname;
    std::string::size_type slash = lib.rfind('/');
    if (slash == std::string::npos) return;
    std::string folder = lib.substr(0, slash) + "/wx/" + std::to_string(wxMAJOR_VERSION) + "." +
                         std::to_string(wxMINOR_VERSION) + "/web-extensions";
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(),
                                                    folder.c_str());
}

bool MakeViewSafe(wxWebView* webView)
{
    WebKitWebView* view = NativeView(webView);
    if (!view) return false;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings) return false;

    // Scripts in page content never run; the host can still run its own.
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    // No name look-ups ahead of links: they would leave the machine without the proxy. Newer
    // WebKitGTK versions never prefetch and mark the setting deprecated; older ones need it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_enable_dns_prefetching(settings, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    webkit_settings_set_default_charset(settings, "UTF-8");

    // Every request that would leave the machine goes to a proxy that is never there
    // (the discard port on loopback), so it fails at once; local files are not affected.
    const gchar* const noExceptions[] = {nullptr};
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", noExceptions);
    if (!proxy) return false;
    bool proxySet = false;
    if (WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view)) {
        webkit_website_data_manager_set_network_proxy_settings(
            manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        proxySet = true;
    }
    webkit_network_proxy_settings_free(proxy);
    return proxySet;
}

bool InstallInputFilters(wxWebView* webView)
{
    WebKitWebView* view = NativeView(webView);
    if (!view) return false;
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyEvent), nullptr);
    g_signal_connect(view, "key-release-event", G_CALLBACK(OnKeyEvent), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonEvent), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(OnButtonEvent), nullptr);
    return true;
}

} // namespace webkit_tweaks
