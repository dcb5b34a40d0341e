// Time of the save step (RebuildRun) for the largest real document, beside the
// time LibreOffice takes to convert the same document to a new .odt from the command line.
//
//   save_bench [FIXTURES_FOLDER] [RUNS]
//   save_bench --save PACKAGE DESTINATION [MODE]
//   save_bench --stop-latency PACKAGE [TRIALS] [SEED]
//
// FIXTURES_FOLDER defaults to $QD_SHARED_FIXTURES. Prints median and best wall times. With
// --save it runs the save step once on PACKAGE (MODE 1 Standard, the default, or 2 Advanced)
// into the folder DESTINATION and prints the outcome and the repaired document's path, for
// measuring recovery over many damaged documents, and the process's peak resident memory.
//
// With --stop-latency it times one whole save of PACKAGE in each mode, then runs TRIALS saves
// (default 40, the modes taking turns) in which a second thread clears the running flag at a
// random moment of the run, as Stop does; it prints, for each trial, the step and progress
// position the run was at and the time from the flag's clearing to the run's end, then the
// worst and the median latency. Every trial must end Stopped with nothing in its destination.
#include "core/FsPath.h"
#include "core/ProcessAllocator.h"
#include "core/RunState.h"
#include "recovery/RebuildRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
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

// Where a run is: its last step text and progress position, readable from another thread.
class WhereObserver : public RunObserver, public ProgressSink {
public:
    void StepStarted(RunStep step) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_step = StepText(step);
        m_pos = 0;
    }
    ProgressSink* Progress() override { return this; }
    void SetRange(int, int maximum) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_max = maximum;
        m_pos = 0;
    }
    void SetPos(int position) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pos = position;
    }
    std::string Where()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%-30ls %d/%d", m_step.c_str(), m_pos, m_max);
        return buffer;
    }

private:
    std::mutex m_mutex;
    std::wstring m_step = L"(salvage)";
    int m_pos = 0, m_max = 0;
};

int StopLatency(const std::string& package, int trials, unsigned seed)
{
    fs::path root = fs::temp_directory_path() / ("qd-stop-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto request = [&](int mode, const fs::path& dest) {
        fs::create_directories(dest);
        fs::create_directories(root / "work");
        RebuildRequest r;
        r.source = FsPathToWide(package);
        r.destination = FsPathToWide(dest.string());
        r.workFolder = FsPathToWide((root / "work").string() + "/");
        r.recoveryMode = mode;
        r.saveImages = true;
        return r;
    };
    double wholeMs[3] = {0, 0, 0};
    for (int mode : {1, 2}) {
        SetProcessRunning(1);
        auto t0 = Clock::now();
        RebuildResult result = RebuildRun().Run(request(mode, root / ("whole" + std::to_string(mode))));
        wholeMs[mode] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("whole save, mode %d: %.1f ms, %s\n", mode, wholeMs[mode],
                    result.outcome == RebuildOutcome::Saved ? "saved" : "not saved");
    }
    std::mt19937 rng(seed);
    std::vector<double> latencies;
    int bad = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const int mode = 1 + trial % 2;
        const double delayMs = std::uniform_real_distribution<double>(0, wholeMs[mode])(rng);
        const fs::path dest = root / ("trial" + std::to_string(trial));
        RebuildRequest r = request(mode, dest);
        WhereObserver where;
        std::atomic<bool> done{false};
        Clock::time_point cleared{};
        std::string at;
        SetProcessRunning(1);
        const auto start = Clock::now();
        std::thread stopper([&] {
            const auto when = start + std::chrono::duration<double, std::milli>(delayMs);
            while (!done && Clock::now() < when) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (done) return;
            at = where.Where();
            cleared = Clock::now();
            SetProcessRunning(0);
        });
        RebuildResult result = RebuildRun().Run(r, where);
        const auto end = Clock::now();
        done = true;
        stopper.join();
        if (cleared == Clock::time_point{}) {
            std::printf("trial %2d mode %d: ended before the stop (%.0f ms)\n", trial, mode, delayMs);
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(end - cleared).count();
        latencies.push_back(ms);
        const bool empty = fs::is_empty(dest);
        if (result.outcome != RebuildOutcome::Stopped || !empty) ++bad;
        std::printf("trial %2d mode %d at %7.0f ms, %s: latency %7.1f ms%s%s\n", trial, mode, delayMs,
                    at.c_str(), ms, result.outcome == RebuildOutcome::Stopped ? "" : ", NOT STOPPED",
                    empty ? "" : ", DESTINATION NOT EMPTY");
    }
    fs::remove_all(root);
    if (latencies.empty()) return 1;
    std::sort(latencies.begin(), latencies.end());
    std::printf("stop latency over %zu trials: worst %.1f ms, median %.1f ms; %d trials not stopped "
                "clean\n",
                latencies.size(), latencies.back(), latencies[latencies.size() / 2], bad);
    return bad == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    if (argc >= 3 && std::string(argv[1]) == "--stop-latency")
        return StopLatency(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 40,
                           argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u);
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
