#pragma once
// The one message loop of the node. Every socket notification, timer tick and signal runs as a
// handler on it, one at a time. Timers run on the loop's clock, which tests drive by hand.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/HandlerGuard.h"
#include "platform/TimerQueue.h"

namespace kestrel {

class Timer;

class EventLoop {
public:
    enum class Clock { Real, Manual };

    explicit EventLoop(Clock clock = Clock::Real);
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    asio::io_context& Context() { return context_; }
    bool ManualClock() const { return clock_ == Clock::Manual; }

    // Milliseconds on the loop's clock (steady; its origin means nothing). The real clock is read
    // once per turn of the loop: every handler of a turn sees the same time.
    std::int64_t NowMs() const;

    // The loop running handlers on this thread, or none. Code that gathers what a turn's handlers
    // write (log lines) asks it for the turn's end; without one it writes at once.
    static EventLoop* Current();
    // Runs work once when this turn of the loop ends (after the handlers ready now), at the latest
    // before Run, Poll, RunUntil or AdvanceMs return. Work asked for again in the same turn runs once.
    void AtTurnEnd(void (*work)());

    // Runs handlers until Stop.
    void Run();
    void Stop();
    bool Stopped() const { return context_.stopped(); }

    // Runs the handlers that are ready now, and on the real clock the timers that are due.
    std::size_t Poll();

    // Manual clock: moves time forward, firing every timer that falls due on the way, in order.
    void AdvanceMs(std::int64_t ms);

    // Runs handlers, waiting for I/O for at most the real time given, until done() is true.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Runs the handler on the loop after the handlers ready now; what it throws is reported. The
    // handler is kept as it is given (asio recycles the room), so a post costs no allocation.
    template <typename Handler>
    void Post(Handler handler)
    {
        asio::post(context_, [handler = std::move(handler)]() mutable { RaiseGuarded("posted handler", handler); });
    }

    // Used by Timer.
    void AddTimer(Timer& timer);
    void RemoveTimer(Timer& timer);
    // The timer's deadline or its armed state changed.
    void TimerMoved(Timer& timer);
    // The timer was started as if new (Timer::Start).
    void TimerStarted(Timer& timer);

private:
    // Marks the loop as the one running handlers on this thread while it is in scope; the
    // outermost one ends the turn when it leaves.
    class Dispatching;

    void fireDueTimers();
    // On the real clock: the wake-up set for the earliest deadline, moved only when that comes
    // sooner than the one set; a wake-up that comes too early finds nothing due and sets the next.
    void armWake();
    void woken();
    void wakeFor(const Timer& timer);
    void postTurnEnd();
    void endTurn();

    Clock clock_;
    // One thread runs the handlers: a handler posted from one of them joins the turn's queue
    // without waking the reactor through the kernel (the resolver's thread still may post).
    asio::io_context context_{1};
    asio::steady_timer wake_;
    std::int64_t manualNow_ = 0;
    TimerQueue timers_;
    bool wakeSet_ = false;
    std::int64_t wakeAt_ = 0;
    int dispatching_ = 0;
    // The turn's end is on the loop; what it runs; the real clock as the turn read it.
    bool turnEndPosted_ = false;
    std::vector<void (*)()> turnEndWork_;
    std::vector<void (*)()> running_;
    mutable bool nowRead_ = false;
    mutable std::int64_t now_ = 0;
};

}  // namespace kestrel
