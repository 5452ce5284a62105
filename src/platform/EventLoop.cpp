/*
 * Runs asio handlers and the loop's timers on one thread and marks where each turn ends. Run,
 * Poll, AdvanceMs and RunUntil each hold a Dispatching, and these may nest. endTurn, posted to the
 * context or called by the outermost Dispatching, drops the cached time and runs the work gathered
 * by AtTurnEnd. Real time reaches the timers through one asio timer set for the earliest deadline;
 * manual time moves in AdvanceMs alone.
 */
#include "platform/EventLoop.h"

#include <algorithm>
#include <asio/post.hpp>

#include "platform/HandlerGuard.h"
#include "platform/Timer.h"

namespace kestrel {

namespace {

thread_local EventLoop* current = nullptr;

}  // namespace

class EventLoop::Dispatching {
public:
    explicit Dispatching(EventLoop& loop) : loop_(loop), outer_(current)
    {
        current = &loop_;
        ++loop_.dispatching_;
    }
    // The turn ends before the outer loop is put back, so turn-end work still finds this loop
    // through Current(). A Poll inside AdvanceMs only lowers the count from 2 to 1 and ends
    // nothing here.
    ~Dispatching()
    {
        if (--loop_.dispatching_ == 0)
            loop_.endTurn();
        current = outer_;
    }
    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;

private:
    EventLoop& loop_;
    EventLoop* outer_;
};

EventLoop::EventLoop(Clock clock) : clock_(clock), wake_(context_) {}

EventLoop::~EventLoop()
{
    // Work still waiting runs now, as an end posted to the context will not run once that is
    // destroyed.
    endTurn();
}

EventLoop* EventLoop::Current()
{
    return current;
}

std::int64_t EventLoop::NowMs() const
{
    if (clock_ == Clock::Manual)
        return manualNow_;
    if (nowRead_)
        return now_;
    using namespace std::chrono;
    const std::int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Outside the loop's handlers every call reads the clock.
    if (current == this) {
        now_ = now;
        nowRead_ = true;
        const_cast<EventLoop*>(this)->postTurnEnd();
    }
    return now;
}

void EventLoop::AtTurnEnd(void (*work)())
{
    if (std::find(turnEndWork_.begin(), turnEndWork_.end(), work) == turnEndWork_.end())
        turnEndWork_.push_back(work);
    postTurnEnd();
}

void EventLoop::postTurnEnd()
{
    if (turnEndPosted_)
        return;
    turnEndPosted_ = true;
    asio::post(context_, [this] { endTurn(); });
}

void EventLoop::endTurn()
{
    // Cleared before the work runs, so that work calling AtTurnEnd can post another end.
    turnEndPosted_ = false;
    nowRead_ = false;
    // Work that asks for the turn's end while it runs gets the next one.
    running_.swap(turnEndWork_);
    for (void (*work)() : running_)
        RaiseGuarded("turn end", work);
    running_.clear();
}

void EventLoop::Run()
{
    Dispatching dispatching(*this);
    // Keeps run() from returning while nothing is pending.
    auto guard = asio::make_work_guard(context_);
    // Clears an earlier stop, without which run() would return at once; a Stop made before Run is
    // therefore forgotten.
    context_.restart();
    armWake();
    context_.run();
}

void EventLoop::Stop()
{
    context_.stop();
}

std::size_t EventLoop::Poll()
{
    Dispatching dispatching(*this);
    if (context_.stopped())
        context_.restart();
    std::size_t count = context_.poll();
    if (clock_ == Clock::Real)
        fireDueTimers();
    return count;
}

void EventLoop::AdvanceMs(std::int64_t ms)
{
    Dispatching dispatching(*this);
    // With time at 0, deadlines 300 and 700 and ms 500, the first timer fires at 300, the second
    // stays, and time ends at 500.
    const std::int64_t target = manualNow_ + ms;
    Poll();
    for (;;) {
        Timer* next = timers_.Earliest();
        if (next == nullptr || next->Deadline() > target)
            break;
        // An overdue deadline must not turn the clock back.
        manualNow_ = std::max(manualNow_, next->Deadline());
        next->Fire();
        Poll();
    }
    manualNow_ = target;
    Poll();
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    Dispatching dispatching(*this);
    const auto end = std::chrono::steady_clock::now() + limit;
    // Without pending work run_one_for would return at once and the wait would spin.
    auto guard = asio::make_work_guard(context_);
    if (context_.stopped())
        context_.restart();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // Slices of at most 10 ms let due timers fire and done() be asked again while no I/O
        // arrives.
        context_.run_one_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
        if (context_.stopped())
            context_.restart();
        if (clock_ == Clock::Real)
            fireDueTimers();
    }
    return true;
}

void EventLoop::AddTimer(Timer& timer)
{
    timers_.Register(timer);
}

void EventLoop::RemoveTimer(Timer& timer)
{
    timers_.Remove(timer);
}

void EventLoop::TimerMoved(Timer& timer)
{
    timers_.Update(timer);
    wakeFor(timer);
}

void EventLoop::TimerStarted(Timer& timer)
{
    timers_.Renew(timer);
    wakeFor(timer);
}

void EventLoop::wakeFor(const Timer& timer)
{
    if (clock_ == Clock::Real && timer.Armed() && (!wakeSet_ || timer.Deadline() < wakeAt_))
        armWake();
}

void EventLoop::fireDueTimers()
{
    // Each fired timer moves its deadline past now, so this ends.
    for (;;) {
        // Asked afresh each pass, since a fired timer's handler may change the queue.
        Timer* next = timers_.Earliest();
        if (next == nullptr || next->Deadline() > NowMs())
            break;
        next->Fire();
    }
}

void EventLoop::armWake()
{
    Timer* next = timers_.Earliest();
    if (next == nullptr)
        return;
    wakeSet_ = true;
    wakeAt_ = next->Deadline();
    const auto delay = std::chrono::milliseconds(std::max<std::int64_t>(0, wakeAt_ - NowMs()));
    // A new expiry cancels the wait set before; its handler sees operation_aborted.
    wake_.expires_after(delay);
    wake_.async_wait([this](const std::error_code& error) {
        if (!error)
            woken();
    });
}

void EventLoop::woken()
{
    // Cleared first, so a timer started while firing can set the wake-up itself; otherwise it is
    // set below.
    wakeSet_ = false;
    fireDueTimers();
    if (!wakeSet_)
        armWake();
}

}  // namespace kestrel
