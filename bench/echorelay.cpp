// The floor of this architecture: an AGWPE client that opens the session as the node does and
// sends every raw frame (kind K) straight back, unchanged. One read and one write per batch of
// whatever arrived; no per-frame work beyond cutting the stream into messages.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AgwWire.h"
#include "BenchSocket.h"

using namespace kestrel::bench;

namespace {

void usage()
{
    std::fprintf(stderr, "usage: echorelay --port N [--seconds S]\n"
                         "  Connects to the load generator on 127.0.0.1:N and echoes its K messages\n"
                         "  until it closes the connection or S seconds (default 300) have passed.\n");
}

}  // namespace

// Exits with 2 for bad arguments and 1 when the session cannot be opened. Once echoing has begun
// the result is 0, however the loop ends.
int main(int argc, char** argv)
{
    int port = 0;
    double seconds = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails this test and falls through to the usage
        // text.
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            usage();
            return 2;
        }
    }
    // A missing port stays 0 and atoi turns text without a number into 0, so both are refused
    // here.
    if (port <= 0 || port > 65535 || seconds <= 0) {
        usage();
        return 2;
    }

    const int fd = ConnectLoopback(port, 10000);
    if (fd < 0) {
        std::fprintf(stderr, "echorelay: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!WriteAll(fd, OpeningRequests("ECHO"), 5000)) {
        std::fprintf(stderr, "echorelay: the opening messages could not be written\n");
        return 1;
    }

    Reassembler in;
    std::string out;
    // Counted when a frame is queued in out, not when it is written.
    long echoed = 0;
    const double deadline = Now() + seconds;
    while (Now() < deadline) {
        // Without pending output POLLOUT stays off, or poll would return at once and the loop
        // would spin.
        pollfd waited{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        // The 100 ms limit lets an idle loop look at the deadline about ten times a second.
        if (poll(&waited, 1, 100) < 0)
            break;
        // A hang-up or error also leads to read, whose result then tells how the connection ended.
        if (waited.revents & (POLLIN | POLLHUP | POLLERR)) {
            char* room = in.Reserve(262144);
            const ssize_t count = read(fd, room, 262144);
            // 0 means the load generator closed its end; EAGAIN and EINTR only mean nothing was
            // read this time.
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (count > 0) {
                in.Commit(static_cast<std::size_t>(count));
                in.Drain([&](const MessageView& message) {
                    // Messages of other kinds are consumed without an answer.
                    if (message.kind == 'K') {
                        out.append(message.whole);
                        ++echoed;
                    }
                });
            }
        }
        // Tried straight after the read, without waiting for POLLOUT; what the socket does not
        // take stays in out for the next round.
        if (!out.empty() && !FlushSome(fd, out))
            break;
    }
    close(fd);
    std::fprintf(stderr, "echorelay: %ld frames echoed\n", echoed);
    return 0;
}
