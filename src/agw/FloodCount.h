#pragma once
// Counts an event that may come in floods (a frame dropped, a link forgotten) and has its line
// written once a second with the count, on the loop's clock, rather than once per event.
#include <functional>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class FloodCount {
public:
    // line writes the line for the count of one second.
    using Line = std::function<void(long count)>;

    FloodCount(EventLoop& loop, Line line);

    // Counts one event; the first after a line starts the next second.
    void Add();
    // For an event whose own line tells more than a count: true when no second is running, and
    // one starts (the caller writes the event's line); else the event is counted for the line at
    // the second's end, and false. At most two lines a second, however many events.
    bool Admit();
    // Writes now what is counted and not written yet (the connection ends).
    void Flush();

private:
    Timer timer_;
    Line line_;
    long count_ = 0;
};

}  // namespace kestrel
