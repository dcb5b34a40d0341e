// Time of the save step (RebuildRun) for the largest real document, beside the
// time LibreOffice takes to convert the same document to a new .odt from the command line.
//
//   save_bench [FIXTURES_FOLDER] [RUNS]
//   save_bench --save PACKAGE DESTINATION [MODE]
//
// FIXTURES_FOLDER defaults to $QD_SHARED_FIXTURES. Prints median and best wall times. With
// --save it runs the save step once on PACKAGE (MODE 1 Standard, the default, or 2 Advanced)
// into the folder DESTINATION and prints the outcome and the repaired document's path, for
// measuring recovery over many damaged documents, and the process's peak resident memory.
#include "core/FsPath.h"
#include "core/RunState.h"
#include "recovery/RebuildRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double median, best;
};

template <class F>
Figures Measure(int runs, F&& f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

}  // namespace

// One save, for scripts: prints "saved PATH", "failed" or "stopped" and what the content kept.
int SaveOnce(const std::string& package, const std::string& destination, int mode)
{
    fs::path work = fs::temp_directory_path() / ("qd-save-once-" + std::to_string(::getpid()));
    fs::create_directories(work);
    fs::create_directories(destination);
    SetProcessRunning(1);
    RebuildRun writer;
    RebuildRequest r;
    r.source = FsPathToWide(package);
    r.destination = FsPathToWide(destination);
    r.workFolder = FsPathToWide(work.string() + "/");
    r.recoveryMode = mode;
    r.saveImages = false;
    RebuildResult result = writer.Run(r);
    fs::remove_all(work);
    const RebuiltContentStats& c = result.content;
    if (result.outcome == RebuildOutcome::Saved)
        std::printf("saved %s\n", WideToFsPath(result.document).c_str());
    else
        std::printf(result.outcome == RebuildOutcome::Stopped ? "stopped\n" : "failed\n");
    std::printf("whole %d prefix %zu body %d rescued %d plain %d dropped %d text %zu\n",
                c.wholeCopy ? 1 : 0, c.keptPrefix, c.bodyElements, c.rescuedElements,
                c.plainParagraphs, c.dropped, c.textCharacters);
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        std::printf("peak resident memory %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return result.outcome == RebuildOutcome::Saved ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--save")
        return SaveOnce(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 1);
    const char* env = std::getenv("QD_SHARED_FIXTURES");
    std::string fixtures = argc > 1 ? argv[1] : env ? env : "";
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    if (fixtures.empty()) {
        std::fprintf(stderr, "usage: save_bench FIXTURES_FOLDER [RUNS]\n");
        return 2;
    }
    fs::path largest;
    for (const auto& e : fs::directory_iterator(fs::path(fixtures) / "real"))
        if (e.path().extension() == ".odt" &&
            (largest.empty() || fs::file_size(e.path()) > fs::file_size(largest)))
            largest = e.path();
    if (largest.empty()) return 2;

    fs::path root = fs::temp_directory_path() / ("qd-save-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "work");
    std::printf("document: %s (%ju bytes), %d runs\n", largest.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(largest)), runs);

    for (int mode : {1, 2}) {
        int n = 0;
        Figures f = Measure(runs, [&] {
            fs::path dest = root / ("out" + std::to_string(mode) + "-" + std::to_string(n++));
            fs::create_directories(dest);
            SetProcessRunning(1);
            RebuildRun writer;
            RebuildRequest r;
            r.source = FsPathToWide(largest.string());
            r.destination = FsPathToWide(dest.string());
            r.workFolder = FsPathToWide((root / "work").string() + "/");
            r.recoveryMode = mode;
            if (writer.Run(r).outcome != RebuildOutcome::Saved) std::fprintf(stderr, "save failed\n");
        });
        std::printf("save step, %s mode: median %.1f ms, best %.1f ms\n",
                    mode == 1 ? "Standard" : "Advanced", f.median, f.best);
    }

    if (std::system("command -v soffice >/dev/null 2>&1") == 0) {
        std::string profile = "file://" + (root / "lo-profile").string();
        std::string command = "soffice -env:UserInstallation=" + profile +
                              " --headless --convert-to odt --outdir " + (root / "lo").string() +
                              " '" + largest.string() + "' >/dev/null 2>&1";
        std::system(command.c_str());   // first start creates the profile; not counted
        Figures f = Measure(std::min(runs, 5), [&] { std::system(command.c_str()); });
        std::printf("LibreOffice --convert-to odt (whole process): median %.1f ms, best %.1f ms\n",
                    f.median, f.best);
    } else {
        std::printf("LibreOffice not installed: no comparison\n");
    }
    fs::remove_all(root);
    return 0;
}
