#include "core/ProgressSink.h"
#include "core/StopToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A run polls its token on its own thread: a flag cleared on another thread stops it.
TEST(StopToken, FlagIsSharedAcrossThreads)
{
    std::atomic<int> running{1};
    const StopToken stop(running);
    std::thread worker([stop] {
        while (!stop.StopRequested()) std::this_thread::yield();
    });
    EXPECT_FALSE(stop.StopRequested());
    running = 0;
    worker.join();
    EXPECT_TRUE(stop.StopRequested());
}

// A copy given up by its holder stops every run that shares the flag; a token without a flag
// never stops, whatever is asked of it.
TEST(StopToken, RequestStopClearsTheSharedFlagOnly)
{
    std::atomic<int> running{1};
    const StopToken stop(running), copy = stop;
    copy.RequestStop();
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(stop.StopRequested());

    const StopToken none;
    none.RequestStop();
    EXPECT_FALSE(none.StopRequested());
    EXPECT_FALSE(StopToken().StopRequested());
}

TEST(ProgressSink, NullSinkIsIgnored)
{
    SendProgressRange(nullptr, 1000);
    SendProgressPos(nullptr, 5);
    struct Recorder : ProgressSink {
        int lo = -1, hi = -1, pos = -1;
        void SetRange(int a, int b) override { lo = a; hi = b; }
        void SetPos(int p) override { pos = p; }
    } r;
    SendProgressRange(&r, 100);
    SendProgressPos(&r, 7);
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 100);
    EXPECT_EQ(r.pos, 7);
}
