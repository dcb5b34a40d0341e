// The preview run on its own thread: the events arrive on the worker in the run's order (steps,
// the pictures, the outcome last), Stop ends the run with the stopped outcome, a runner that
// goes away stops and joins its run, and a thread that cannot be started leaves a clean end.
#include "core/FsPath.h"
#include "RecoveryTestSupport.h"
#include "core/ThreadStart.h"
#include "recovery/PreviewRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kDocument = std::string(QD_TEST_DATA) + "/undamaged.odt";   // one picture

const char* EndingName(PreviewEnding ending)
{
    switch (ending) {
    case PreviewEnding::Success: return "Success";
    case PreviewEnding::EngineAbort: return "EngineAbort";
    case PreviewEnding::NoData: return "NoData";
    case PreviewEnding::UnpackFailure: return "UnpackFailure";
    case PreviewEnding::Stopped: return "Stopped";
    }
    return "?";
}

// Records every event of a run as one line, and on which thread it came.
class Recorder {
public:
    PreviewRunner::Events Events(RunStep stopAt = RunStep::SaveImages)
    {
        PreviewRunner::Events events;
        events.stepStarted = [this, stopAt](RunStep step) {
            Add(std::string("step ") + std::to_string(static_cast<int>(step)));
            if (step == stopAt) SetRunning(0);   // as Stop does
        };
        events.picturesFound = [this](const std::vector<std::wstring>& pictures) {
            Add("pictures " + std::to_string(pictures.size()));
        };
        events.finished = [this](const PreviewOutcome& outcome) {
            Add(std::string("finished ") + EndingName(outcome.ending));
        };
        return events;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool AllOnWorker()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onCaller == 0;
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        if (std::this_thread::get_id() == m_caller) ++m_onCaller;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread::id m_caller = std::this_thread::get_id();
    int m_onCaller = 0;
};

std::string Step(RunStep step)
{
    return "step " + std::to_string(static_cast<int>(step));
}

class PreviewRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_work = fs::temp_directory_path() / ("qd-preview-runner-" + std::to_string(getpid()));
        fs::remove_all(m_work);
        fs::create_directories(m_work);
    }
    void TearDown() override
    {
        FailThreadStarts(0);
        SetRunning(0);
        fs::remove_all(m_work);
    }
    PreviewRequest Request(RecoveryMode mode) const
    {
        return {FsPathToWide(kDocument), FsPathToWide(m_work.string() + "/"), mode, TestStop()};
    }
    fs::path m_work;
};

} // namespace

TEST_F(PreviewRunnerTest, ReportsStepsPicturesAndTheOutcomeLastOnItsOwnThread)
{
    const RunStep kNoStop = RunStep::SaveImages;   // a step no preview takes
    struct Case {
        const char* name;
        RecoveryMode mode;
        RunStep stopAt;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"Standard", RecoveryMode::Standard, kNoStop,
         {Step(RunStep::PicturesStarting), "pictures 1", Step(RunStep::PicturesDone),
          Step(RunStep::ScanStyles), Step(RunStep::ScanBody), Step(RunStep::PruneMarkers),
          Step(RunStep::ParseStyles), Step(RunStep::ExtractItems), Step(RunStep::JoinStyles),
          "finished Success"}},
        {"Advanced", RecoveryMode::Advanced, kNoStop, {Step(RunStep::RecoveringImages), "pictures 1", "finished Success"}},
        // Stopped as the pictures are looked for: they are still listed, the engine never runs.
        {"Standard stopped", RecoveryMode::Standard, RunStep::PicturesStarting,
         {Step(RunStep::PicturesStarting), "pictures 1", Step(RunStep::PicturesDone), "finished Stopped"}},
        {"Advanced stopped", RecoveryMode::Advanced, RunStep::RecoveringImages,
         {Step(RunStep::RecoveringImages), "pictures 1", "finished Stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        PreviewRunner runner;
        SetRunning(1);
        ASSERT_TRUE(runner.Start(Request(c.mode), nullptr, recorder.Events(c.stopAt)));
        runner.Join();
        EXPECT_FALSE(runner.Active());
        EXPECT_EQ(recorder.Lines(), c.lines);
        EXPECT_TRUE(recorder.AllOnWorker());
        // The caller clears the flag once it has shown the outcome; only Stop cleared it here.
        EXPECT_EQ(IsRunning(), c.stopAt == kNoStop ? 1 : 0);
    }
}

TEST_F(PreviewRunnerTest, ARunnerThatGoesAwayStopsAndJoinsItsRun)
{
    Recorder recorder;
    PreviewRunner::Events events = recorder.Events();
    std::atomic<bool> listing{false};
    auto record = events.picturesFound;
    // The pictures are listed until the run is stopped, as a slow listing would be.
    events.picturesFound = [&](const std::vector<std::wstring>& pictures) {
        listing = true;
        for (int i = 0; i < 10000 && IsRunning() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        record(pictures);
    };
    SetRunning(1);
    {
        PreviewRunner runner;
        ASSERT_TRUE(runner.Start(Request(RecoveryMode::Standard), nullptr, events));
        while (!listing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(runner.Active());
    }
    // The run had ended, stopped, before the runner was gone.
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{Step(RunStep::PicturesStarting), "pictures 1",
                                                          Step(RunStep::PicturesDone), "finished Stopped"}));
    EXPECT_EQ(IsRunning(), 0);
}

TEST_F(PreviewRunnerTest, AThreadThatCannotStartLeavesACleanEnd)
{
    Recorder recorder;
    PreviewRunner runner;
    SetRunning(1);
    FailThreadStarts(1);
    EXPECT_FALSE(runner.Start(Request(RecoveryMode::Standard), nullptr, recorder.Events()));
    EXPECT_FALSE(runner.Active());
    EXPECT_EQ(IsRunning(), 0);
    runner.Join();   // nothing to wait for
    EXPECT_TRUE(recorder.Lines().empty());

    // The runner is whole: the next start runs.
    SetRunning(1);
    ASSERT_TRUE(runner.Start(Request(RecoveryMode::Advanced), nullptr, recorder.Events()));
    runner.Join();
    EXPECT_EQ(recorder.Lines().back(), "finished Success");
}
