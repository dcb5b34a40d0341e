#include "wizard/browser/SimpleBrowser.h"

#include "core/FsPath.h"
#include "wizard/browser/WebKitTweaks.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/panel.h>
#include <wx/webview.h>

#include <chrono>
#include <cwctype>
#include <cstring>
#include <cwchar>
#include <memory>
#include <thread>

wxDEFINE_EVENT(EVT_BROWSER_NOTIFICATION, BrowserNotification);

BrowserNotification::BrowserNotification(wxEventType type, wxWindow* from, int idFrom, int code)
    : wxCommandEvent(type, idFrom), m_hwndFrom(from), m_idFrom(idFrom), m_code(code)
{
    SetEventObject(from);
}

namespace {

// How many asked pages may wait for their navigation to start; older ones are forgotten.
constexpr std::size_t kMaxPendingUrls = 8;

// How long Create and Clear wait for the view to settle on its empty page.
constexpr int kDocumentWaitMs = 2000;

// How long Create waits for the view's content rules. They compile in milliseconds; the
// generous limit only keeps a heavily loaded machine from losing its preview.
constexpr int kSafetyWaitMs = 15000;

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring ToWide(const wxString& text)
{
    return text.ToStdWstring();
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// A local URL without its anchor, with the scheme in lower case, escapes of unreserved
// characters decoded and other escapes in upper case, so two spellings of one address compare
// equal. Escaped '/' and other reserved characters stay escaped: they name other files.
std::wstring CanonicalLocalUrl(const std::wstring& url)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring plain = url.substr(0, url.find(L'#'));
    const std::wstring::size_type schemeEnd = plain.find(L':');
    std::wstring out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == L'%' && i + 2 < plain.size() &&
            HexValue(plain[i + 1]) >= 0 && HexValue(plain[i + 2]) >= 0) {
            int value = HexValue(plain[i + 1]) * 16 + HexValue(plain[i + 2]);
            wchar_t c = static_cast<wchar_t>(value);
            bool unreserved = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                              (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'_' ||
                              c == L'~';
            if (unreserved) {
                out += c;
            } else {
                out += L'%';
                out += kHex[value >> 4];
                out += kHex[value & 15];
            }
            i += 2;
        } else {
            out += schemeEnd != std::wstring::npos && i < schemeEnd
                       ? static_cast<wchar_t>(std::towlower(plain[i]))
                       : plain[i];
        }
    }
    return out;
}

std::wstring LowerPrefix(const std::wstring& text, std::size_t count)
{
    std::wstring lower;
    for (wchar_t c : text.substr(0, count)) lower += static_cast<wchar_t>(std::towlower(c));
    return lower;
}

const std::wstring& PageSchemePrefix()
{
    static const std::wstring prefix = std::wstring(webkit_tweaks::kPageScheme,
                                                    webkit_tweaks::kPageScheme +
                                                        std::strlen(webkit_tweaks::kPageScheme)) +
                                       L":";
    return prefix;
}

} // namespace

SimpleBrowser::SimpleBrowser() = default;

SimpleBrowser::~SimpleBrowser()
{
    // The page's window still exists while its members go: take the host down now, so no
    // event of the view can reach this object afterwards.
    if (m_wndHost) {
        wxWindow* host = m_wndHost;
        PostNcDestroy();
        host->Destroy();
    }
}

int SimpleBrowser::Create(long style, const wxRect& rect, wxWindow* parent, int id)
{
    m_pBrowser = nullptr;
    if (m_wndHost || !parent) return 0;

    wxPanel* host = new wxPanel();
    if (!host->Create(parent, id, rect.GetPosition(), rect.GetSize(), style)) {
        delete host;
        return 0;
    }

    webkit_tweaks::PrepareBeforeFirstView();
    wxWebView* view = nullptr;
    if (wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        view = wxWebView::New(host, wxID_ANY, wxWebViewDefaultURLStr, wxPoint(0, 0),
                              host->GetClientSize());
    }
    if (!view) {
        host->Destroy();
        return 0;
    }
    webkit_tweaks::MakeViewSafe(view);
    webkit_tweaks::InstallInputFilters(view);
    view->EnableContextMenu(false);
    view->EnableAccessToDevTools(false);

    m_wndHost = host;
    m_pBrowser = view;
    // A view that would load other local files into a page never shows one.
    if (!webkit_tweaks::BlockLocalLoads(view) ||
        !WaitUntil(&webkit_tweaks::LocalLoadsBlocked, kSafetyWaitMs)) {
        PostNcDestroy();
        host->Destroy();
        return 0;
    }
    host->Bind(wxEVT_SIZE, &SimpleBrowser::OnSize, this);
    // Destroy events of the host and of the view both arrive here (they propagate upwards).
    host->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() == m_wndHost || event.GetEventObject() == m_pBrowser)
            PostNcDestroy();
    });
    BindViewEvents();

    Navigate(L"about:blank");
    WaitForDocument();
    return 1;
}

void SimpleBrowser::BindViewEvents()
{
    m_pBrowser->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
        std::wstring url = ToWide(event.GetURL());
        std::wstring frame = ToWide(event.GetTarget());
        // Only pages the host was asked to show, and about: pages, ever load, whatever frame
        // asks (a refresh, a link, a frame) and whatever the parent says. An asked page is
        // reported after Navigate returned, possibly after the next page was asked for too.
        bool asked = false;
        for (auto it = m_pendingUrls.begin(); it != m_pendingUrls.end(); ++it) {
            if (IsLocalUrl(url) && CanonicalLocalUrl(url) == CanonicalLocalUrl(*it)) {
                m_pendingUrls.erase(m_pendingUrls.begin(), it + 1);
                asked = true;
                break;
            }
        }
        if (!asked && (!IsLocalUrl(url) || !MayNavigate(url, m_shownUrl))) {
            event.Veto();
            return;
        }
        // The engine names a target only for links into a named window, not for the loads of
        // frames inside the page, so those are reported (and can be cancelled) like the page's
        // own.
        if (frame.empty() && OnBeforeNavigate2(ShownUrl(url), frame, {}, L"")) {
            event.Veto();
            return;
        }
        if (asked) {
            m_shownUrl = url;
            // The page scheme serves this page from now on, and nothing else.
            const std::wstring plain = url.substr(0, url.find(L'#'));
            webkit_tweaks::SetServedPage(
                m_pBrowser, LowerPrefix(plain, PageSchemePrefix().size()) == PageSchemePrefix()
                                ? std::string(plain.begin(), plain.end())
                                : std::string());
        }
    });
    m_pBrowser->Bind(wxEVT_WEBVIEW_NAVIGATED, [this](wxWebViewEvent& event) {
        if (!event.GetTarget().empty()) return;
        OnDownloadBegin();
        OnNavigateComplete2(ShownUrl(ToWide(event.GetURL())));
    });
    m_pBrowser->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
        if (!event.GetTarget().empty()) return;
        OnProgressChange(100, 100);
        OnDownloadComplete();
        OnDocumentComplete(ShownUrl(ToWide(event.GetURL())));
    });
    m_pBrowser->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& event) {
        OnStatusTextChange(ToWide(event.GetString()));
        OnDownloadComplete();
    });
    m_pBrowser->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [this](wxWebViewEvent& event) {
        OnTitleChange(ToWide(event.GetString()));
    });
    // Links that ask for a new window open nowhere.
    m_pBrowser->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
}

void SimpleBrowser::Navigate(const std::wstring& urlOrPath)
{
    if (!m_pBrowser) return;
    std::wstring url = LoadUrl(ToUrl(urlOrPath));
    m_pendingUrls.push_back(url);
    if (m_pendingUrls.size() > kMaxPendingUrls) m_pendingUrls.pop_front();
    m_pBrowser->LoadURL(wxString(url));
}

void SimpleBrowser::Clear()
{
    if (!m_pBrowser) return;
    bool hadDocument = GetDocument() != nullptr;
    Navigate(L"about:blank");
    if (!hadDocument) WaitForDocument();
}

void SimpleBrowser::Refresh()
{
    if (m_pBrowser) m_pBrowser->Reload();
}

wxWebView* SimpleBrowser::GetDocument() const
{
    if (!m_pBrowser || m_pBrowser->GetCurrentURL().empty()) return nullptr;
    return m_pBrowser;
}

void SimpleBrowser::WaitForDocument()
{
    WaitUntil([](wxWebView* view) { return !view->IsBusy(); }, kDocumentWaitMs);
}

bool SimpleBrowser::WaitUntil(bool (*ready)(wxWebView*), int limitMs)
{
    // The view works on this thread's event loop, so the wait lets it run, but never hands
    // user input to anyone while it waits. Bounded, so a view that never settles cannot hold
    // the user interface.
    // Before the program's main loop runs there is no active loop; a loop of our own then
    // does the same work.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> ownLoop;
    if (!loop && wxTheApp && wxTheApp->GetTraits()) {
        ownLoop.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = ownLoop.get();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (m_pBrowser && !ready(m_pBrowser)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (loop) loop->YieldFor(wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_pBrowser != nullptr;
}

void SimpleBrowser::OnSize(wxSizeEvent& event)
{
    event.Skip();
    if (m_pBrowser && m_wndHost) {
        wxSize size = m_wndHost->GetClientSize();
        m_pBrowser->SetSize(0, 0, size.GetWidth(), size.GetHeight());
    }
}

void SimpleBrowser::PostNcDestroy()
{
    m_pBrowser = nullptr;
    m_wndHost = nullptr;
}

std::wstring SimpleBrowser::ToUrl(const std::wstring& urlOrPath)
{
    if (urlOrPath.empty() || urlOrPath[0] != L'/') return urlOrPath;
    static const char kHex[] = "0123456789ABCDEF";
    std::string bytes = WideToFsPath(urlOrPath);
    std::wstring url = L"file://";
    for (unsigned char c : bytes) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += static_cast<wchar_t>(c);
        } else {
            url += L'%';
            url += static_cast<wchar_t>(kHex[c >> 4]);
            url += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return url;
}

bool SimpleBrowser::IsLocalUrl(const std::wstring& url)
{
    std::wstring lower = LowerPrefix(url, 8);
    return StartsWith(lower, L"file:") || StartsWith(lower, L"about:") ||
           StartsWith(lower, PageSchemePrefix().c_str());
}

bool SimpleBrowser::MayNavigate(const std::wstring& url, const std::wstring& asked)
{
    std::wstring scheme = LowerPrefix(url, 8);
    if (StartsWith(scheme, L"about:")) return true;
    if (!StartsWith(scheme, L"file:") && !StartsWith(scheme, PageSchemePrefix().c_str()))
        return false;
    return CanonicalLocalUrl(url) == CanonicalLocalUrl(asked);
}

std::wstring SimpleBrowser::LoadUrl(const std::wstring& url)
{
    if (LowerPrefix(url, 5) != L"file:") return url;
    const std::wstring path = LowerPrefix(url, url.find_first_of(L"?#"));
    auto endsWith = [&](const wchar_t* end) {
        const std::size_t n = std::wcslen(end);
        return path.size() >= n && path.compare(path.size() - n, n, end) == 0;
    };
    if (!endsWith(L".html") && !endsWith(L".htm")) return url;
    return PageSchemePrefix() + url.substr(5);
}

std::wstring SimpleBrowser::ShownUrl(const std::wstring& url)
{
    const std::wstring& prefix = PageSchemePrefix();
    if (LowerPrefix(url, prefix.size()) != prefix) return url;
    return L"file:" + url.substr(prefix.size());
}

std::wstring SimpleBrowser::GetCurrentUrl() const
{
    return m_pBrowser ? ShownUrl(ToWide(m_pBrowser->GetCurrentURL())) : std::wstring();
}

BrowserNotification SimpleBrowser::MakeNotification(int code) const
{
    return BrowserNotification(EVT_BROWSER_NOTIFICATION, m_wndHost,
                               m_wndHost ? m_wndHost->GetId() : 0, code);
}

long SimpleBrowser::SendToParent(BrowserNotification& note)
{
    wxWindow* parent = m_wndHost ? m_wndHost->GetParent() : nullptr;
    if (!parent) return 0;
    parent->GetEventHandler()->ProcessEvent(note);
    return note.GetResult();
}

bool SimpleBrowser::OnBeforeNavigate2(const std::wstring& url, const std::wstring& frame,
                                      const std::vector<unsigned char>& postData,
                                      const std::wstring& headers)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kBeforeNavigate2);
    note.m_url = url;
    note.m_frame = frame;
    note.m_postData = postData;
    note.m_headers = headers;
    return SendToParent(note) != 0;
}

void SimpleBrowser::OnDocumentComplete(const std::wstring& url)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kDocumentComplete);
    note.m_url = url;
    SendToParent(note);
}

void SimpleBrowser::OnDownloadBegin()
{
    BrowserNotification note = MakeNotification(BrowserNotification::kDownloadBegin);
    SendToParent(note);
}

void SimpleBrowser::OnProgressChange(int progress, int progressMax)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kProgressChange);
    note.m_progress = progress;
    note.m_progressMax = progressMax;
    SendToParent(note);
}

void SimpleBrowser::OnDownloadComplete()
{
    BrowserNotification note = MakeNotification(BrowserNotification::kDownloadComplete);
    SendToParent(note);
}

void SimpleBrowser::OnNavigateComplete2(const std::wstring& url)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kNavigateComplete2);
    note.m_url = url;
    SendToParent(note);
}

void SimpleBrowser::OnStatusTextChange(const std::wstring& text)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kStatusTextChange);
    note.m_text = text;
    SendToParent(note);
}

void SimpleBrowser::OnTitleChange(const std::wstring& title)
{
    BrowserNotification note = MakeNotification(BrowserNotification::kTitleChange);
    note.m_text = title;
    SendToParent(note);
}
