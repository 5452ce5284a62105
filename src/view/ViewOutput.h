#pragma once
// ViewOutput: the traffic view's way to standard output. Lines are gathered and written after the
// handler that made them, as much as the descriptor takes without waiting (NonBlockingWriter): a
// terminal nobody reads or stopped by ^S, a pipe nobody reads or a stalled journal never holds the
// node up. What cannot wait is bounded; past the bound a whole line is refused. A regular file
// takes every line: a full queue is written out at once instead. A write that fails for good ends
// the output quietly.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/NonBlockingWriter.h"
#include "platform/Timer.h"

namespace kestrel {

// Whether the view is worth writing to fd: it is open for writing and not the null device.
bool ViewWanted(int fd);

class ViewOutput {
public:
    // What may wait for the descriptor, about a thousand lines.
    static constexpr std::size_t MaxPending = 64 * 1024;
    // How soon a descriptor that took nothing is tried again.
    static constexpr int RetryMs = 200;

    // fd stays open and in its mode: it is shared with whoever else writes to it. The output writes
    // through a file description of its own where one is needed (NonBlockingWriter).
    ViewOutput(EventLoop& loop, int fd);
    ~ViewOutput();
    ViewOutput(const ViewOutput&) = delete;
    ViewOutput& operator=(const ViewOutput&) = delete;

    // Queues one line (the new-line is added); false when it was not taken: no room, or failed.
    bool Line(std::string_view text);
    // Writes what the descriptor takes now, without waiting.
    void Flush();

    bool Failed() const { return failed_; }
    std::size_t Pending() const { return pending_.size(); }

    // Before the first byte of a batch and once the batch is all written (or the output failed):
    // what shares the screen with the view steps aside and comes back.
    Event<> BeforeWrite;
    Event<> AfterWrite;
    // The descriptor failed for good; nothing is written any more.
    Event<> OnFailed;
    // Lines were refused, and what was queued is now all written: there is room again.
    Event<> OnRoom;

private:
    void schedule();
    void fail();

    EventLoop& loop_;
    NonBlockingWriter writer_;
    std::string pending_;
    bool posted_ = false;
    bool failed_ = false;
    // A line was refused since the queue was last written out.
    bool refused_ = false;
    // BeforeWrite was raised and AfterWrite is still due.
    bool steppedAside_ = false;
    std::unique_ptr<Timer> retry_;
    // A flush posted to the loop runs only while this output lives.
    std::shared_ptr<ViewOutput*> self_;
};

}  // namespace kestrel
