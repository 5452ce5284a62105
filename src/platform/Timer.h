#pragma once
// A window timer: fires OnTimer every Interval milliseconds while Enabled. A change of Interval or
// Enabled restarts the countdown; an interval of 0 never fires. The handler may stop, restart or
// destroy its own timer.
#include <cstddef>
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
    // Enables the timer with this interval and counts it from now, as a new timer would: among
    // timers due at the same time it fires after those started before it. Stop disables it.
    void Start(int intervalMs);
    void Stop() { SetEnabled(false); }

    std::function<void()> OnTimer;

    // Used by the loop.
    bool Armed() const { return enabled_ && interval_ > 0; }
    std::int64_t Deadline() const { return deadline_; }
    void Fire();

private:
    friend class TimerQueue;

    void restart();

    EventLoop& loop_;
    int interval_;
    bool enabled_;
    std::int64_t deadline_ = 0;
    // The timer's place in the loop's queue: its index there (npos while not armed), and the order
    // of its creation, which breaks ties between equal deadlines.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t slot_ = npos;
    std::uint64_t order_ = 0;
};

}  // namespace kestrel
