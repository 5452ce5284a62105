#include "platform/EventLoop.h"

#include <algorithm>
#include <asio/post.hpp>

#include "platform/HandlerGuard.h"
#include "platform/Timer.h"

namespace kestrel {

EventLoop::EventLoop(Clock clock) : clock_(clock), wake_(context_) {}

EventLoop::~EventLoop() = default;

std::int64_t EventLoop::NowMs() const
{
    if (clock_ == Clock::Manual)
        return manualNow_;
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void EventLoop::Run()
{
    // Keeps run() from returning while nothing is pending.
    auto guard = asio::make_work_guard(context_);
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
    if (context_.stopped())
        context_.restart();
    std::size_t count = context_.poll();
    if (clock_ == Clock::Real)
        fireDueTimers();
    return count;
}

void EventLoop::AdvanceMs(std::int64_t ms)
{
    const std::int64_t target = manualNow_ + ms;
    Poll();
    for (;;) {
        Timer* next = timers_.Earliest();
        if (next == nullptr || next->Deadline() > target)
            break;
        manualNow_ = std::max(manualNow_, next->Deadline());
        next->Fire();
        Poll();
    }
    manualNow_ = target;
    Poll();
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Without pending work run_one_for would return at once and the wait would spin.
    auto guard = asio::make_work_guard(context_);
    if (context_.stopped())
        context_.restart();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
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
    wakeSet_ = false;
    fireDueTimers();
    if (!wakeSet_)
        armWake();
}

}  // namespace kestrel
