#pragma once
// The armed timers of a loop, earliest first: a binary heap whose timers hold their own index, so
// that arming, moving and disarming one costs O(log n) and the earliest is found in O(1). Timers
// with the same deadline fire in the order they were created.
#include <cstdint>
#include <vector>

namespace kestrel {

class Timer;

class TimerQueue {
public:
    // Gives a new timer its place in the order of creation.
    void Register(Timer& timer);
    // Puts the timer where its deadline says, or takes it out when it is not armed.
    void Update(Timer& timer);
    // As Update, the timer now last in the order of creation, as if it were new.
    void Renew(Timer& timer);
    void Remove(Timer& timer);
    Timer* Earliest() const { return heap_.empty() ? nullptr : heap_.front(); }
    std::size_t Size() const { return heap_.size(); }

private:
    static bool earlier(const Timer& a, const Timer& b);
    void place(std::size_t slot, Timer* timer);
    void siftUp(std::size_t slot);
    void siftDown(std::size_t slot);

    std::vector<Timer*> heap_;
    std::uint64_t created_ = 0;
};

}  // namespace kestrel
