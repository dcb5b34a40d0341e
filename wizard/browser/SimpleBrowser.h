// The window in which the preview page shows local pages: the wait animation (a web archive),
// the one-line message page and the recovered preview.
//
// A plain object that the page holds as a member; its host window is a child of the page and
// goes away with it (the host then drops its pointers, as after PostNcDestroy). Inside the host
// a wxWebView fills the client area. The view is silent and offline: no script in page content
// runs, nothing is fetched from the network (a navigation to anything but a local file or an
// about: page is cancelled), no local file but the page it was asked to show is loaded (a
// refresh, link or frame to another file is cancelled, and pictures, style sheets and frames
// with file: addresses are blocked), a page that declares no character set reads as UTF-8, the right
// mouse button never reaches the page, and every key typed in it acts as Tab (keys held with
// Alt pass unchanged). Eight events of the view go to the parent as BrowserNotification.
// HTML pages are read through the host's own qd-page: scheme, in parts, so the top of a long
// page shows while the rest loads; the parent hears of them, and GetCurrentUrl names them, by
// their file: URLs.
//
// UI thread only: other threads ask the page to navigate (see the preview page's ShowInBrowser).
#pragma once

#include "wizard/browser/BrowserNotification.h"

#include <wx/gdicmn.h>

#include <deque>
#include <string>
#include <vector>

class wxWebView;
class wxWindow;
class wxSizeEvent;

class SimpleBrowser {
public:
    SimpleBrowser();
    virtual ~SimpleBrowser();
    SimpleBrowser(const SimpleBrowser&) = delete;
    SimpleBrowser& operator=(const SimpleBrowser&) = delete;

    // Creates the host window (wx style flags, rectangle in the parent's client coordinates)
    // and the view inside it, makes the view safe and shows "about:blank". Returns 1, or 0
    // with nothing of it left (also when the view cannot be made safe).
    int Create(long style, const wxRect& rect, wxWindow* parent, int id);

    // Starts loading a URL or a local file path; returns without waiting for the page. From
    // then on that page is the only local file the view loads. Does nothing before Create,
    // after a failed Create or once the host window is gone.
    void Navigate(const std::wstring& urlOrPath);

    // Empties the shown page.
    void Clear();

    // Reloads the shown page.
    void Refresh();

    // The view when it holds a document, else null.
    wxWebView* GetDocument() const;

    wxWindow* GetHostWindow() const { return m_wndHost; }
    wxWebView* GetWebView() const { return m_pBrowser; }

    // A local path as a file: URL (the path's bytes percent-encoded). URLs pass unchanged.
    static std::wstring ToUrl(const std::wstring& urlOrPath);

    // True for the URLs the view may load: file:, about: and the host's own qd-page: ones.
    static bool IsLocalUrl(const std::wstring& url);

    // The URL the view loads for a URL it was asked to show: an HTML file's file: URL becomes
    // its qd-page: URL (the host reads the page in parts, so the top shows while the rest
    // loads); other URLs pass unchanged. ShownUrl turns a qd-page: URL back into its file:
    // URL, the address the parent hears of and the view reports as shown.
    static std::wstring LoadUrl(const std::wstring& url);
    static std::wstring ShownUrl(const std::wstring& url);

    // The view's current address as ShownUrl gives it; empty without a view.
    std::wstring GetCurrentUrl() const;

    // True when a navigation to url may go ahead while asked is a page the host was asked
    // to show: about: pages, and the asked file: or qd-page: page itself (its own anchors
    // included).
    static bool MayNavigate(const std::wstring& url, const std::wstring& asked);

protected:
    // The eight events; each notifies the parent. OnBeforeNavigate2 returns true to cancel.
    virtual bool OnBeforeNavigate2(const std::wstring& url, const std::wstring& frame,
                                   const std::vector<unsigned char>& postData,
                                   const std::wstring& headers);
    virtual void OnDocumentComplete(const std::wstring& url);
    virtual void OnDownloadBegin();
    virtual void OnProgressChange(int progress, int progressMax);
    virtual void OnDownloadComplete();
    virtual void OnNavigateComplete2(const std::wstring& url);
    virtual void OnStatusTextChange(const std::wstring& text);
    virtual void OnTitleChange(const std::wstring& title);

    void OnSize(wxSizeEvent& event);

    // The host window is being destroyed: drop the pointers to it and to the view.
    void PostNcDestroy();

private:
    void BindViewEvents();
    long SendToParent(BrowserNotification& note);
    BrowserNotification MakeNotification(int code) const;
    void WaitForDocument();

    bool WaitUntil(bool (*ready)(wxWebView*), int limitMs);

    wxWindow* m_wndHost = nullptr;    // the host window, child of the page
    wxWebView* m_pBrowser = nullptr;  // the view, child of the host
    std::deque<std::wstring> m_pendingUrls;   // asked pages whose navigation has not started
    std::wstring m_shownUrl;                  // the asked page now loading or shown
};
