#pragma once
// Loopback TCP for the load tools: plain non-blocking POSIX sockets, no event library, so the
// tools add as little as possible of their own to what they measure.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::bench {

// Listens on 127.0.0.1:port (0 picks a free port); returns the socket, or -1. boundPort gets the port.
int ListenLoopback(int port, int& boundPort);
// Writes the port to the file for a harness that waits for it.
void WritePortFile(const std::string& file, int port);
// Waits at most timeoutMs for one connection; returns it non-blocking with TCP_NODELAY, or -1.
int AcceptOne(int listener, int timeoutMs);
// The generator's side of the start: listens on 127.0.0.1:port (0: a free one), writes the port
// to portFile (when given) and waits at most timeoutS for the peer. The connection, or -1 after
// saying why on standard error.
int AcceptPeer(int port, const std::string& portFile, double timeoutS);
// The same for one engine per port file (the first on port, the others on free ones), each port
// written to its file once all listen: a connection per file, in their order, or none.
std::vector<int> AcceptPeers(int port, std::span<const std::string> portFiles, double timeoutS);
// Connects to 127.0.0.1:port, retrying for at most timeoutMs; returns the socket as AcceptOne does.
int ConnectLoopback(int port, int timeoutMs);

// Writes what the kernel takes now; erases it from pending. False on a broken connection.
bool FlushSome(int fd, std::string& pending);
// Writes all of it, waiting for room at most timeoutMs. For the few start-up messages.
bool WriteAll(int fd, std::string_view bytes, int timeoutMs);

// Seconds on the monotonic clock.
double Now();

}  // namespace kestrel::bench
