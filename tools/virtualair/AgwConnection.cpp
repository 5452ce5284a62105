/*
 * Turns AgwMessage values into bytes on a loopback TCP socket and back. open must succeed before
 * send or pump, since both use the descriptor it leaves in fd_. send builds one header plus data
 * and blocks until the whole of it is written. pump collects received bytes in pending_, which
 * keeps a partial message from one call to the next, and moves complete messages to inbox for the
 * caller to take.
 */
#include "AgwConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace air {

namespace {

constexpr std::size_t kHeaderLen = 36;
// Dire Wolf drops a client whose message is longer than this (and the slot stays broken), and
// nothing we receive legitimately comes near it either.
constexpr std::uint32_t kMaxData = 2048;
constexpr std::uint32_t kMaxReceive = 1 << 16;

void putLe32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Builds the value from the highest byte down: 2c 01 00 00 becomes 0x012c, or 300. The cast to an
// unsigned byte keeps a char above 0x7f from being sign-extended into the higher bits.
std::uint32_t getLe32(const std::string& in, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

// Writes a fixed 10-byte field. The call is cut to 9 characters so that at least one zero byte
// ends it, which is what getCall looks for.
void putCall(std::string& out, const std::string& call)
{
    std::string field = call.substr(0, 9);
    field.resize(10, '\0');
    out += field;
}

std::string getCall(const std::string& in, std::size_t at)
{
    std::string field = in.substr(at, 10);
    return field.substr(0, field.find('\0'));
}

}  // namespace

AgwConnection::~AgwConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool AgwConnection::open(int port, std::string* why)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *why = std::strerror(errno);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    int one = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool AgwConnection::send(const AgwMessage& m)
{
    if (m.data.size() > kMaxData)
        return false;
    std::string out;
    out += static_cast<char>(m.port);
    out.append(3, '\0');
    out += m.kind;
    out += '\0';
    out += static_cast<char>(m.pid);
    out += '\0';
    putCall(out, m.from);
    putCall(out, m.to);
    // The fields so far fill bytes 0 to 27, so the length lands at offset 28, where pump reads it.
    putLe32(out, static_cast<std::uint32_t>(m.data.size()));
    putLe32(out, 0);
    out += m.data;
    std::size_t done = 0;
    while (done < out.size()) {
        // The kernel may take only part of the buffer, so the loop goes on from done. MSG_NOSIGNAL
        // makes a closed peer an error return rather than a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AgwConnection::pump(Clock::time_point deadline)
{
    std::size_t before = inbox.size();
    while (inbox.size() == before) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Running out of time also returns true, so the caller must look at inbox to learn whether
        // a message came.
        if (left <= 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        while (pending_.size() >= kHeaderLen) {
            std::uint32_t len = getLe32(pending_, 28);
            if (len > kMaxReceive)
                return false;  // not an AGW stream we can follow
            if (pending_.size() < kHeaderLen + len)
                break;
            AgwMessage m;
            m.port = static_cast<std::uint8_t>(pending_[0]);
            m.kind = pending_[4];
            m.pid = static_cast<std::uint8_t>(pending_[6]);
            m.from = getCall(pending_, 8);
            m.to = getCall(pending_, 18);
            m.data = pending_.substr(kHeaderLen, len);
            pending_.erase(0, kHeaderLen + len);
            inbox.push_back(std::move(m));
        }
    }
    return true;
}

}  // namespace air
