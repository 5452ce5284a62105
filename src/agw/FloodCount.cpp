/*
 * Sums events while a one-second timer runs: Add and Admit start it, and Flush stops it and passes
 * a nonzero count to the callback.
 */
#include "agw/FloodCount.h"

#include <utility>

namespace kestrel {

FloodCount::FloodCount(EventLoop& loop, Line line) : timer_(loop, 1000, false), line_(std::move(line))
{
    timer_.OnTimer = [this] { Flush(); };
}

void FloodCount::Add()
{
    ++count_;
    timer_.SetEnabled(true);
}

bool FloodCount::Admit()
{
    if (timer_.Enabled()) {
        ++count_;
        return false;
    }
    timer_.SetEnabled(true);
    return true;
}

void FloodCount::Flush()
{
    timer_.SetEnabled(false);
    if (count_ == 0)
        return;
    const long count = count_;
    // Zeroed before the callback, so events counted during it are kept.
    count_ = 0;
    line_(count);
}

}  // namespace kestrel
