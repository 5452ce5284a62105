#include "platform/TimerQueue.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// After any mix of interval changes, stops, starts, restarts, destructions and time passing, every
// armed timer fires once at its deadline, in the order of the deadlines and, between equal ones, of
// creation (a Start counting as a creation).
TEST(TimerQueue, FiresByDeadlineThenCreationAfterRandomChanges)
{
    EventLoop loop(EventLoop::Clock::Manual);
    std::mt19937 random(1234);
    struct Made {
        int id;
        std::unique_ptr<Timer> timer;
    };
    std::vector<Made> timers;
    std::map<int, int> rank;                          // id -> its place in the order of creation
    std::vector<std::pair<std::int64_t, int>> fired;  // (time, id)
    int nextId = 0;
    int nextRank = 0;
    auto make = [&] {
        const int id = nextId++;
        auto timer = std::make_unique<Timer>(loop, 1 + static_cast<int>(random() % 50), random() % 4 != 0);
        rank[id] = nextRank++;
        timer->OnTimer = [&fired, &loop, id, raw = timer.get()] {
            fired.emplace_back(loop.NowMs(), id);
            raw->SetEnabled(false);
        };
        return Made{id, std::move(timer)};
    };
    for (int n = 0; n < 200; ++n)
        timers.push_back(make());
    for (int change = 0; change < 3000; ++change) {
        Made& made = timers[random() % timers.size()];
        switch (random() % 6) {
        case 0:
            made.timer->SetInterval(static_cast<int>(random() % 60));
            break;
        case 1:
            made.timer->SetEnabled(!made.timer->Enabled());
            break;
        case 2:
            made.timer->Start(static_cast<int>(random() % 60));
            rank[made.id] = nextRank++;
            break;
        case 3:
            loop.AdvanceMs(random() % 3);
            break;
        default:
            made = make();
            break;
        }
    }
    std::map<int, std::int64_t> due;
    for (const Made& made : timers)
        if (made.timer->Armed())
            due[made.id] = made.timer->Deadline();
    ASSERT_FALSE(due.empty());
    fired.clear();

    loop.AdvanceMs(100);

    ASSERT_EQ(fired.size(), due.size());
    for (std::size_t n = 0; n < fired.size(); ++n) {
        const auto [time, id] = fired[n];
        ASSERT_EQ(due.count(id), 1u) << "timer " << id << " was not armed";
        EXPECT_EQ(time, due[id]) << "timer " << id;
        if (n > 0) {
            const auto [lastTime, lastId] = fired[n - 1];
            EXPECT_LT(std::make_pair(lastTime, rank[lastId]), std::make_pair(time, rank[id]))
                << "fired out of order at " << n;
        }
    }
}

TEST(TimerQueue, RemovingAnyTimerKeepsTheRestInOrder)
{
    EventLoop loop(EventLoop::Clock::Manual);
    for (int removed = 0; removed < 7; ++removed) {
        std::vector<std::unique_ptr<Timer>> timers;
        std::vector<int> fired;
        for (int n = 0; n < 7; ++n) {
            // Deadlines 70, 60, ... 10 ms from now: creation order opposite to firing order.
            timers.push_back(std::make_unique<Timer>(loop, 70 - 10 * n));
            timers.back()->OnTimer = [&fired, n, raw = timers.back().get()] {
                fired.push_back(n);
                raw->SetEnabled(false);
            };
        }
        timers[removed].reset();
        loop.AdvanceMs(100);
        std::vector<int> expected;
        for (int n = 6; n >= 0; --n)
            if (n != removed)
                expected.push_back(n);
        EXPECT_EQ(fired, expected) << "removed " << removed;
    }
}

// On the real clock the loop sleeps until the earliest deadline: a timer armed sooner than the
// wake-up already set must bring the wake-up forward.
TEST(TimerQueue, TimerSoonerThanTheSetWakeUpWakesTheLoop)
{
    EventLoop loop(EventLoop::Clock::Real);
    Timer late(loop, 60'000);
    Timer soon(loop, 0);
    bool fired = false;
    soon.OnTimer = [&] {
        fired = true;
        loop.Stop();
    };
    asio::steady_timer safety(loop.Context(), 5s);
    safety.async_wait([&](const std::error_code& error) {
        if (!error)
            loop.Stop();
    });
    loop.Post([&] { soon.SetInterval(5); });
    loop.Run();
    EXPECT_TRUE(fired) << "the loop slept past the sooner timer";
}

}  // namespace
}  // namespace kestrel
