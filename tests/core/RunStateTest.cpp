/*
 * Tests the process-wide running flag, set on one thread and seen on another, and progress helpers
 * that ignore a null sink.
 */
#include "core/ProgressSink.h"
#include "core/RunState.h"

#include <gtest/gtest.h>

#include <thread>

TEST(RunState, FlagIsSharedAcrossThreads)
{
    SetProcessRunning(1);
    std::thread worker([] {
        while (IsProcessRunning()) std::this_thread::yield();
    });
    // TheAppState() reads the same flag that SetProcessRunning set.
    EXPECT_EQ(TheAppState().IsProcessRunning(), 1);
    SetProcessRunning(0);
    worker.join();
    EXPECT_EQ(IsProcessRunning(), 0);
}

TEST(RunState, NullSinkIsIgnored)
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
    // SendProgressRange(&r, 100) arrives as SetRange(0, 100): the helper supplies 0 as the lower
    // bound.
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 100);
    EXPECT_EQ(r.pos, 7);
}
