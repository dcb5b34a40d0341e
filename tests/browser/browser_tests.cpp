// The browser host in a real X server: local pages show as UTF-8 text, no script in a page runs,
// nothing reaches the network, the parent hears the notifications, and the right button and
// typed keys never reach the page.
#include "wizard/browser/SimpleBrowser.h"
#include "wizard/browser/WebKitTweaks.h"

#include "tests/support/ConnectionCounter.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include "resources/Embedded.h"

#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A shown frame that records every notification of its browser host and can cancel
// navigations.
class HostFrame : public wxFrame {
public:
    HostFrame() : wxFrame(nullptr, wxID_ANY, "browser test", wxPoint(0, 0), wxSize(700, 500))
    {
        Bind(EVT_BROWSER_NOTIFICATION, [this](BrowserNotification& note) {
            codes.push_back(note.m_code);
            if (note.m_code == BrowserNotification::kBeforeNavigate2) {
                navigations.push_back(note.m_url);
                if (cancelNavigations) note.SetResult(1);
            }
            if (note.m_code == BrowserNotification::kDocumentComplete) completed.push_back(note.m_url);
            if (note.m_code == BrowserNotification::kTitleChange) titles.push_back(note.m_text);
            EXPECT_EQ(note.m_idFrom, 101);
        });
        Show();
    }
    std::vector<int> codes;
    std::vector<std::wstring> navigations;
    std::vector<std::wstring> completed;
    std::vector<std::wstring> titles;
    bool cancelNavigations = false;
};

class BrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("qd_browser_" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        m_frame = new HostFrame();
        ASSERT_EQ(m_browser.Create(wxBORDER_SIMPLE, wxRect(8, 8, 600, 400), m_frame, 101), 1);
    }
    void TearDown() override
    {
        m_frame->Destroy();
        PumpFor(50);
        fs::remove_all(m_dir);
    }

    std::wstring Write(const std::string& name, const std::string& bytes)
    {
        fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.wstring();
    }

    // Navigates and waits until the page reported DocumentComplete.
    // The view's first load of about:blank may report late, so only the page's own address
    // counts (each test page has a name of its own).
    bool Show(const std::wstring& path)
    {
        const std::wstring url = SimpleBrowser::ToUrl(path);
        m_browser.Navigate(path);
        return PumpUntil([&] {
            const auto& done = m_frame->completed;
            return std::find(done.begin(), done.end(), url) != done.end() &&
                   !m_browser.GetWebView()->IsBusy();
        });
    }

    std::string RawText() { return m_browser.GetWebView()->GetPageText().utf8_string(); }

    // The shown page's text. Right after a load WebKit may still answer with nothing for a
    // moment, so this waits (a while at most) for some text to appear.
    std::string Text()
    {
        std::string text;
        PumpUntil([&] {
            text = RawText();
            return !text.empty();
        }, 5000);
        return text;
    }

    std::string Script(const std::string& js)
    {
        wxLogNull quiet;
        wxString out;
        m_browser.GetWebView()->RunScript(js, &out);
        return out.utf8_string();
    }

    fs::path m_dir;
    HostFrame* m_frame = nullptr;
    SimpleBrowser m_browser;
};

// Watches a folder and tells whether any file in it was opened (by any process: WebKit reads
// local files in helper processes of its own).
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Valid() const { return m_fd >= 0; }
    // The names of the files opened since the last call.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                names.emplace_back(event->len ? event->name : "");
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

// Delivers one key press and release to the window's GTK toplevel, as the X server would to a
// focused window (Xvfb has no window manager to give our window the keyboard).
void TypeKey(wxWebView* view, guint keyval, guint state = 0)
{
    GtkWidget* page = GTK_WIDGET(view->GetNativeBackend());
    GdkWindow* toplevel = gtk_widget_get_window(wxGetTopLevelParent(view)->GetHandle());
    ASSERT_NE(toplevel, nullptr);
    // The page's own widget takes the keys, as after a click into the page.
    gtk_widget_grab_focus(page);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(toplevel));
        event->key.send_event = TRUE;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = 53;   // 'x' on the usual X keyboard map
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);   // also drops the window reference
        PumpFor(50);
    }
}

} // namespace

TEST(SimpleBrowserAlone, DoesNothingWithoutWindow)
{
    SimpleBrowser browser;
    browser.Navigate(L"/tmp/none.html");
    browser.Clear();
    browser.Refresh();
    EXPECT_EQ(browser.GetDocument(), nullptr);
    EXPECT_EQ(browser.Create(0, wxRect(0, 0, 10, 10), nullptr, 1), 0);
    browser.Navigate(L"/tmp/none.html");
    EXPECT_EQ(browser.GetWebView(), nullptr);
}

TEST(SimpleBrowserAlone, UrlsAndFilters)
{
    EXPECT_EQ(SimpleBrowser::ToUrl(L"/tmp/a b/r\u00e9port.odt/output.html"),
              L"file:///tmp/a%20b/r%C3%A9port.odt/output.html");
    EXPECT_EQ(SimpleBrowser::ToUrl(L"/x/\xDC80#?.htm"), L"file:///x/%80%23%3F.htm");
    EXPECT_EQ(SimpleBrowser::ToUrl(L"about:blank"), L"about:blank");

    struct { const wchar_t* url; bool local; } urls[] = {
        {L"file:///tmp/x.html", true}, {L"FILE:///tmp/x.html", true}, {L"about:blank", true},
        {L"http://127.0.0.1/", false}, {L"https://example.org/", false},
        {L"ftp://h/", false}, {L"data:text/html,x", false}, {L"javascript:1", false},
        {L"", false},
    };
    for (const auto& u : urls) EXPECT_EQ(SimpleBrowser::IsLocalUrl(u.url), u.local) << u.url;

    // Only the asked page itself (and about: pages) may load.
    const wchar_t* asked = L"file:///tmp/a%20b/r%C3%A9port.odt/output.html";
    struct { const wchar_t* url; const wchar_t* asked; bool may; } navigations[] = {
        {L"file:///tmp/a%20b/r%C3%A9port.odt/output.html", asked, true},
        {L"FILE:///tmp/a%20b/r%c3%a9port.odt/output.html#p2", asked, true},
        {L"file:///tmp/a%20b/r%C3%A9port.odt/%6Futput.html", asked, true},
        {L"about:blank", asked, true},
        {L"about:srcdoc", L"", true},
        {L"file:///tmp/a%20b/r%C3%A9port.odt/other.html", asked, false},
        {L"file:///tmp/a%20b/r%C3%A9port.odt/output.html?x", asked, false},
        {L"file:///tmp/a%20b/r%C3%A9port.odt%2Foutput.html", asked, false},
        {L"file:///etc/passwd", asked, false},
        {L"file:///etc/passwd", L"about:blank", false},
        {L"file:///tmp/x.html", L"", false},
        {L"http://127.0.0.1/", L"http://127.0.0.1/", false},
        {L"data:text/html,x", L"data:text/html,x", false},
    };
    for (const auto& n : navigations)
        EXPECT_EQ(SimpleBrowser::MayNavigate(n.url, n.asked), n.may) << n.url << " / " << n.asked;

    // HTML pages load under the host's page scheme, and are reported by their file: URL.
    struct { const wchar_t* url; const wchar_t* load; } loads[] = {
        {L"file:///tmp/a%20b/output.html", L"qd-page:///tmp/a%20b/output.html"},
        {L"FILE:///tmp/x.HTM#top", L"qd-page:///tmp/x.HTM#top"},
        {L"file:///tmp/temp.mht", L"file:///tmp/temp.mht"},
        {L"file:///tmp/x.html.txt", L"file:///tmp/x.html.txt"},
        {L"about:blank", L"about:blank"},
        {L"http://127.0.0.1/x.html", L"http://127.0.0.1/x.html"},
    };
    for (const auto& l : loads) {
        EXPECT_EQ(SimpleBrowser::LoadUrl(l.url), l.load) << l.url;
        EXPECT_TRUE(SimpleBrowser::IsLocalUrl(SimpleBrowser::LoadUrl(l.url)) == SimpleBrowser::IsLocalUrl(l.url))
            << l.url;
    }
    EXPECT_EQ(SimpleBrowser::ShownUrl(L"qd-page:///tmp/a%20b/output.html"), L"file:///tmp/a%20b/output.html");
    EXPECT_EQ(SimpleBrowser::ShownUrl(L"file:///tmp/temp.mht"), L"file:///tmp/temp.mht");
    const wchar_t* askedPage = L"qd-page:///tmp/r%C3%A9port.odt/output.html";
    EXPECT_TRUE(SimpleBrowser::MayNavigate(L"QD-PAGE:///tmp/r%c3%a9port.odt/output.html#p", askedPage));
    EXPECT_FALSE(SimpleBrowser::MayNavigate(L"qd-page:///tmp/r%C3%A9port.odt/other.html", askedPage));
    EXPECT_FALSE(SimpleBrowser::MayNavigate(L"qd-page:///etc/passwd", L"about:blank"));

    using webkit_tweaks::KeyAction;
    struct { unsigned state; unsigned keyval; KeyAction action; } keys[] = {
        {0, 'a', KeyAction::ActAsTab},
        {GDK_SHIFT_MASK, 'A', KeyAction::ActAsTab},
        {GDK_CONTROL_MASK, 'c', KeyAction::ActAsTab},
        {0, GDK_KEY_Return, KeyAction::ActAsTab},
        {GDK_MOD1_MASK, 'f', KeyAction::PassUnchanged},   // Alt
        {GDK_MOD1_MASK | GDK_CONTROL_MASK, GDK_KEY_Delete, KeyAction::PassUnchanged},
    };
    for (const auto& k : keys) EXPECT_EQ(webkit_tweaks::FilterKey(k.state, k.keyval), k.action);
    EXPECT_TRUE(webkit_tweaks::SwallowButton(GDK_BUTTON_SECONDARY));
    EXPECT_FALSE(webkit_tweaks::SwallowButton(GDK_BUTTON_PRIMARY));
    EXPECT_FALSE(webkit_tweaks::SwallowButton(GDK_BUTTON_MIDDLE));
}

TEST_F(BrowserTest, ShowsLocalPageAsUtf8AndNotifiesParent)
{
    std::wstring page = Write("plain page.html",
                              "<Html><body><p>Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln</p></body> </html>");
    ASSERT_TRUE(Show(page));
    EXPECT_NE(Text().find("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"), std::string::npos) << Text();
    ASSERT_FALSE(m_frame->navigations.empty());
    EXPECT_EQ(m_frame->navigations.back(), SimpleBrowser::ToUrl(page));
    EXPECT_EQ(m_frame->completed.back(), SimpleBrowser::ToUrl(page));
    // Every code but the status text (there was no error) reached the parent.
    for (int code : {0, 1, 2, 3, 4, 5})
        EXPECT_NE(std::find(m_frame->codes.begin(), m_frame->codes.end(), code), m_frame->codes.end())
            << code;
    EXPECT_NE(m_browser.GetDocument(), nullptr);
}

TEST_F(BrowserTest, ParentCanCancelNavigation)
{
    ASSERT_TRUE(Show(Write("first.html", "<title>first</title><p>first</p>")));
    m_frame->cancelNavigations = true;
    m_browser.Navigate(Write("second.html", "<title>second</title><p>second</p>"));
    PumpFor(500);
    // The title and address tell which page stands; they are read from the view itself, not
    // through the page-text channel, which can answer empty right after a refused load.
    EXPECT_EQ(m_browser.GetWebView()->GetCurrentTitle(), wxS("first"));
    EXPECT_TRUE(m_browser.GetWebView()->GetCurrentURL().EndsWith(wxS("first.html")))
        << m_browser.GetWebView()->GetCurrentURL();
}

TEST_F(BrowserTest, RunsNoScriptAndMakesNoNetworkRequest)
{
    ConnectionCounter counter;
    std::string remote = "http://127.0.0.1:" + std::to_string(counter.Port());
    std::string page =
        "<html><head><title>clean</title>"
        "<link rel=stylesheet href='" + remote + "/s.css'>"
        "<script>document.title='SCRIPTED';</script></head><body>"
        "<p id=t>untouched</p>"
        "<img src='" + remote + "/a.png' onerror=\"document.getElementById('t').textContent='ERR'\">"
        "<img src='http://localhost:" + std::to_string(counter.Port()) + "/b.png'>"
        "<iframe src='" + remote + "/frame.html'></iframe>"
        "<svg><script>document.title='SVG'</script></svg>"
        "<script src='" + remote + "/x.js'></script>"
        "</body></html>";
    ASSERT_TRUE(Show(Write("remote.html", page)));
    PumpFor(1000);
    EXPECT_EQ(m_browser.GetWebView()->GetCurrentTitle(), "clean");
    EXPECT_NE(Text().find("untouched"), std::string::npos);
    EXPECT_EQ(Text().find("ERR"), std::string::npos);

    // A navigation of the view itself to the network is cancelled.
    m_browser.Navigate(std::wstring(remote.begin(), remote.end()) + L"/page.html");
    PumpFor(1000);
    EXPECT_EQ(counter.Count(), 0);
    EXPECT_NE(Text().find("untouched"), std::string::npos);
}

TEST_F(BrowserTest, ClearEmptiesPageAndHostResizesView)
{
    ASSERT_TRUE(Show(Write("c.html", "<p>something</p>")));
    m_browser.Clear();
    PumpUntil([&] { return RawText().find("something") == std::string::npos; }, 3000);
    EXPECT_EQ(RawText().find("something"), std::string::npos);

    m_browser.GetHostWindow()->SetSize(wxSize(320, 240));
    PumpFor(100);
    EXPECT_EQ(m_browser.GetWebView()->GetSize(), m_browser.GetHostWindow()->GetClientSize());
    EXPECT_EQ(m_browser.GetWebView()->GetPosition(), wxPoint(0, 0));
}

TEST_F(BrowserTest, DestroyedHostDropsView)
{
    m_browser.GetHostWindow()->Destroy();
    EXPECT_EQ(m_browser.GetWebView(), nullptr);
    EXPECT_EQ(m_browser.GetHostWindow(), nullptr);
    m_browser.Navigate(L"/tmp/x.html");   // nothing happens, nothing breaks
    m_browser.Clear();
}

TEST_F(BrowserTest, RightButtonAndKeysNeverReachThePage)
{
    ASSERT_TRUE(Show(Write("input.html", "<body style='margin:0'><input id=a autofocus style='width:200px;height:30px'><input id=b><input id=c></body>")));
    wxWebView* view = m_browser.GetWebView();
    // The host's own script watches the buttons the page sees. Under load the page may still
    // be settling when it first runs, so it is put in place again until it holds.
    auto watch = [&] {
        if (Script("typeof window.seen") == "object") return;
        Script("window.seen=[];"
               "document.addEventListener('mousedown',function(e){window.seen.push(e.button)});"
               "document.addEventListener('contextmenu',function(e){window.seen.push('menu')});"
               "document.getElementById('a').focus();");
    };
    watch();
    wxUIActionSimulator sim;
    // Where the page's middle is now (the frame may still be placed when the test starts).
    auto centre = [&] { return view->ClientToScreen(wxPoint(300, 300)); };
    auto seen = [&] { return Script("window.seen.join(',')"); };
    // Left clicks until the page sees one, so the pointer surely reaches the page...
    sim.MouseMove(centre());
    ASSERT_TRUE(PumpUntil([&] {
        watch();
        if (!seen().empty()) return true;
        m_frame->Raise();
        sim.MouseMove(centre());
        sim.MouseClick(wxMOUSE_BTN_LEFT);
        PumpFor(100);
        return !seen().empty();
    }, 30000));
    const std::string before = seen();
    // ...then the right button, and one more left click that arrives after it.
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    PumpFor(50);
    sim.MouseDblClick(wxMOUSE_BTN_RIGHT);
    PumpFor(50);
    sim.MouseClick(wxMOUSE_BTN_LEFT);
    PumpUntil([&] { return seen() != before; }, 8000);
    EXPECT_EQ(seen(), before + ",0");

    Script("document.getElementById('a').focus();"
           "window.keys=[];"
           "document.addEventListener('keydown',function(e){window.keys.push(e.key)},true);");
    ASSERT_EQ(Script("document.activeElement.id"), "a");
    TypeKey(view, 'x');
    PumpUntil([&] { return !Script("window.keys.join(',')").empty(); }, 8000);
    // The typed letter became Tab: nothing was written and the focus moved on by one.
    EXPECT_EQ(Script("window.keys.join(',')"), "Tab");
    EXPECT_EQ(Script("document.getElementById('a').value + document.getElementById('b').value"), "");
    EXPECT_EQ(Script("document.activeElement.id"), "b");

    // With Alt held the key passes unchanged.
    TypeKey(view, 'x', GDK_MOD1_MASK);
    PumpUntil([&] { return Script("window.keys.join(',')") != "Tab"; }, 8000);
    EXPECT_EQ(Script("window.keys.join(',')"), "Tab,x");
}

// Pages that try to show other local files: the preview must stay the page it was asked to
// show, and none of the other files is even opened.
TEST_F(BrowserTest, ShowsOnlyTheAskedPageNeverOtherLocalFiles)
{
    const fs::path others = m_dir / "others";
    fs::create_directories(others);
    std::ofstream(others / "secret.html") << "<title>SECRET</title><p>SECRET PAGE</p>";
    std::ofstream(others / "secret.txt") << "SECRET TEXT\n";
    std::ofstream(others / "secret.css") << "p { color: rgb(1, 2, 3) }";
    std::ofstream(others / "secret.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'/>";
    const std::string dir = "file://" + others.string() + "/";
    const std::string pageDir = "qd-page://" + others.string() + "/";
    // The picture beside the page counts too: only the page itself is loaded.
    std::ofstream(m_dir / "beside.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'/>";

    struct Case {
        const char* name;
        std::string body;
        int settleMs = 400;
    } cases[] = {
        {"refresh now", "<meta http-equiv=refresh content='0;url=" + dir + "secret.html'>"},
        {"refresh later", "<meta http-equiv=refresh content='1;url=" + dir + "secret.txt'>", 1600},
        {"refresh relative", "<meta http-equiv=refresh content='0;url=others/secret.html'>"},
        {"iframe", "<iframe src='" + dir + "secret.html'></iframe>"},
        {"iframe text", "<iframe src='" + dir + "secret.txt'></iframe>"},
        {"frameset", "<frameset><frame src='" + dir + "secret.html'></frameset>"},
        {"object", "<object data='" + dir + "secret.txt' type='text/plain'></object>"},
        {"embed", "<embed src='" + dir + "secret.html' type='text/html'>"},
        {"picture", "<img src='" + dir + "secret.svg'>"},
        {"picture beside", "<img src='beside.svg'>"},
        {"style sheet", "<link rel=stylesheet href='" + dir + "secret.css'>"},
        {"style import", "<style>@import url('" + dir + "secret.css');</style>"},
        {"media", "<video src='" + dir + "secret.txt' autoplay></video>"},
        // The same through the host's page scheme, which serves the shown page alone.
        {"page scheme frame", "<iframe src='" + pageDir + "secret.html'></iframe>"},
        {"page scheme refresh", "<meta http-equiv=refresh content='0;url=" + pageDir + "secret.html'>"},
        {"page scheme picture", "<img src='" + pageDir + "secret.svg'>"},
        {"page scheme style sheet", "<link rel=stylesheet href='" + pageDir + "secret.css'>"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWatch watch(others);
        OpenWatch watchBeside(m_dir);
        ASSERT_TRUE(watch.Valid() && watchBeside.Valid());
        const std::string file = "page" + std::to_string(index++) + ".html";
        const std::wstring page =
            Write(file, "<html><head><title>asked</title>" + c.body + "</head><body><p>ASKED</p>"
                        "</body></html>");
        watchBeside.Opened();   // the test's own write
        ASSERT_TRUE(Show(page));
        PumpFor(c.settleMs);
        EXPECT_EQ(m_browser.GetCurrentUrl(), SimpleBrowser::ToUrl(page));
        EXPECT_EQ(m_browser.GetWebView()->GetCurrentTitle(), wxS("asked"));
        EXPECT_EQ(Text().find("SECRET"), std::string::npos) << Text();
        EXPECT_EQ(Script("document.images.length ? document.images[0].naturalWidth : 0"), "0");
        EXPECT_NE(Script("document.querySelector('p') ? getComputedStyle(document.querySelector('p')).color : ''"),
                  "rgb(1, 2, 3)");
        EXPECT_EQ(watch.Opened(), std::vector<std::string>());
        for (const std::string& name : watchBeside.Opened()) EXPECT_EQ(name, file);
    }
}

// Two pages asked for in a row: the engine reports the first after the second was asked for,
// and both count as asked (neither is refused as a foreign file); the second stands.
// Under load the engine may report the page's title a moment after the load itself, so the
// wait covers both.
TEST_F(BrowserTest, PagesAskedInARowAreBothAllowed)
{
    const std::wstring first = Write("row1.html", "<title>one</title><p>one</p>");
    const std::wstring second = Write("row2.html", "<title>two</title><p>two</p>");
    m_browser.Navigate(first);
    m_browser.Navigate(second);
    EXPECT_TRUE(PumpUntil([&] {
        return !m_frame->completed.empty() &&
               m_frame->completed.back() == SimpleBrowser::ToUrl(second) &&
               m_browser.GetWebView()->GetCurrentTitle() == wxS("two");
    }));
    const auto& asked = m_frame->navigations;
    EXPECT_NE(std::find(asked.begin(), asked.end(), SimpleBrowser::ToUrl(first)), asked.end());
    EXPECT_EQ(m_browser.GetCurrentUrl(), SimpleBrowser::ToUrl(second));
    EXPECT_EQ(Script("document.title"), "two");
}

// The program's own wait page, a web archive whose picture is a part of the archive, still
// shows whole: the picture comes from the archive, not from another file.
TEST_F(BrowserTest, WaitPageShowsItsPictureFromTheArchive)
{
    EmbeddedResource wait = FindEmbeddedResource("wait.mht");
    ASSERT_TRUE(wait);
    const std::wstring page =
        Write("temp.mht", std::string(reinterpret_cast<const char*>(wait.data), wait.size));
    m_browser.Navigate(page);
    ASSERT_TRUE(PumpUntil([&] { return Script("document.title") == "Please wait"; }));
    EXPECT_TRUE(PumpUntil([&] {
        return Script("document.images.length ? document.images[0].naturalWidth : 0") == "96";
    }, 5000)) << Script("document.images.length ? document.images[0].naturalWidth : 0");
}

// A long page arrives in parts (the first part alone for a moment, so its top is drawn while
// the rest loads): the stream that serves it ends its first reads at the first part's end and
// gives the file's bytes unchanged, whatever its size.
TEST(PageStream, FirstPartAloneThenTheRestUnchanged)
{
    const fs::path dir = fs::temp_directory_path() / ("qd_stream_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::size_t first = webkit_tweaks::kFirstPartBytes;
    for (std::size_t size : {std::size_t(0), std::size_t(100), first - 1, first, first + 1, 5 * first + 7}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        const fs::path file = dir / "page.html";
        std::ofstream(file, std::ios::binary) << bytes;
        GError* error = nullptr;
        GInputStream* stream = webkit_tweaks::NewPageStream(file.string(), &error);
        ASSERT_NE(stream, nullptr);
        std::string read;
        std::vector<char> buffer(1 << 20);
        gssize n;
        bool firstPartAlone = size <= first;
        while ((n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error)) > 0) {
            read.append(buffer.data(), static_cast<std::size_t>(n));
            if (read.size() == first) firstPartAlone = true;
        }
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(firstPartAlone);
        EXPECT_TRUE(read == bytes);
        g_object_unref(stream);
    }
    GError* error = nullptr;
    EXPECT_EQ(webkit_tweaks::NewPageStream((dir / "none.html").string(), &error), nullptr);
    EXPECT_NE(error, nullptr);
    if (error) g_error_free(error);
    fs::remove_all(dir);
}

// Through the host, a long page's bytes arrive unchanged, also a character split between the
// first part and the rest.
TEST_F(BrowserTest, LongPageArrivesWhole)
{
    std::string page = "<Html><body><p id=first>FIRST</p><p>";
    const std::size_t firstPartEnd = webkit_tweaks::kFirstPartBytes;
    page.append(firstPartEnd - 1 - page.size() - std::strlen("</p><p id=edge>"), 'x');
    page += "</p><p id=edge>";
    // A three-byte character from one byte before the end of the first part.
    page += "\xe2\x82\xac\xe2\x82\xac</p>";
    int paragraphs = 3;
    while (page.size() < 3'000'000) {
        page += "<p><span style=\"font-size:12pt;\">Gr\xc3\xbc\xc3\x9f" "e</span> " +
                std::to_string(paragraphs++) + "</p>";
    }
    page += "<p id=last>LAST</p></body> </html>";
    ++paragraphs;
    ASSERT_EQ(page.compare(firstPartEnd - 1, 3, "\xe2\x82\xac"), 0);

    ASSERT_TRUE(Show(Write("long.html", page)));
    EXPECT_EQ(Script("document.getElementById('edge').textContent"), "\xe2\x82\xac\xe2\x82\xac");
    EXPECT_EQ(Script("String(document.getElementsByTagName('p').length)"), std::to_string(paragraphs));
    EXPECT_EQ(Script("String(document.body.innerText.indexOf('\\ufffd'))"), "-1");
    EXPECT_EQ(Script("document.getElementById('last').textContent"), "LAST");
}
