#pragma once
// A window timer: fires OnTimer every Interval milliseconds while Enabled. A change of Interval or
// Enabled restarts the countdown; an interval of 0 never fires. The handler may stop, restart or
// destroy its own timer.
#include <cstdint>
#include <functional>

namespace kestrel {

class EventLoop;

class Timer {
public:
    explicit Timer(EventLoop& loop, int intervalMs = 1000, bool enabled = true);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    std::function<void()> OnTimer;

    // Used by the loop.
    bool Armed() const { return enabled_ && interval_ > 0; }
    std::int64_t Deadline() const { return deadline_; }
    void Fire();

private:
    void restart();

    EventLoop& loop_;
    int interval_;
    bool enabled_;
    std::int64_t deadline_ = 0;
};

}  // namespace kestrel
