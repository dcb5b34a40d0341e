// Several documents at once: how long the add-files page takes to search a large folder tree
// and to add what it found.
//
// Builds a tree of 100,000 files, 5,000 of them documents (".odt" and ".ODT"), in 1,000
// folders two levels deep under a temporary folder, then measures:
//   1. the folder search alone (SearchFolderForFiles), best and median of a few runs;
//   2. the window-free part of adding: duplicate key, listed test and existence test for every
//      match, once with an empty list (all new) and once with all of them listed;
//   3. when an X display is at hand, the whole page: Search files pressed, worker run, every
//      row in the list; then the same search again (all duplicates, notices silenced after the
//      first).
// Usage: addfiles_bench [files] [documents]
#include "wizard/AddFilesPage.h"
#include "wizard/support/FileSearch.h"
#include "wizard/UserPrompts.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Answers the page's prompts without a person: each folder chooser with the next folder given,
// the first notice's "Do not show again" ticked, every other message with OK or No.
class BenchPrompts : public UserPrompts {
public:
    std::deque<wxString> folderAnswers;

    int MessageBox(wxWindow*, const wxString&, long style) override { return Answer(style); }
    int MessageBoxWithCheck(wxWindow*, const wxString&, long style, bool& doNotShowAgain) override
    {
        doNotShowAgain = true;
        return Answer(style);
    }
    bool ChooseFile(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    bool ChooseFiles(wxWindow*, const wxString&, const wxString&, wxArrayString&) override { return false; }
    bool ChooseFolder(wxWindow*, const wxString&, wxString& path) override
    {
        if (folderAnswers.empty()) return false;
        path = folderAnswers.front();
        folderAnswers.pop_front();
        return true;
    }
    bool OpenWithDefaultApplication(const wxString&) override { return false; }
    bool OpenInBrowser(const wxString&) override { return false; }

private:
    static int Answer(long style) { return (style & wxYES_NO) ? wxID_NO : wxID_OK; }
};

// Runs the event loop until done() holds or timeoutMs passes.
void PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void BuildTree(const std::string& root, int files, int documents)
{
    const int folders = 1000;
    const int every = std::max(1, files / std::max(1, documents));
    int made = 0, docs = 0;
    for (int f = 0; f < folders && made < files; ++f) {
        std::string folder = root + "/group" + std::to_string(f / 10) + "/folder" + std::to_string(f);
        fs::create_directories(folder);
        const int inFolder = files / folders + (f < files % folders ? 1 : 0);
        for (int i = 0; i < inFolder; ++i, ++made) {
            std::string name;
            if (made % every == 0 && docs < documents) {
                name = "report" + std::to_string(made) + (docs % 2 ? ".ODT" : ".odt");
                ++docs;
            } else {
                name = "data" + std::to_string(made) + ".txt";
            }
            std::ofstream(folder + "/" + name) << "x";
        }
    }
}

struct Stats {
    double best, median;
};

template <class F>
Stats Repeat(int times, F run)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        auto t0 = Clock::now();
        run();
        ms.push_back(Ms(t0, Clock::now()));
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// What a worker does per candidate before a row is queued.
int AddCandidates(const std::vector<std::wstring>& found, ListedFileIndex& index)
{
    int added = 0;
    for (const std::wstring& path : found) {
        std::string key = CanonicalPathKey(path);
        if (index.Contains(key)) continue;
        std::string bytes(path.begin(), path.end());
        if (access(bytes.c_str(), F_OK) != 0) continue;
        index.Add(key);
        ++added;
    }
    return added;
}

void BenchPage(const std::string& root, std::size_t expected, int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::printf("page: skipped (no X display; run under xvfb-run for this figure)\n");
        return;
    }
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::printf("page: skipped (wx could not start)\n");
        return;
    }
    {
        auto owned = std::make_unique<BenchPrompts>();
        BenchPrompts* prompts = owned.get();
        auto previous = SetPrompts(std::move(owned));
        auto* page = new COmbrevantAddMultipleFilesDlg(nullptr);
        page->CreatePage();
        page->Show();

        auto run = [&](const char* what) {
            prompts->folderAnswers.push_back(wxString::FromUTF8(root));
            wxCommandEvent press(wxEVT_BUTTON, page->SearchFilesButton()->GetId());
            press.SetEventObject(page->SearchFilesButton());
            auto t0 = Clock::now();
            page->SearchFilesButton()->GetEventHandler()->ProcessEvent(press);
            PumpUntil([&] { return !page->WorkerActive(); }, 600000);
            auto t1 = Clock::now();
            std::printf("page: %-40s %9.1f ms, %zu rows\n", what, Ms(t0, t1),
                        page->ListedFiles().size());
        };
        run("search + add, empty list");
        run("search again, all listed");
        if (page->ListedFiles().size() != expected)
            std::printf("page: WARNING expected %zu rows\n", expected);

        delete page;
        SetPrompts(std::move(previous));
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int documents = argc > 2 ? std::atoi(argv[2]) : 5000;

    std::string pattern = (fs::temp_directory_path() / "qd-addfiles-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    const std::wstring wroot(root.begin(), root.end());

    auto t0 = Clock::now();
    BuildTree(root, files, documents);
    std::printf("tree: %d files, %d documents, built in %.0f ms\n", files, documents,
                Ms(t0, Clock::now()));

    std::atomic<int> running{1};
    std::vector<std::wstring> found;
    Stats search = Repeat(5, [&] {
        found.clear();
        int count = 0;
        SearchFolderForFiles(wroot, L"ODT", found, count, running);
    });
    std::printf("search: %zu matches, best %.1f ms, median %.1f ms\n", found.size(), search.best,
                search.median);

    ListedFileIndex index;
    int added = 0;
    Stats fresh = Repeat(1, [&] { added = AddCandidates(found, index); });
    Stats again = Repeat(5, [&] { AddCandidates(found, index); });
    std::printf("candidates: %d added in %.1f ms; all listed: best %.1f ms, median %.1f ms\n",
                added, fresh.best, again.best, again.median);

    BenchPage(root, found.size(), argc, argv);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
