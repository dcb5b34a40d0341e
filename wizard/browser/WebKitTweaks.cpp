#include "wizard/browser/WebKitTweaks.h"

#include <wx/webview.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace webkit_tweaks {
namespace {

// Looks a C function up in the libraries already loaded into the process.
template <class F>
F Sym(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The public layouts of the two GDK event records the filters read and write.
struct KeyEventLayout {
    int type;
    void* window;
    int8_t send_event;
    uint32_t time;
    unsigned state;
    unsigned keyval;
    int length;
    char* string;
    uint16_t hardware_keycode;
    uint8_t group;
};

struct ButtonEventLayout {
    int type;
    void* window;
    int8_t send_event;
    uint32_t time;
    double x;
    double y;
    double* axes;
    unsigned state;
    unsigned button;
};

struct KeymapKeyLayout {
    unsigned keycode;
    int group;
    int level;
};

constexpr unsigned kAltMask = 1u << 3;          // GDK_MOD1_MASK
constexpr unsigned kTabKeyval = 0xff09;         // GDK_KEY_Tab
constexpr uint16_t kFallbackTabKeycode = 23;    // Tab on the usual X keyboard map
constexpr int kProxyModeCustom = 2;             // WEBKIT_NETWORK_PROXY_MODE_CUSTOM

// The hardware keycode of Tab on the current display, so a rewritten event is a real Tab.
uint16_t TabKeycode()
{
    static int cached = -1;
    if (cached >= 0) return static_cast<uint16_t>(cached);
    cached = kFallbackTabKeycode;
    auto getDisplay = Sym<void* (*)()>("gdk_display_get_default");
    auto getKeymap = Sym<void* (*)(void*)>("gdk_keymap_get_for_display");
    auto getEntries = Sym<int (*)(void*, unsigned, KeymapKeyLayout**, int*)>(
        "gdk_keymap_get_entries_for_keyval");
    auto gFree = Sym<void (*)(void*)>("g_free");
    if (getDisplay && getKeymap && getEntries && gFree) {
        void* display = getDisplay();
        void* keymap = display ? getKeymap(display) : nullptr;
        KeymapKeyLayout* keys = nullptr;
        int count = 0;
        if (keymap && getEntries(keymap, kTabKeyval, &keys, &count) && count > 0)
            cached = static_cast<int>(keys[0].keycode);
        if (keys) gFree(keys);
    }
    return static_cast<uint16_t>(cached);
}

// GTK "key-press-event" / "key-release-event": returning 0 lets the (possibly rewritten)
// event go on to the page.
int OnKeyEvent(void* /*widget*/, KeyEventLayout* event, void* /*data*/)
{
    if (FilterKey(event->state, event->keyval) == KeyAction::ActAsTab) {
        event->keyval = kTabKeyval;
        event->hardware_keycode = TabKeycode();
    }
    return 0;
}

// GTK "button-press-event" / "button-release-event": returning 1 stops the event here.
int OnButtonEvent(void* /*widget*/, ButtonEventLayout* event, void* /*data*/)
{
    return SwallowButton(event->button) ? 1 : 0;
}

using ConnectFn = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);

} // namespace

KeyAction FilterKey(unsigned modifierState, unsigned /*keyval*/)
{
    return (modifierState & kAltMask) ? KeyAction::PassUnchanged : KeyAction::ActAsTab;
}

bool SwallowButton(unsigned button)
{
    return button == 3;
}

void PrepareBeforeFirstView()
{
    static bool done = false;
    if (done) return;
    done = true;

    auto getContext = Sym<void* (*)()>("webkit_web_context_get_default");
    auto setExtensionsDir = Sym<void (*)(void*, const char*)>(
        "webkit_web_context_set_web_extensions_directory");
    if (!getContext || !setExtensionsDir) return;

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
    setExtensionsDir(getContext(), folder.c_str());
}

bool MakeViewSafe(wxWebView* webView)
{
    if (!webView) return false;
    void* view = webView->GetNativeBackend();
    auto getSettings = Sym<void* (*)(void*)>("webkit_web_view_get_settings");
    if (!view || !getSettings) return false;
    void* settings = getSettings(view);
    if (!settings) return false;

    bool allFound = true;
    auto setBool = [&](const char* name, int value) {
        auto fn = Sym<void (*)(void*, int)>(name);
        if (fn) fn(settings, value);
        else allFound = false;
    };
    // Scripts in page content never run; the host can still run its own.
    setBool("webkit_settings_set_enable_javascript_markup", 0);
    // No name look-ups ahead of links: they would leave the machine without the proxy.
    setBool("webkit_settings_set_enable_dns_prefetching", 0);
    setBool("webkit_settings_set_enable_java", 0);

    auto setCharset = Sym<void (*)(void*, const char*)>("webkit_settings_set_default_charset");
    if (setCharset) setCharset(settings, "UTF-8");
    else allFound = false;

    // Every request that would leave the machine goes to a proxy that is never there
    // (the discard port on loopback), so it fails at once; local files are not affected.
    auto newProxy = Sym<void* (*)(const char*, const char* const*)>(
        "webkit_network_proxy_settings_new");
    auto freeProxy = Sym<void (*)(void*)>("webkit_network_proxy_settings_free");
    auto getDataManager = Sym<void* (*)(void*)>("webkit_web_view_get_website_data_manager");
    auto setManagerProxy = Sym<void (*)(void*, int, void*)>(
        "webkit_website_data_manager_set_network_proxy_settings");
    auto getContext = Sym<void* (*)(void*)>("webkit_web_view_get_context");
    auto setContextProxy = Sym<void (*)(void*, int, void*)>(
        "webkit_web_context_set_network_proxy_settings");
    const char* const noExceptions[] = {nullptr};
    void* proxy = newProxy ? newProxy("http://127.0.0.1:9", noExceptions) : nullptr;
    bool proxySet = false;
    if (proxy) {
        void* manager = getDataManager ? getDataManager(view) : nullptr;
        if (manager && setManagerProxy) {
            setManagerProxy(manager, kProxyModeCustom, proxy);
            proxySet = true;
        } else if (getContext && setContextProxy) {
            setContextProxy(getContext(view), kProxyModeCustom, proxy);
            proxySet = true;
        }
        if (freeProxy) freeProxy(proxy);
    }
    return allFound && proxySet;
}

bool InstallInputFilters(wxWebView* webView)
{
    void* widget = webView ? webView->GetNativeBackend() : nullptr;
    auto connect = Sym<ConnectFn>("g_signal_connect_data");
    if (!widget || !connect) return false;
    auto keyHandler = reinterpret_cast<void (*)()>(&OnKeyEvent);
    auto buttonHandler = reinterpret_cast<void (*)()>(&OnButtonEvent);
    connect(widget, "key-press-event", keyHandler, nullptr, nullptr, 0);
    connect(widget, "key-release-event", keyHandler, nullptr, nullptr, 0);
    connect(widget, "button-press-event", buttonHandler, nullptr, nullptr, 0);
    connect(widget, "button-release-event", buttonHandler, nullptr, nullptr, 0);
    return true;
}

} // namespace webkit_tweaks
