/*
 * Opens loopback TCP connections for the load tools and writes to them without blocking. On the
 * listening side AcceptPeers binds a socket per port file, publishes the ports once all are bound,
 * then accepts one peer on each; ConnectLoopback is the other end. Both pass connected sockets
 * through prepared, which makes them non-blocking, so a send may be partial: FlushSome leaves the
 * rest in its buffer and WriteAll loops until it is empty. The caller owns the returned
 * descriptors.
 */
#include "BenchSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace kestrel::bench {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int prepared(int fd)
{
    const int on = 1;
    // Without TCP_NODELAY small frames could be held back waiting for an acknowledgement, which
    // would show up as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int ListenLoopback(int port, int& boundPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Lets a new run bind a fixed port while connections of an earlier one linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    socklen_t size = sizeof address;
    // With port 0 the kernel chose the port, so it has to be read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    boundPort = ntohs(address.sin_port);
    return fd;
}

int AcceptOne(int listener, int timeoutMs)
{
    pollfd waited{listener, POLLIN, 0};
    if (poll(&waited, 1, timeoutMs) <= 0)
        return -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? -1 : prepared(fd);
}

void WritePortFile(const std::string& file, int port)
{
    // Renamed into place so that the harness never reads a half-written port.
    const std::string temporary = file + ".tmp";
    // The unnamed stream closes at the end of this statement, before the rename makes the file
    // visible under its final name.
    std::ofstream(temporary) << port << "\n";
    std::rename(temporary.c_str(), file.c_str());
}

std::vector<int> AcceptPeers(int port, std::span<const std::string> portFiles, double timeoutS)
{
    std::vector<int> listeners;
    std::vector<int> ports;
    for (std::size_t i = 0; i < portFiles.size(); ++i) {
        const int wanted = i == 0 ? port : 0;
        int bound = 0;
        const int listener = ListenLoopback(wanted, bound);
        if (listener < 0) {
            std::fprintf(stderr, "loadgen: cannot listen on 127.0.0.1:%d\n", wanted);
            break;
        }
        listeners.push_back(listener);
        ports.push_back(bound);
    }
    // The size test skips this loop and the accepting one when a listener failed, so no port is
    // published that is about to close.
    for (std::size_t i = 0; listeners.size() == portFiles.size() && i < portFiles.size(); ++i) {
        if (!portFiles[i].empty())
            WritePortFile(portFiles[i], ports[i]);
    }
    std::vector<int> connections;
    const double deadline = Now() + timeoutS;
    for (std::size_t i = 0; listeners.size() == portFiles.size() && i < listeners.size(); ++i) {
        // One deadline covers all peers: with 30 s in total and 10 s spent on the first, the
        // second gets 20 s. The clamp matters because poll takes a negative timeout as no limit.
        const int fd = AcceptOne(listeners[i], static_cast<int>(std::max(0.0, deadline - Now()) * 1000));
        if (fd < 0) {
            std::fprintf(stderr, "loadgen: no peer connected within %.0f s\n", timeoutS);
            break;
        }
        connections.push_back(fd);
    }
    for (const int listener : listeners)
        close(listener);
    // A partial set is closed here, so the caller gets either one connection per port file or an
    // empty vector.
    if (connections.size() != portFiles.size()) {
        for (const int fd : connections)
            close(fd);
        connections.clear();
    }
    return connections;
}

int AcceptPeer(int port, const std::string& portFile, double timeoutS)
{
    const std::vector<int> connections = AcceptPeers(port, std::span<const std::string>(&portFile, 1), timeoutS);
    return connections.empty() ? -1 : connections.front();
}

int ConnectLoopback(int port, int timeoutMs)
{
    const double deadline = Now() + timeoutMs / 1000.0;
    do {
        // Each attempt uses a new socket, and one attempt is made even with a timeout of 0.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const sockaddr_in address = loopback(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return prepared(fd);
        close(fd);
        usleep(20000);
    } while (Now() < deadline);
    return -1;
}

bool FlushSome(int fd, std::string& pending)
{
    std::size_t done = 0;
    while (done < pending.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t count = send(fd, pending.data() + done, pending.size() - done, MSG_NOSIGNAL);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    pending.erase(0, done);
    return true;
}

bool WriteAll(int fd, std::string_view bytes, int timeoutMs)
{
    std::string pending(bytes);
    const double deadline = Now() + timeoutMs / 1000.0;
    while (!pending.empty()) {
        if (!FlushSome(fd, pending))
            return false;
        if (pending.empty())
            break;
        if (Now() > deadline)
            return false;
        pollfd waited{fd, POLLOUT, 0};
        // Waits in slices of 10 ms so that the deadline is checked again even when no room
        // appears.
        poll(&waited, 1, 10);
    }
    return true;
}

}  // namespace kestrel::bench
