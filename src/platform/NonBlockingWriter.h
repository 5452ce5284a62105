#pragma once
// NonBlockingWriter: writes to a descriptor the node shares with others (standard output and error)
// without ever waiting. A terminal or a pipe is opened again through /proc/self/fd for a file
// description of our own that is non-blocking: setting O_NONBLOCK on the shared one would change it
// for the shell and whoever else holds it, and a poll before a blocking write is no guarantee (a
// terminal stopped by ^S between the two, or one with less room than the write, still blocks it).
// A socket is sent to with MSG_DONTWAIT; a regular file is written as it is, since it never waits.
#include <string_view>

namespace kestrel {

class NonBlockingWriter {
public:
    enum class Kind { File, Socket, Pipe, Terminal };

    // fd stays open and in its mode.
    explicit NonBlockingWriter(int fd) noexcept;
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Writes what the descriptor takes now: the bytes taken (maybe fewer than given), 0 when it
    // takes nothing now, -1 once it has failed for good (a reader gone, a terminal hung up).
    long Write(std::string_view data) noexcept;
    // Whether a write now would take something, as far as poll tells: 1 yes, 0 not now, -1 the
    // descriptor has failed for good (a pipe's reader gone, a terminal hung up). No promise of
    // room: Write alone never waits.
    int Ready() noexcept;

    Kind Type() const { return kind_; }
    // A file takes all it is given: a write to it is never refused or cut.
    bool MayRefuse() const { return kind_ != Kind::File; }
    bool Failed() const { return failed_; }

private:
    long fail() noexcept;

    int fd_;
    // Our own file description, closed with the writer; -1 when fd_ is the one given.
    int own_ = -1;
    Kind kind_ = Kind::File;
    // A pipe that could not be opened again: poll, then write no more than the room POLLOUT promises.
    bool pollFirst_ = false;
    bool failed_ = false;
};

// What shares the terminal with the node's other output there (the status line): it steps aside
// before another writer's text and comes back after it, so neither is glued onto the other. The
// steps nest: it comes back once each step aside has had its return.
class ScreenSharer {
public:
    virtual void StepAside() noexcept = 0;
    virtual void ComeBack() noexcept = 0;

protected:
    ~ScreenSharer() = default;
};

// The one sharer that WriteWithoutWaiting steps aside, or none. A sharer that goes clears itself.
void ShareScreenWith(ScreenSharer* sharer) noexcept;
ScreenSharer* ScreenSharedWith() noexcept;

// One write of text to fd that never waits; what fd does not take now is lost. For a line of its
// own now and then (a message box, a failure notice), not for a stream of them. On a terminal, the
// screen's sharer steps aside for it.
bool WriteWithoutWaiting(int fd, std::string_view text) noexcept;
// The same for a line formatted as printf does it, up to 4 KiB.
[[gnu::format(printf, 2, 3)]] bool PrintWithoutWaiting(int fd, const char* format, ...) noexcept;

}  // namespace kestrel
