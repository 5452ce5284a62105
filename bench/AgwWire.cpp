/*
 * Builds AGWPE messages and moves them over one or two non-blocking sockets. Each turn runs
 * through exchangeBytes, which flushes waiting output, sleeps in ppoll, then has each ready side's
 * Reassembler read into its own buffer. Drain cuts whole messages from between head_ and size_,
 * and compact reclaims the space. The views Drain hands out point into that buffer, so they must
 * not be kept after it returns.
 */
#include "AgwWire.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel::bench {

std::string Message(std::uint8_t agwPort, char kind, std::string_view from, std::string_view data)
{
    std::string bytes(HeaderSize, '\0');
    bytes[0] = static_cast<char>(agwPort);
    bytes[4] = kind;
    // The field is ten bytes: a shorter call stays zero-padded, and one of ten or more fills it
    // with no closing zero.
    from = from.substr(0, 10);
    bytes.replace(8, from.size(), from);
    // The length goes low byte first, as Drain reads it: 300 bytes give 44 and 1. Two bytes carry
    // at most 65535.
    bytes[28] = static_cast<char>(data.size() % 256);
    bytes[29] = static_cast<char>((data.size() / 256) % 256);
    bytes.append(data);
    return bytes;
}

void PutSequence(char* at, long sequence)
{
    static const char digits[] = "0123456789ABCDEF";
    // Fills from the last digit back, so 300 becomes 0000012C; only the low 32 bits fit.
    for (std::size_t i = SequenceDigits; i-- > 0; sequence >>= 4)
        at[i] = digits[sequence & 0xF];
}

// Branch-free: it runs for every frame that comes back.
long ReadSequence(const char* at)
{
    static const auto values = [] {
        std::array<std::int8_t, 256> table{};
        table.fill(-1);
        for (int c = 0; c < 16; ++c)
            table[static_cast<unsigned char>("0123456789ABCDEF"[c])] = static_cast<std::int8_t>(c);
        return table;
    }();
    long value = 0;
    int invalid = 0;
    for (std::size_t i = 0; i < SequenceDigits; ++i) {
        const int digit = values[static_cast<unsigned char>(at[i])];
        // One -1 from the table sets the sign bit for good, so a single test after the loop covers
        // all digits. Lowercase letters count as invalid too.
        invalid |= digit;
        value = (value << 4) | (digit & 0xF);
    }
    return invalid < 0 ? -1 : value;
}

std::string OpeningRequests(std::string_view call)
{
    return Message(0, 'X', call, {}) + Message(0, 'G', {}, {}) + Message(0, 'R', {}, {}) + Message(0, 'k', {}, {});
}

bool AnswerOpening(const MessageView& message, std::string& out)
{
    switch (message.kind) {
    case 'X':
        out += Message(0, 'X', message.from, std::string_view("\x01", 1));
        return true;
    case 'G':
        // The explicit length keeps the closing zero byte, which a view made from the literal
        // alone would drop.
        out += Message(0, 'G', {}, std::string_view("2;Port1 bench in;Port2 bench out;\0", 34));
        return true;
    case 'R':
        out += Message(0, 'R', {}, std::string_view("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8));
        return true;
    case 'g':
        out +=
            Message(message.agwPort, 'g', {}, std::string_view("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12));
        return true;
    default:
        return false;
    }
}

char* Reassembler::Reserve(std::size_t n)
{
    // The buffer only grows; size_, not buffer_.size(), marks the end of the received bytes.
    if (buffer_.size() < size_ + n)
        buffer_.resize(size_ + n);
    return buffer_.data() + size_;
}

namespace {

// One connection as the exchange sees it: the socket, what waits to go, where what comes goes.
struct Side {
    int fd;
    std::string* out;
    Reassembler* in;
};

long exchangeBytes(std::span<const Side> sides, double waitS)
{
    std::array<pollfd, MaxConnections> waited{};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const Side& side = sides[i];
        if (!side.out->empty() && !FlushSome(side.fd, *side.out))
            return -1;
        // POLLOUT is asked for only when the flush left a rest; otherwise a writable socket would
        // end the wait at once.
        waited[i] = {side.fd, static_cast<short>(POLLIN | (side.out->empty() ? 0 : POLLOUT)), 0};
    }
    const auto seconds = static_cast<time_t>(waitS);
    const timespec timeout{seconds, static_cast<long>((waitS - static_cast<double>(seconds)) * 1e9)};
    if (ppoll(waited.data(), sides.size(), &timeout, nullptr) < 0)
        return errno == EINTR ? 0 : -1;
    long total = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        // Hang-ups and errors are read too, since the read is what turns them into -1. Room to
        // write alone is left to the next call's flush.
        if (!(waited[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const long count = sides[i].in->ReadFrom(sides[i].fd);
        if (count < 0)
            return -1;
        total += count;
    }
    return total;
}

}  // namespace

long ReceiveAll(std::span<AgwConnection> connections, double waitS)
{
    std::array<Side, MaxConnections> sides{};
    const std::size_t count = std::min(connections.size(), MaxConnections);
    for (std::size_t i = 0; i < count; ++i)
        sides[i] = {connections[i].fd, &connections[i].out, &connections[i].in};
    return exchangeBytes(std::span<const Side>(sides.data(), count), waitS);
}

long Reassembler::receive(int fd, std::string& out, double waitS)
{
    const Side side{fd, &out, this};
    const long count = exchangeBytes(std::span<const Side>(&side, 1), waitS);
    if (count < 0)
        std::fprintf(stderr, "loadgen: the peer closed the connection\n");
    return count;
}

long Reassembler::ReadFrom(int fd)
{
    constexpr std::size_t ReadSize = 262144;
    const ssize_t count = read(fd, Reserve(ReadSize), ReadSize);
    // A read of 0 bytes is the peer's orderly close, while EAGAIN and EINTR just mean nothing this
    // time.
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
        return -1;
    if (count < 0)
        return 0;
    Commit(static_cast<std::size_t>(count));
    return count;
}

void Reassembler::compact()
{
    if (head_ == size_) {
        head_ = size_ = 0;
        return;
    }
    // Move the partial message to the front only when it is cheap beside what was consumed.
    if (head_ >= 65536 || head_ * 2 >= size_) {
        // With head_ at 100 and size_ at 150 the last 50 bytes move; with head_ at 40 nothing does
        // yet. The two ranges may overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + head_, size_ - head_);
        size_ -= head_;
        head_ = 0;
    }
}

}  // namespace kestrel::bench
