/*
 * Drives an event loop through posted handlers, timers and work for the end of a turn, and records
 * what ran in strings, flags and counters that the handlers capture. With the manual clock a test
 * moves time itself through AdvanceMs, while the real clock serves the tests that need time to
 * pass. The turn-end tests share one global counter, so each sets it to zero before its loop runs.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/Timer.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, PostedHandlersRunInOrderOnPoll)
{
    EventLoop loop(EventLoop::Clock::Manual);
    std::string order;
    loop.Post([&] { order += 'a'; });
    loop.Post([&] {
        order += 'b';
        loop.Post([&] { order += 'c'; });
    });
    EXPECT_EQ(order, "");
    // The handler for 'c' is posted while 'b' runs. Two polls leave open which of them runs it,
    // only the order counts.
    loop.Poll();
    loop.Poll();
    EXPECT_EQ(order, "abc");
}

TEST(EventLoop, PostedHandlerThatThrowsIsReportedAndTheLoopGoesOn)
{
    EventLoop loop(EventLoop::Clock::Manual);
    bool after = false;
    loop.Post([] { throw std::runtime_error("posted failure"); });
    loop.Post([&] { after = true; });
    // Capture has to start before Poll, since the report of the exception is written to standard
    // error while the handlers run.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(loop.Poll());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(after);
    EXPECT_NE(errors.find("posted failure"), std::string::npos) << errors;
}

TEST(EventLoop, RunUntilStopsWhenTheConditionHolds)
{
    EventLoop loop(EventLoop::Clock::Manual);
    int runs = 0;
    for (int i = 0; i < 3; ++i)
        loop.Post([&] { ++runs; });
    // Three handlers are ready but the condition holds after two, so it must be checked between
    // handlers and the third left unrun.
    EXPECT_TRUE(loop.RunUntil([&] { return runs == 2; }, 5s));
    EXPECT_EQ(runs, 2);
}

TEST(EventLoop, RunUntilGivesUpAtItsLimit)
{
    EventLoop loop(EventLoop::Clock::Manual);
    EXPECT_FALSE(loop.RunUntil([] { return false; }, 30ms));
}

TEST(EventLoop, ManualClockMovesOnlyWhenAdvanced)
{
    EventLoop loop(EventLoop::Clock::Manual);
    const std::int64_t start = loop.NowMs();
    loop.Poll();
    EXPECT_EQ(loop.NowMs(), start);
    loop.AdvanceMs(1234);
    EXPECT_EQ(loop.NowMs(), start + 1234);
}

TEST(EventLoop, StopEndsRunFromInsideAHandler)
{
    EventLoop loop(EventLoop::Clock::Manual);
    bool ran = false;
    loop.Post([&] {
        ran = true;
        loop.Stop();
    });
    loop.Run();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(loop.Stopped());
}

TEST(EventLoop, HandlersPostedBeforeAdvanceRunBeforeTheFirstTick)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 100);
    std::string order;
    timer.OnTimer = [&] { order += 'T'; };
    loop.Post([&] { order += 'P'; });
    // No Poll comes first: AdvanceMs itself runs the posted handler, then the tick due at exactly
    // 100 ms.
    loop.AdvanceMs(100);
    EXPECT_EQ(order, "PT");
}

TEST(EventLoop, RealClockWakesTheLoopForTimers)
{
    EventLoop loop(EventLoop::Clock::Real);
    Timer timer(loop, 2);
    int ticks = 0;
    timer.OnTimer = [&] {
        // The timer turns itself off at the third tick, so the count cannot pass 3 before the
        // condition is checked.
        if (++ticks == 3)
            timer.SetEnabled(false);
    };
    EXPECT_TRUE(loop.RunUntil([&] { return ticks == 3; }, 5s));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Global because the work is handed to AtTurnEnd as a plain function, which can capture nothing.
int turnEndRuns = 0;
void countTurnEnd()
{
    ++turnEndRuns;
}

// Work for the turn's end runs once per turn, after the handlers ready when it was asked for.
TEST(EventLoopTurn, WorkAskedForTwiceRunsOnceAfterTheTurnsHandlers)
{
    EventLoop loop(EventLoop::Clock::Manual);
    EXPECT_EQ(EventLoop::Current(), nullptr);
    turnEndRuns = 0;
    std::string order;
    loop.Post([&] {
        EXPECT_EQ(EventLoop::Current(), &loop);
        loop.AtTurnEnd(&countTurnEnd);
        loop.AtTurnEnd(&countTurnEnd);
        order += 'a';
    });
    // Records '!' if the work ran between the two handlers instead of after both.
    loop.Post([&] { order += turnEndRuns == 0 ? 'b' : '!'; });
    loop.Poll();
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(turnEndRuns, 1);
    EXPECT_EQ(EventLoop::Current(), nullptr);
    loop.Poll();
    EXPECT_EQ(turnEndRuns, 1) << "a turn that asked nothing runs nothing";
}

TEST(EventLoopTurn, WorkRunsWhenTheLoopStopsBeforeTheTurnEnds)
{
    EventLoop loop(EventLoop::Clock::Manual);
    turnEndRuns = 0;
    loop.Post([&] {
        loop.AtTurnEnd(&countTurnEnd);
        // Stopping in the same handler that asked for the work must not drop it: Run still has to
        // do it before returning.
        loop.Stop();
    });
    loop.Run();
    EXPECT_EQ(turnEndRuns, 1);
}

// The real clock is read once per turn: the handlers of one turn see one time.
TEST(EventLoopTurn, RealClockIsReadOncePerTurn)
{
    EventLoop loop;
    std::int64_t first = 0;
    std::int64_t second = 0;
    loop.Post([&] {
        first = loop.NowMs();
        // Until the steady clock has moved on by a millisecond at least.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 2ms) {
        }
        second = loop.NowMs();
    });
    loop.Poll();
    EXPECT_EQ(first, second);
    // The handler spun for at least 2 ms, so a fresh reading in whole milliseconds must be greater
    // than the one the turn kept.
    EXPECT_GT(loop.NowMs(), first) << "outside the turn the clock is read again";
}

}  // namespace
}  // namespace kestrel
