// The whole road of one package without a GUI, as a Standard preview followed by a save:
//
//   recover_bench PACKAGE OUTDIR
//
// writes OUTDIR/salvage/ (the salvaged entries), OUTDIR/preview.html (the preview page; absent
// when the run ends without one) and OUTDIR/repaired.odt (the repaired document; absent when
// none is written), and prints one line per step with its time and the outcome. Exit status 0
// when a repaired document was written, 1 when not, 2 on a usage or set-up error.
#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "recovery/PreviewRun.h"
#include "recovery/RebuildRun.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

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

bool CopyOut(const std::wstring& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy_file(WideToFsPath(from), to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: recover_bench PACKAGE OUTDIR\n");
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
    const Clock::time_point all = Clock::now();
    Clock::time_point start = Clock::now();
    PreviewOutcome preview;
    {
        StepPrinter printer("preview");
        printer.Begin(L"(salvage)");   // the salvage runs before the first step
        preview = PreviewRun().Run({source, workFolder, 1}, printer);
    }
    std::printf("preview  ending: %s, cause: %s, %zu pictures, %.1f ms\n", EndingName(preview.ending),
                RunCauseName(preview.cause), preview.pictures.size(), MsSince(start));
    if (!preview.page.empty()) CopyOut(preview.page, out / "preview.html");
    const fs::path salvaged = WideToFsPath(SalvageFolderFor(workFolder, source));
    if (fs::is_directory(salvaged, ec)) fs::rename(salvaged, out / "salvage", ec);
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);

    SetProcessRunning(1);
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
    std::printf("save     outcome: %s, cause: %s, %.1f ms\n", OutcomeName(saved.outcome),
                RunCauseName(saved.cause), MsSince(start));
    bool written = false;
    if (saved.outcome == RebuildOutcome::Saved && !saved.document.empty())
        written = CopyOut(saved.document, out / "repaired.odt");
    fs::remove_all(work, ec);
    fs::remove_all(saveDest, ec);
    SetProcessRunning(0);
    std::printf("total    %.1f ms, repaired document %s\n", MsSince(all), written ? "written" : "not written");
    return written ? 0 : 1;
}
