/*
 * Keeps a timer's deadline and tells the loop when it changes. The constructor registers before
 * the first countdown starts, and the destructor withdraws the timer, so the loop must outlive it.
 */
#include "platform/Timer.h"

#include "platform/EventLoop.h"
#include "platform/HandlerGuard.h"

namespace kestrel {

Timer::Timer(EventLoop& loop, int intervalMs, bool enabled) : loop_(loop), interval_(intervalMs), enabled_(enabled)
{
    loop_.AddTimer(*this);
    restart();
}

Timer::~Timer()
{
    loop_.RemoveTimer(*this);
}

void Timer::SetInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    restart();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restart();
}

void Timer::restart()
{
    deadline_ = loop_.NowMs() + interval_;
    loop_.TimerMoved(*this);
}

void Timer::Start(int intervalMs)
{
    interval_ = intervalMs;
    enabled_ = true;
    deadline_ = loop_.NowMs() + interval_;
    loop_.TimerStarted(*this);
}

// A late tick shifts the later ones: with an interval of 100, one due at 1000 but run at 1250 puts
// the next at 1350.
void Timer::Fire()
{
    // The next tick is counted from this one; the handler may change or destroy the timer.
    deadline_ = loop_.NowMs() + interval_;
    loop_.TimerMoved(*this);
    if (OnTimer)
        RaiseGuarded("OnTimer", OnTimer);
}

}  // namespace kestrel
