// The floor of a worm tunnel: two relay processes, each an AGWPE client of its own engine, joined
// by one TCP connection. The near end sends every raw frame (kind K) its engine hears over that
// connection as the engine gave it; the far end cuts what arrives into messages and hands each K
// to its engine unchanged. The I/O of two nodes joined by a tunnel (two engine connections, one
// TCP hop) with no per-frame work beyond cutting each stream into messages.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AgwWire.h"
#include "BenchSocket.h"

using namespace kestrel::bench;

namespace {

void usage()
{
    std::fprintf(stderr, "usage: tunnelrelay --engine N (--hop-port P | --hop-port-file F) [--seconds S]\n"
                         "  Connects to the engine on 127.0.0.1:N as an AGWPE client.\n"
                         "  --hop-port P       the near end: sends the engine's K messages to the far end on\n"
                         "                     127.0.0.1:P\n"
                         "  --hop-port-file F  the far end: listens on a free port of 127.0.0.1, written to F,\n"
                         "                     and hands the K messages that come over it to the engine\n"
                         "  Ends when a connection closes or S seconds (default 300) have passed.\n");
}

// The far end's connection from the near one, or -1.
int acceptHop(const std::string& portFile)
{
    int bound = 0;
    const int listener = ListenLoopback(0, bound);
    if (listener < 0)
        return -1;
    WritePortFile(portFile, bound);
    const int fd = AcceptOne(listener, 20000);
    close(listener);
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    int enginePort = 0;
    int hopPort = 0;
    std::string hopPortFile;
    double seconds = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--engine" && i + 1 < argc)
            enginePort = std::atoi(argv[++i]);
        else if (arg == "--hop-port" && i + 1 < argc)
            hopPort = std::atoi(argv[++i]);
        else if (arg == "--hop-port-file" && i + 1 < argc)
            hopPortFile = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            usage();
            return 2;
        }
    }
    const bool nearEnd = hopPortFile.empty();
    if (enginePort <= 0 || enginePort > 65535 || (nearEnd && (hopPort <= 0 || hopPort > 65535)) ||
        (!nearEnd && hopPort != 0) || seconds <= 0) {
        usage();
        return 2;
    }

    // The engine, then the hop; each end forwards what it reads from one of them to the other.
    std::array<AgwConnection, 2> links;
    AgwConnection& engine = links[0];
    AgwConnection& hop = links[1];
    engine.fd = ConnectLoopback(enginePort, 10000);
    if (engine.fd < 0) {
        std::fprintf(stderr, "tunnelrelay: cannot connect to the engine on 127.0.0.1:%d\n", enginePort);
        return 1;
    }
    if (!WriteAll(engine.fd, OpeningRequests(nearEnd ? "RELAYA" : "RELAYB"), 5000)) {
        std::fprintf(stderr, "tunnelrelay: the opening messages could not be written\n");
        return 1;
    }
    hop.fd = nearEnd ? ConnectLoopback(hopPort, 10000) : acceptHop(hopPortFile);
    if (hop.fd < 0) {
        std::fprintf(stderr, "tunnelrelay: no connection to the other end\n");
        return 1;
    }

    const std::size_t source = nearEnd ? 0 : 1;
    std::string& sink = links[1 - source].out;
    long forwarded = 0;
    const double deadline = Now() + seconds;
    while (Now() < deadline) {
        // The engine's answers to the opening, and anything else that is not a raw frame, stay here.
        const long count = ExchangeAll(links, 0.1, [&](const MessageView& message, std::size_t from, double) {
            if (from == source && message.kind == 'K') {
                sink.append(message.whole);
                ++forwarded;
            }
        });
        if (count < 0)
            break;
    }
    close(engine.fd);
    close(hop.fd);
    std::fprintf(stderr, "tunnelrelay: %ld frames forwarded\n", forwarded);
    return 0;
}
