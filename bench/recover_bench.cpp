// The whole road of one package without a GUI, as a Standard preview followed by a save:
//
//   recover_bench PACKAGE OUTDIR [--road-only]
//
// writes OUTDIR/salvage/ (the salvaged entries), OUTDIR/preview.html (the preview page; absent
// when the run ends without one) and OUTDIR/repaired.odt (the repaired document; absent when
// none is written), and prints one line per step with its time and the outcome. Exit status 0
// when a repaired document was written, 1 when not, 2 on a usage or set-up error.
//
// Beside the preview run it prints a yardstick: a bare zlib inflate of the deflated entries
// the package's central directory lists (into a small buffer whose bytes are dropped), and the
// preview run's time as a multiple of it. A package whose directory cannot be read gets none.
//
// After the runs it times `7z x` of the same package into a folder of its own (when 7z is on the
// PATH), the archiver's whole extraction as a process, and prints the whole road (preview run
// and save) as a multiple of it, and the save as a multiple of the preview run.
//
// --road-only leaves both yardsticks out, for timing the process as a whole beside `7z x`.
//
// Each run's line also gives its peak resident memory (the process's high-water mark, set back
// before each run), so the save can be held to the preview's figure for the same document.
#include "core/FsPath.h"
#include "core/ProcessAllocator.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "recovery/PreviewRun.h"
#include "recovery/RebuildRun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <zlib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Prints each step as it starts, with the time the step before it took.
class StepPrinter : public RunObserver {
public:
    explicit StepPrinter(const char* run) : m_run(run) {}
    ~StepPrinter() override { Close(); }

    void StepStarted(RunStep step) override { Begin(StepText(step)); }

    // Starts timing a stretch that has no step text of its own (the salvage).
    void Begin(const std::wstring& label)
    {
        Close();
        m_step = label;
        m_start = Clock::now();
    }

    void Close()
    {
        if (m_step.empty()) return;
        std::printf("%s  %-34ls %9.1f ms\n", m_run, m_step.c_str(), MsSince(m_start));
        m_step.clear();
    }

private:
    const char* m_run;
    std::wstring m_step;
    Clock::time_point m_start;
};

const char* EndingName(PreviewEnding ending)
{
    switch (ending) {
    case PreviewEnding::Success: return "success";
    case PreviewEnding::EngineAbort: return "engine abort";
    case PreviewEnding::NoData: return "no data";
    case PreviewEnding::UnpackFailure: return "unpack failure";
    case PreviewEnding::Stopped: return "stopped";
    }
    return "?";
}

const char* OutcomeName(RebuildOutcome outcome)
{
    switch (outcome) {
    case RebuildOutcome::Saved: return "saved";
    case RebuildOutcome::Failed: return "failed";
    case RebuildOutcome::Stopped: return "stopped";
    }
    return "?";
}

// Sets the process's resident high-water mark back to what it holds now (Linux).
void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The resident high-water mark in MiB since the last reset, or -1 when it cannot be read.
double PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

bool CopyOut(const std::wstring& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy_file(WideToFsPath(from), to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

std::uint32_t Le(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The compressed bytes of every deflated entry the central directory lists; empty when the
// directory cannot be read.
std::vector<std::string> DeflatedEntries(const std::string& package)
{
    std::ifstream in(package, std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const unsigned char*>(zip.data());
    std::vector<std::string> entries;
    if (zip.size() < 22) return entries;
    std::size_t eocd = zip.size() - 22;
    while (eocd > 0 && Le(bytes + eocd, 4) != 0x06054b50) --eocd;
    if (Le(bytes + eocd, 4) != 0x06054b50) return entries;
    std::size_t at = Le(bytes + eocd + 16, 4);
    const std::size_t count = Le(bytes + eocd + 10, 2);
    for (std::size_t i = 0; i < count && at + 46 <= zip.size() && Le(bytes + at, 4) == 0x02014b50; ++i) {
        const std::uint32_t method = Le(bytes + at + 10, 2), packed = Le(bytes + at + 20, 4);
        const std::size_t local = Le(bytes + at + 42, 4);
        at += 46 + Le(bytes + at + 28, 2) + Le(bytes + at + 30, 2) + Le(bytes + at + 32, 2);
        if (method != 8 || local + 30 > zip.size() || Le(bytes + local, 4) != 0x04034b50) continue;
        const std::size_t data = local + 30 + Le(bytes + local + 26, 2) + Le(bytes + local + 28, 2);
        if (data + packed <= zip.size()) entries.push_back(zip.substr(data, packed));
    }
    return entries;
}

// Milliseconds of a bare inflate of the entries (the best of three), or 0 for none.
double BareInflateMs(const std::vector<std::string>& entries)
{
    if (entries.empty()) return 0;
    std::vector<unsigned char> out(0x40000);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        for (const std::string& data : entries) {
            z_stream s{};
            inflateInit2(&s, -15);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            s.avail_in = static_cast<uInt>(data.size());
            int status = Z_OK;
            do {
                s.next_out = out.data();
                s.avail_out = static_cast<uInt>(out.size());
                status = inflate(&s, Z_NO_FLUSH);
            } while (status == Z_OK);
            inflateEnd(&s);
        }
        const double ms = MsSince(start);
        if (run == 0 || ms < best) best = ms;
    }
    return best;
}

// Milliseconds of `7z x -y -oFOLDER PACKAGE` as a process, its output thrown away; -1 when it
// cannot be run or fails.
double SevenZipMs(const std::string& package, const fs::path& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    const std::string outArg = "-o" + folder.string();
    const char* args[] = {"7z", "x", "-y", "-bd", outArg.c_str(), package.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, "7z", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ran = err == 0 && waitpid(pid, &status, 0) == pid;
    const double ms = MsSince(start);
    fs::remove_all(folder, ec);
    // 7z says 2 for a damaged archive it still extracted from; only a failure to run counts.
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) > 2) return -1;
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    const bool roadOnly = argc == 4 && std::strcmp(argv[3], "--road-only") == 0;
    if (argc != 3 && !roadOnly) {
        std::fprintf(stderr, "usage: recover_bench PACKAGE OUTDIR [--road-only]\n");
        return 2;
    }
    const std::string package = fs::absolute(argv[1]).string();
    const fs::path out = fs::absolute(argv[2]);
    std::error_code ec;
    fs::create_directories(out, ec);
    // The runs work in folders of their own beside the results, as the program's work folder.
    const fs::path work = out / ".work";
    const fs::path saveDest = out / ".saved";
    fs::remove_all(work, ec);
    fs::remove_all(saveDest, ec);
    fs::remove_all(out / "salvage", ec);
    fs::remove(out / "preview.html", ec);
    fs::remove(out / "repaired.odt", ec);
    if (!fs::create_directories(work, ec) || !fs::create_directories(saveDest, ec)) {
        std::fprintf(stderr, "cannot make the work folders under %s\n", out.c_str());
        return 2;
    }
    const std::wstring source = FsPathToWide(package);
    const std::wstring workFolder = FsPathToWide(work.string() + "/");

    SetProcessRunning(1);
    ResetPeakMemory();
    const Clock::time_point all = Clock::now();
    Clock::time_point start = Clock::now();
    PreviewOutcome preview;
    {
        StepPrinter printer("preview");
        printer.Begin(L"(salvage)");   // the salvage runs before the first step
        preview = PreviewRun().Run({source, workFolder, 1}, printer);
    }
    const double previewMs = MsSince(start);
    const double previewPeak = PeakMemoryMiB();
    std::printf("preview  ending: %s, cause: %s, %zu pictures, %.1f ms, peak %.1f MiB\n",
                EndingName(preview.ending), RunCauseName(preview.cause), preview.pictures.size(),
                previewMs, previewPeak);
    if (!preview.page.empty()) CopyOut(preview.page, out / "preview.html");
    const fs::path salvaged = WideToFsPath(SalvageFolderFor(workFolder, source));
    if (fs::is_directory(salvaged, ec)) fs::rename(salvaged, out / "salvage", ec);
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);

    SetProcessRunning(1);
    ResetPeakMemory();
    start = Clock::now();
    RebuildResult saved;
    {
        StepPrinter printer("save   ");
        printer.Begin(L"(salvage)");
        RebuildRequest request;
        request.source = source;
        request.destination = FsPathToWide(saveDest.string());
        request.workFolder = workFolder;
        request.saveImages = false;
        request.recoveryMode = 1;
        saved = RebuildRun().Run(request, printer);
    }
    const double saveMs = MsSince(start), savePeak = PeakMemoryMiB();
    std::printf("save     outcome: %s, cause: %s, %.1f ms, peak %.1f MiB\n",
                OutcomeName(saved.outcome), RunCauseName(saved.cause), saveMs, savePeak);
    bool written = false;
    if (saved.outcome == RebuildOutcome::Saved && !saved.document.empty())
        written = CopyOut(saved.document, out / "repaired.odt");
    fs::remove_all(work, ec);
    fs::remove_all(saveDest, ec);
    SetProcessRunning(0);
    const double totalMs = MsSince(all);
    std::printf("total    %.1f ms, repaired document %s\n", totalMs, written ? "written" : "not written");
    std::printf("save / preview run: %.2fx\n", previewMs > 0 ? saveMs / previewMs : 0.0);
    if (roadOnly) return written ? 0 : 1;
    const double sevenZipMs = SevenZipMs(package, out / ".7z");
    if (sevenZipMs > 0)
        std::printf("7z x of the same package: %.1f ms; preview run + save / 7z x: %.2fx\n", sevenZipMs,
                    (previewMs + saveMs) / sevenZipMs);
    const std::vector<std::string> deflated = DeflatedEntries(package);
    const double bareMs = BareInflateMs(deflated);
    if (bareMs > 0)
        std::printf("bare inflate of the %zu deflated entries: %.1f ms; preview run / bare inflate: %.2fx\n",
                    deflated.size(), bareMs, previewMs / bareMs);
    return written ? 0 : 1;
}
