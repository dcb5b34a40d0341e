#include "wizard/browser/WebKitTweaks.h"

#include <wx/webview.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>

namespace webkit_tweaks {

const char kPageScheme[] = "qd-page";
const std::size_t kFirstPartBytes = 32 * 1024;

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

// Content rules: block every file: load that is not a document of the top frame, that is every
// subresource and every frame. The page itself is a top-frame document; a web archive's parts
// have cid: (or the archive's own) addresses and are not matched.
// The same for the host's page scheme. (The rule language has no alternation.)
const char kLocalLoadRules[] = R"([
 {"trigger": {"url-filter": "^file:", "resource-type": ["image", "style-sheet", "script",
   "font", "raw", "svg-document", "media", "popup", "ping", "fetch", "websocket", "other"]},
  "action": {"type": "block"}},
 {"trigger": {"url-filter": "^file:", "load-context": ["child-frame"]},
  "action": {"type": "block"}},
 {"trigger": {"url-filter": "^qd-page:", "resource-type": ["image", "style-sheet", "script",
   "font", "raw", "svg-document", "media", "popup", "ping", "fetch", "websocket", "other"]},
  "action": {"type": "block"}},
 {"trigger": {"url-filter": "^qd-page:", "load-context": ["child-frame"]},
  "action": {"type": "block"}}
])";

// The compiled rules, shared by every view of the process, and the views waiting for them.
struct LocalLoadFilter {
    bool started = false;
    bool failed = false;
    WebKitUserContentFilter* filter = nullptr;
    std::list<WebKitWebView*> waiting;   // weak pointers: set to null when a view goes
    std::string storeFolder;
};

LocalLoadFilter& TheLocalLoadFilter()
{
    static LocalLoadFilter state;
    return state;
}

const char kBlockedKey[] = "qd-local-loads-blocked";

void ApplyFilter(LocalLoadFilter& state, WebKitWebView* view)
{
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (!manager) return;
    webkit_user_content_manager_add_filter(manager, state.filter);
    g_object_set_data(G_OBJECT(view), kBlockedKey, GINT_TO_POINTER(1));
}

// The store keeps the compiled rules in a file; it is private to this process and removed as
// soon as the rules are in memory.
void RemoveStoreFolder(const std::string& folder)
{
    if (folder.empty()) return;
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) {
            gchar* path = g_build_filename(folder.c_str(), name, nullptr);
            g_remove(path);
            g_free(path);
        }
        g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
}

void OnRulesCompiled(GObject* source, GAsyncResult* result, gpointer /*data*/)
{
    LocalLoadFilter& state = TheLocalLoadFilter();
    GError* error = nullptr;
    state.filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (error) {
        g_warning("local load rules: %s", error->message);
        g_error_free(error);
    }
    g_object_unref(source);
    RemoveStoreFolder(state.storeFolder);
    if (!state.filter) state.failed = true;
    for (WebKitWebView*& view : state.waiting) {
        if (!view) continue;
        g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
        if (state.filter) ApplyFilter(state, view);
    }
    state.waiting.clear();
}

// Starts compiling the rules once per process; the views that asked for them get them when
// the compiler is done.
void StartCompilingRules(LocalLoadFilter& state)
{
    if (state.started) return;
    state.started = true;
    gchar* folder = g_dir_make_tmp("qd-rules-XXXXXX", nullptr);
    if (!folder) {
        state.failed = true;
        return;
    }
    state.storeFolder = folder;
    g_free(folder);
    WebKitUserContentFilterStore* store =
        webkit_user_content_filter_store_new(state.storeFolder.c_str());
    GBytes* rules = g_bytes_new_static(kLocalLoadRules, sizeof kLocalLoadRules - 1);
    webkit_user_content_filter_store_save(store, "local-loads", rules, nullptr, OnRulesCompiled,
                                          nullptr);
    g_bytes_unref(rules);
}

const char kServedPageKey[] = "qd-served-page";

// How a page reaches WebKit: its first part alone, then, after a pause, the rest. WebKit parses
// the first part, finds no more to read, and lays out and paints the top of the page; had it
// everything at once, it would lay out the whole page before the first paint. The first part
// holds a screenful of text even in the preview's most heavily marked-up pages; the pause is
// about what WebKit needs to paint it on a busy machine. It delays the end of a long load by
// that much, and a page that fits in the first part is not held at all.
constexpr gulong kPauseMicroseconds = 40 * 1000;

// A read-only stream over a mapped page file. WebKit reads it asynchronously; GIO runs each
// read in a worker thread of its own pool, so the pause holds no user-interface thread.
struct PageStream {
    GInputStream parent;
    GMappedFile* file;
    gsize position;
    gboolean paused;
};
struct PageStreamClass {
    GInputStreamClass parent;
};

G_DEFINE_TYPE(PageStream, page_stream, G_TYPE_INPUT_STREAM)

gssize PageStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                      GError** error)
{
    PageStream* self = reinterpret_cast<PageStream*>(stream);
    const gsize size = g_mapped_file_get_length(self->file);
    if (self->position >= kFirstPartBytes && self->position < size && !self->paused) {
        self->paused = TRUE;
        g_usleep(kPauseMicroseconds);
    }
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    gsize end = self->position + std::min(count, size - self->position);
    if (self->position < kFirstPartBytes) end = std::min(end, kFirstPartBytes);
    const gsize length = end - self->position;
    if (length) std::memcpy(buffer, g_mapped_file_get_contents(self->file) + self->position, length);
    self->position = end;
    return static_cast<gssize>(length);
}

void PageStreamFinalize(GObject* object)
{
    if (GMappedFile* file = reinterpret_cast<PageStream*>(object)->file) g_mapped_file_unref(file);
    G_OBJECT_CLASS(page_stream_parent_class)->finalize(object);
}

void page_stream_class_init(PageStreamClass* type)
{
    G_INPUT_STREAM_CLASS(type)->read_fn = PageStreamRead;
    G_OBJECT_CLASS(type)->finalize = PageStreamFinalize;
}

void page_stream_init(PageStream* self)
{
    self->file = nullptr;
    self->position = 0;
    self->paused = FALSE;
}

// Answers a request under the page scheme: the view's served page from its file, nothing else.
void ServePage(WebKitURISchemeRequest* request, gpointer /*data*/)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* served =
        view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kServedPageKey)) : nullptr;
    std::string url = webkit_uri_scheme_request_get_uri(request);
    url = url.substr(0, url.find('#'));
    const std::string prefix = std::string(kPageScheme) + ":";
    GError* error = nullptr;
    GInputStream* stream = nullptr;
    if (served && url == served && url.compare(0, prefix.size(), prefix) == 0) {
        const std::string fileUrl = "file:" + url.substr(prefix.size());
        if (gchar* path = g_filename_from_uri(fileUrl.c_str(), nullptr, &error)) {
            stream = NewPageStream(path, &error);
            g_free(path);
        }
    } else {
        error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the shown page");
    }
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = g_mapped_file_get_length(reinterpret_cast<PageStream*>(stream)->file);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), "text/html");
    g_object_unref(stream);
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
    // The content rules compile while the first view is being made.
    StartCompilingRules(TheLocalLoadFilter());
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kPageScheme,
                                           ServePage, nullptr, nullptr);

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

bool BlockLocalLoads(wxWebView* webView)
{
    WebKitWebView* view = NativeView(webView);
    LocalLoadFilter& state = TheLocalLoadFilter();
    StartCompilingRules(state);
    if (!view || state.failed) return false;
    if (state.filter) {
        ApplyFilter(state, view);
        return true;
    }
    state.waiting.push_back(view);
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state.waiting.back()));
    return true;
}

bool LocalLoadsBlocked(wxWebView* webView)
{
    WebKitWebView* view = NativeView(webView);
    return view && g_object_get_data(G_OBJECT(view), kBlockedKey) != nullptr;
}

void SetServedPage(wxWebView* webView, const std::string& pageUrl)
{
    WebKitWebView* view = NativeView(webView);
    if (!view) return;
    g_object_set_data_full(G_OBJECT(view), kServedPageKey,
                           pageUrl.empty() ? nullptr : g_strdup(pageUrl.c_str()), g_free);
}

GInputStream* NewPageStream(const std::string& path, GError** error)
{
    GMappedFile* file = g_mapped_file_new(path.c_str(), FALSE, error);
    if (!file) return nullptr;
    auto* stream = static_cast<PageStream*>(g_object_new(page_stream_get_type(), nullptr));
    stream->file = file;
    return G_INPUT_STREAM(stream);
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
