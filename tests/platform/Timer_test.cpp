/*
 * Checks when a timer ticks, on a manual clock that moves only when a test advances it, so the
 * tick counts and times are exact and nothing sleeps. A table of scripts covers changes made from
 * outside between advances: each script builds a fresh loop and timer, applies its steps in order
 * and compares the running total after every one. The single tests that follow cover what a table
 * can't express, mainly handlers that change, destroy or create timers, or throw, while the loop
 * is in the middle of an advance.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace kestrel {
namespace {

// One step of a timer script: do something, then check how many ticks there were in all.
struct Step {
    enum Kind { Advance, SetInterval, SetEnabled } kind;
    // Milliseconds for Advance and SetInterval; for SetEnabled, 0 disables and anything else
    // enables.
    int value;
    // The total since the timer was made, not the ticks of this step alone.
    int ticksAfter;
};

struct Script {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    int interval;
    bool enabled;
    std::vector<Step> steps;
};

class TTimerScript : public testing::TestWithParam<Script> {};

TEST_P(TTimerScript, TicksAsTheScriptSays)
{
    const Script& script = GetParam();
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, script.interval, script.enabled);
    int ticks = 0;
    // Attaching the handler after construction loses no tick, as the manual clock has not moved
    // yet.
    timer.OnTimer = [&] { ++ticks; };
    int index = 0;
    for (const Step& step : script.steps) {
        switch (step.kind) {
        case Step::Advance:
            loop.AdvanceMs(step.value);
            break;
        case Step::SetInterval:
            timer.SetInterval(step.value);
            break;
        case Step::SetEnabled:
            timer.SetEnabled(step.value != 0);
            break;
        }
        // EXPECT lets the remaining steps run after a mismatch; index tells which step, counted
        // from 0, went wrong.
        EXPECT_EQ(ticks, step.ticksAfter) << "after step " << index;
        ++index;
    }
}

// Deadlines count from the last restart. In NewIntervalRestartsTheCountdown the change at 600 ms
// moves the tick from 1000 to 600 + 500 = 1100, so 499 ms more gives none and 1 ms more gives the
// first. In SameIntervalIsNoChange the deadline stays at 1000, so 600 + 400 ms is enough.
const Script scripts[] = {
    {"PeriodicWhileEnabled",
     1000,
     true,
     {{Step::Advance, 999, 0}, {Step::Advance, 1, 1}, {Step::Advance, 1000, 2}, {Step::Advance, 2500, 4}}},
    {"FiveIntervalsInOneAdvanceFireFiveTimes", 1000, true, {{Step::Advance, 5000, 5}}},
    {"DisabledNeverFires", 1000, false, {{Step::Advance, 10000, 0}}},
    {"EnablingStartsTheCountdownThen",
     1000,
     false,
     {{Step::Advance, 700, 0}, {Step::SetEnabled, 1, 0}, {Step::Advance, 999, 0}, {Step::Advance, 1, 1}}},
    {"ReEnablingRestartsTheCountdown",
     1000,
     true,
     {{Step::Advance, 900, 0},
      {Step::SetEnabled, 0, 0},
      {Step::Advance, 5000, 0},
      {Step::SetEnabled, 1, 0},
      {Step::Advance, 999, 0},
      {Step::Advance, 1, 1}}},
    {"NewIntervalRestartsTheCountdown",
     1000,
     true,
     {{Step::Advance, 600, 0},
      {Step::SetInterval, 500, 0},
      {Step::Advance, 499, 0},
      {Step::Advance, 1, 1},
      {Step::Advance, 500, 2}}},
    {"LongerIntervalAlsoRestarts",
     1000,
     true,
     {{Step::Advance, 900, 0}, {Step::SetInterval, 2000, 0}, {Step::Advance, 1999, 0}, {Step::Advance, 1, 1}}},
    {"SameIntervalIsNoChange",
     1000,
     true,
     {{Step::Advance, 600, 0}, {Step::SetInterval, 1000, 0}, {Step::Advance, 400, 1}}},
    {"EnablingAnEnabledTimerIsNoChange",
     1000,
     true,
     {{Step::Advance, 600, 0}, {Step::SetEnabled, 1, 0}, {Step::Advance, 400, 1}}},
    {"IntervalZeroNeverFires",
     0,
     true,
     {{Step::Advance, 100000, 0}, {Step::SetInterval, 200, 0}, {Step::Advance, 200, 1}}},
    {"IntervalSetToZeroStopsTicking",
     100,
     true,
     {{Step::Advance, 250, 2}, {Step::SetInterval, 0, 2}, {Step::Advance, 10000, 2}}},
    {"NegativeIntervalNeverFires", -5, true, {{Step::Advance, 10000, 0}}},
    {"IntervalChangedWhileDisabledCountsFromEnable",
     1000,
     false,
     {{Step::SetInterval, 300, 0}, {Step::Advance, 1000, 0}, {Step::SetEnabled, 1, 0}, {Step::Advance, 300, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, TTimerScript, testing::ValuesIn(scripts),
                         [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// During one long advance the handler must see the clock at its own deadline, not at the advance's
// end; the clock still finishes at 3500, between two ticks.
TEST(Timer, TicksRunAtTheirDeadlinesOnTheClock)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 1000);
    std::vector<std::int64_t> times;
    const std::int64_t start = loop.NowMs();
    timer.OnTimer = [&] { times.push_back(loop.NowMs() - start); };
    loop.AdvanceMs(3500);
    EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 2000, 3000}));
    EXPECT_EQ(loop.NowMs() - start, 3500);
}

TEST(Timer, HandlerThatDisablesItsTimerFiresOnce)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 100);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        // Disabling from inside the tick has to cancel the nine further deadlines that this
        // advance would reach.
        timer.SetEnabled(false);
    };
    loop.AdvanceMs(1000);
    EXPECT_EQ(ticks, 1);
    // Enabling counts afresh from the present time, 1000 ms, so the second tick is due at 1100.
    timer.SetEnabled(true);
    loop.AdvanceMs(100);
    EXPECT_EQ(ticks, 2);
}

TEST(Timer, HandlerThatDestroysItsTimerFiresOnce)
{
    EventLoop loop(EventLoop::Clock::Manual);
    auto timer = std::make_unique<Timer>(loop, 100);
    int ticks = 0;
    timer->OnTimer = [&] {
        ++ticks;
        // Destroys the timer whose handler is running, so it comes last, once the tick has been
        // counted.
        timer.reset();
    };
    loop.AdvanceMs(1000);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

// Both timers are due at 100 ms, and first, made earlier, goes first among equal deadlines. Its
// handler removes second when that one is already due, so the loop must not go on to fire it.
TEST(Timer, HandlerThatDestroysAnotherDueTimerKeepsItFromFiring)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer first(loop, 100);
    auto second = std::make_unique<Timer>(loop, 100);
    int secondTicks = 0;
    // Runs again on the later ticks up to 500 ms, where resetting an empty pointer does nothing.
    first.OnTimer = [&] { second.reset(); };
    second->OnTimer = [&] { ++secondTicks; };
    loop.AdvanceMs(500);
    EXPECT_EQ(secondTicks, 0);
}

TEST(Timer, HandlerThatShortensItsIntervalTicksSoonerFromThen)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 1000);
    std::vector<std::int64_t> times;
    const std::int64_t start = loop.NowMs();
    timer.OnTimer = [&] {
        times.push_back(loop.NowMs() - start);
        // The first call moves the next tick from 2000 to 1000 + 300 = 1300. Later calls set the
        // same interval and leave the rhythm alone: 1600 follows, and 1900 lies beyond the
        // advance.
        timer.SetInterval(300);
    };
    loop.AdvanceMs(1700);
    EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 1300, 1600}));
}

// The slower timer is made first, so creation order alone would give the wrong result. Ticks fall
// at 200 (F), 300 (S) and 400 (F); slow's next one, at 600, is past the end.
TEST(Timer, TwoTimersFireInDeadlineOrder)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer slow(loop, 300);
    Timer fast(loop, 200);
    std::string order;
    slow.OnTimer = [&] { order += 'S'; };
    fast.OnTimer = [&] { order += 'F'; };
    loop.AdvanceMs(500);
    EXPECT_EQ(order, "FSF");
}

TEST(Timer, TimerMadeInsideAHandlerCountsFromThatTick)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 1000);
    std::unique_ptr<Timer> child;
    std::vector<std::int64_t> childTimes;
    const std::int64_t start = loop.NowMs();
    timer.OnTimer = [&] {
        // Keeps a further tick of the parent from replacing the child and restarting its
        // countdown.
        if (child)
            return;
        child = std::make_unique<Timer>(loop, 250);
        child->OnTimer = [&] { childTimes.push_back(loop.NowMs() - start); };
    };
    // The child is made at 1000 while the advance is heading for 1600. Its countdown must start at
    // 1000, giving 1250 and 1500, and it must still fire within this same advance.
    loop.AdvanceMs(1600);
    EXPECT_EQ(childTimes, (std::vector<std::int64_t>{1250, 1500}));
}

TEST(Timer, HandlerThatThrowsDoesNotStopTheTimer)
{
    EventLoop loop(EventLoop::Clock::Manual);
    Timer timer(loop, 100);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        // The exception must not leave AdvanceMs: the ticks at 200 and 300 still have to come, and
        // the message has to turn up on standard error.
        throw std::runtime_error("tick failed");
    };
    testing::internal::CaptureStderr();
    loop.AdvanceMs(300);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ticks, 3);
    EXPECT_NE(errors.find("tick failed"), std::string::npos) << errors;
}

}  // namespace
}  // namespace kestrel
