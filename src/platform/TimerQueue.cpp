/*
 * Orders armed timers by deadline, then by creation number, in a binary heap of pointers. Moves go
 * through place, which keeps a timer's slot_ equal to its index, so Update and Remove find it
 * without a search. A timer must be registered first.
 */
#include "platform/TimerQueue.h"

#include "platform/Timer.h"

namespace kestrel {

void TimerQueue::Register(Timer& timer)
{
    timer.order_ = created_++;
    timer.slot_ = Timer::npos;
}

bool TimerQueue::earlier(const Timer& a, const Timer& b)
{
    return a.deadline_ != b.deadline_ ? a.deadline_ < b.deadline_ : a.order_ < b.order_;
}

void TimerQueue::place(std::size_t slot, Timer* timer)
{
    heap_[slot] = timer;
    timer->slot_ = slot;
}

void TimerQueue::siftUp(std::size_t slot)
{
    // The timer is held aside while later parents move down, then written at its final slot.
    Timer* timer = heap_[slot];
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        if (!earlier(*timer, *heap_[parent]))
            break;
        place(slot, heap_[parent]);
        slot = parent;
    }
    place(slot, timer);
}

void TimerQueue::siftDown(std::size_t slot)
{
    Timer* timer = heap_[slot];
    const std::size_t size = heap_.size();
    for (;;) {
        std::size_t child = 2 * slot + 1;
        if (child >= size)
            break;
        if (child + 1 < size && earlier(*heap_[child + 1], *heap_[child]))
            ++child;
        if (!earlier(*heap_[child], *timer))
            break;
        place(slot, heap_[child]);
        slot = child;
    }
    place(slot, timer);
}

void TimerQueue::Update(Timer& timer)
{
    if (!timer.Armed()) {
        Remove(timer);
        return;
    }
    if (timer.slot_ == Timer::npos) {
        heap_.push_back(&timer);
        timer.slot_ = heap_.size() - 1;
        siftUp(timer.slot_);
        return;
    }
    // The deadline moved one way or the other: one of the two sifts leaves it where it is.
    siftUp(timer.slot_);
    siftDown(timer.slot_);
}

void TimerQueue::Renew(Timer& timer)
{
    timer.order_ = created_++;
    Update(timer);
}

void TimerQueue::Remove(Timer& timer)
{
    const std::size_t slot = timer.slot_;
    if (slot == Timer::npos)
        return;
    timer.slot_ = Timer::npos;
    Timer* last = heap_.back();
    heap_.pop_back();
    // A timer at the end is gone with the pop; placing it would write past the heap.
    if (last == &timer)
        return;
    place(slot, last);
    // The last timer may be earlier than its new parent: with deadlines 1, 10, 2, 11, 12, 3, 4,
    // removing 11 puts 4 under 10, and it must rise.
    siftUp(slot);
    siftDown(last->slot_);
}

}  // namespace kestrel
