// How soon the wizard shows a recovered preview, as the user sees it on screen. Needs an X
// display: run it through preview_bench.sh, which starts an X server of its own.
//
//   preview_bench road DOCUMENT.odt [RUNS]
//       Next on the recovery-mode page (Standard) to: the preview's navigation asked for,
//       the preview's text on screen, the page loaded, and the run "completed".
//   preview_bench page PAGE.html... [RUNS]
//       The browser host alone, the size it has on the preview page: Navigate to the text on
//       screen and to the page loaded, for each page in turn (the runs of several pages are
//       interleaved, so a busy machine weighs on all of them alike).
//
// "Text on screen" is read off the screen itself: the view's window is read back every few
// milliseconds, and the time is that of the first picture whose upper half equals the upper
// half of what the view finally shows (the scrollbar strip at the right left out: it changes
// while the rest of a long page is laid out). The settled picture is the one 400 ms after the
// load finished. Prints every run and the median of each figure.
#include "core/FsPath.h"
#include "core/ProcessAllocator.h"
#include "core/RunState.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/WizardPage.h"
#include "wizard/browser/SimpleBrowser.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

constexpr int kScrollbarStrip = 24;   // pixels at the right edge left out of the comparison
constexpr int kGrabEveryMs = 4;
constexpr int kSettleMs = 400;

// One reading of the view's window.
struct Sample {
    double ms;
    std::uint64_t hash;
    int dark;   // pixels dark enough to be text
};

bool ReadView(wxWebView* view, std::uint64_t& hash, int& dark)
{
    GtkWidget* widget = view ? static_cast<GtkWidget*>(view->GetNativeBackend()) : nullptr;
    if (!widget || !gtk_widget_get_realized(widget)) return false;
    GdkWindow* window = gtk_widget_get_window(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = gtk_widget_get_has_window(widget) ? 0 : a.x;
    int y = gtk_widget_get_has_window(widget) ? 0 : a.y;
    int width = a.width - kScrollbarStrip;
    if (!window || width <= 0 || a.height <= 0) return false;
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, x, y, width, a.height);
    if (!pixels) return false;
    const int rowstride = gdk_pixbuf_get_rowstride(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    hash = 1469598103934665603ull;
    dark = 0;
    // The upper half only: a long page's first picture may show a passing horizontal scrollbar
    // and a half-drawn last line at the bottom.
    for (int row = 0; row < gdk_pixbuf_get_height(pixels) / 2; ++row) {
        const guchar* p = data + static_cast<std::size_t>(row) * rowstride;
        for (int col = 0; col < gdk_pixbuf_get_width(pixels); ++col, p += channels) {
            hash = (hash ^ (p[0] | (p[1] << 8) | (p[2] << 16))) * 1099511628211ull;
            if (p[0] + p[1] + p[2] < 300) ++dark;
        }
    }
    g_object_unref(pixels);
    return true;
}

// Runs the main loop, reading the view every few milliseconds, until done() holds and the
// view has settled, or the limit passes. Returns the readings.
std::vector<Sample> Watch(Clock::time_point start, const std::function<wxWebView*()>& view,
                          const std::function<bool()>& done, int limitMs = 60000)
{
    std::vector<Sample> samples;
    guint tick = g_timeout_add(kGrabEveryMs / 2, [](gpointer) -> gboolean { return TRUE; }, nullptr);
    Clock::time_point lastGrab{};
    Clock::time_point doneAt{};
    bool isDone = false;
    while (Ms(start, Clock::now()) < limitMs) {
        g_main_context_iteration(nullptr, TRUE);
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        const Clock::time_point now = Clock::now();
        if (Ms(lastGrab, now) >= kGrabEveryMs) {
            lastGrab = now;
            Sample s{Ms(start, now), 0, 0};
            if (ReadView(view(), s.hash, s.dark)) samples.push_back(s);
        }
        if (!isDone && done()) {
            isDone = true;
            doneAt = now;
        }
        if (isDone && Ms(doneAt, now) >= kSettleMs) break;
    }
    g_source_remove(tick);
    return samples;
}

// The first reading that shows what the view finally shows (and holds text); -1 when none.
double FirstFinalPicture(const std::vector<Sample>& samples, double notBefore)
{
    if (samples.empty() || samples.back().dark == 0) return -1;
    for (const Sample& s : samples)
        if (s.ms >= notBefore && s.hash == samples.back().hash) return s.ms;
    return -1;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

double Median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Join(const std::vector<double>& values)
{
    std::string out;
    char buffer[32];
    for (double v : values) {
        std::snprintf(buffer, sizeof buffer, "%s%.0f", out.empty() ? "" : " ", v);
        out += buffer;
    }
    return out;
}

int Road(const std::string& document, int runs)
{
    AppState& app = TheAppState();
    app.m_nSelectionKind = 1;
    app.m_strSourceFile = FsPathToWide(document);
    std::vector<double> asked, visible, loaded, completed;
    for (int run = 0; run < runs; ++run) {
        auto* parent = new WizardPage(nullptr, wxSize(520, 300), 0);
        if (!parent->CreatePage()) return 2;
        auto* mode = new COmbrevantRecoveryModeDlg(parent);
        if (!mode->CreatePage()) return 2;
        mode->Show();
        mode->StandardRadio()->SetValue(true);
        Watch(Clock::now(), [] { return nullptr; }, [] { return true; }, 300);

        const Clock::time_point start = Clock::now();
        mode->OnBnClickedNext();
        const double nextMs = Ms(start, Clock::now());
        COmbrevantFilePreviewDlg* page = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* p = dynamic_cast<COmbrevantFilePreviewDlg*>(w)) page = p;
        if (!page) return 2;
        double askedMs = -1, loadedMs = -1, completedMs = -1;
        page->Bind(EVT_BROWSER_NOTIFICATION, [&](BrowserNotification& note) {
            note.Skip();
            if (!EndsWith(note.m_url, L"/output.html")) return;
            if (note.m_code == BrowserNotification::kBeforeNavigate2 && askedMs < 0)
                askedMs = Ms(start, Clock::now());
            if (note.m_code == BrowserNotification::kDocumentComplete && loadedMs < 0)
                loadedMs = Ms(start, Clock::now());
        });
        const std::vector<Sample> samples = Watch(
            start, [page] { return page->Browser().GetWebView(); },
            [&] {
                if (completedMs < 0 && !page->IsWorkerActive() &&
                    page->StatusLine()->GetLabel() == "Repairing process completed successfully.")
                    completedMs = Ms(start, Clock::now());
                return completedMs >= 0 && loadedMs >= 0;
            });
        const double visibleMs = FirstFinalPicture(samples, askedMs);
        std::printf("run %d: Next returned %.0f ms, asked %.0f ms, text on screen %.0f ms, loaded %.0f ms, completed %.0f ms\n",
                    run, nextMs, askedMs, visibleMs, loadedMs, completedMs);
        std::fflush(stdout);
        asked.push_back(askedMs);
        visible.push_back(visibleMs);
        loaded.push_back(loadedMs);
        completed.push_back(completedMs);
        parent->Destroy();
        Watch(Clock::now(), [] { return nullptr; }, [] { return true; }, 200);
    }
    std::printf("%s (%ju bytes), Next to: preview asked %.0f ms [%s]; text on screen %.0f ms [%s]; "
                "loaded %.0f ms [%s]; completed %.0f ms [%s] (medians of %d)\n",
                fs::path(document).filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(document)), Median(asked),
                Join(asked).c_str(), Median(visible), Join(visible).c_str(), Median(loaded),
                Join(loaded).c_str(), Median(completed), Join(completed).c_str(), runs);
    return 0;
}

int Pages(const std::vector<std::string>& pages, int runs)
{
    // The browser's place and size on the preview page.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "preview_bench");
    frame->SetClientSize(frame->ConvertDialogToPixels(wxSize(520, 300)));
    const wxRect rect(frame->ConvertDialogToPixels(wxPoint(7, 60)),
                      frame->ConvertDialogToPixels(wxSize(334, 200)));
    SimpleBrowser browser;
    if (!browser.Create(wxBORDER_SIMPLE, rect, frame, 101)) return 2;
    frame->Show();
    std::wstring lastLoaded;
    frame->Bind(EVT_BROWSER_NOTIFICATION, [&](BrowserNotification& note) {
        if (note.m_code == BrowserNotification::kDocumentComplete) lastLoaded = note.m_url;
    });
    wxWebView* view = browser.GetWebView();
    std::printf("view %dx%d pixels\n", rect.width, rect.height);
    std::vector<std::vector<double>> visible(pages.size()), loaded(pages.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            lastLoaded.clear();
            browser.Navigate(L"about:blank");
            Watch(Clock::now(), [&] { return view; },
                  [&] { return lastLoaded == L"about:blank" && !view->IsBusy(); }, 10000);
            const std::wstring url = SimpleBrowser::ToUrl(FsPathToWide(fs::absolute(pages[i])));
            lastLoaded.clear();
            double loadedMs = -1;
            const Clock::time_point start = Clock::now();
            browser.Navigate(url);
            const std::vector<Sample> samples = Watch(start, [&] { return view; }, [&] {
                if (loadedMs < 0 && lastLoaded == url) loadedMs = Ms(start, Clock::now());
                return loadedMs >= 0;
            });
            visible[i].push_back(FirstFinalPicture(samples, 0));
            loaded[i].push_back(loadedMs);
            std::printf("run %d %s: text on screen %.0f ms, loaded %.0f ms\n", run,
                        fs::path(pages[i]).filename().c_str(), visible[i].back(), loadedMs);
            std::fflush(stdout);
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i)
        std::printf("%s (%ju bytes), Navigate to: text on screen %.0f ms [%s]; loaded %.0f ms [%s] "
                    "(medians of %d)\n",
                    fs::path(pages[i]).filename().c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(pages[i])), Median(visible[i]),
                    Join(visible[i]).c_str(), Median(loaded[i]), Join(loaded[i]).c_str(), runs);
    frame->Destroy();
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: preview_bench road DOCUMENT.odt [RUNS]\n"
                         "       preview_bench page PAGE.html... [RUNS]\n");
    return 2;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    if (argc < 3) return Usage();
    const std::string what = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    int runs = 7;
    if (args.size() > 1 && std::all_of(args.back().begin(), args.back().end(), ::isdigit)) {
        runs = std::max(1, std::atoi(args.back().c_str()));
        args.pop_back();
    }
    if ((what != "road" && what != "page") || (what == "road" && args.size() != 1)) return Usage();
    for (const std::string& file : args)
        if (!fs::is_regular_file(file)) {
            std::fprintf(stderr, "%s: no such file\n", file.c_str());
            return 2;
        }
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const int rc = what == "road" ? Road(args[0], runs) : Pages(args, runs);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
