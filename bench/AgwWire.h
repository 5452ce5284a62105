#pragma once
// The little of the AGWPE wire that the load tools need: building a message and cutting whole
// messages off a received byte stream without copying them. Kept lean on purpose: the tools
// measure the node, so their own per-frame work must stay small beside it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "BenchSocket.h"

namespace kestrel::bench {

constexpr std::size_t HeaderSize = 36;

// One message; agwPort is the header's 0-based port byte.
std::string Message(std::uint8_t agwPort, char kind, std::string_view from, std::string_view data);

// A frame's number, written into its text as this many hex digits so that what comes back tells
// which frame it is.
constexpr std::size_t SequenceDigits = 8;
void PutSequence(char* at, long sequence);
// The number at `at`, or -1 when the digits are not all hex.
long ReadSequence(const char* at);

struct MessageView {
    std::uint8_t agwPort = 0;
    char kind = 0;
    std::string_view from;  // up to the first zero byte of the field
    std::string_view data;
    std::string_view whole;  // header and data as received
};

// What a peer sends the engine first, as the node does: registration of call, the port list,
// the version, and the request for raw frames.
std::string OpeningRequests(std::string_view call);

// The engine's answer to one of the peer's opening requests (registration X, port list G,
// version R, port capabilities g), appended to out; false for any other kind.
bool AnswerOpening(const MessageView& message, std::string& out);

class Reassembler {
public:
    // Room for n more bytes at the end of the buffer; Commit tells how many were written there.
    char* Reserve(std::size_t n);
    void Commit(std::size_t n) { size_ += n; }

    // Hands every complete message to f, in order, then keeps only the incomplete rest.
    template <typename F>
    void Drain(F&& f)
    {
        while (size_ - head_ >= HeaderSize) {
            const char* at = buffer_.data() + head_;
            const std::size_t length = static_cast<std::uint8_t>(at[28]) + 256u * static_cast<std::uint8_t>(at[29]);
            if (size_ - head_ < HeaderSize + length)
                break;
            MessageView view;
            view.agwPort = static_cast<std::uint8_t>(at[0]);
            view.kind = at[4];
            const std::string_view field(at + 8, 10);
            view.from = field.substr(0, field.find('\0'));
            view.data = std::string_view(at + HeaderSize, length);
            view.whole = std::string_view(at, HeaderSize + length);
            head_ += HeaderSize + length;
            f(view);
        }
        compact();
    }

    std::size_t Buffered() const { return size_ - head_; }

    // One turn of a tool's loop on a non-blocking connection: writes what of out the kernel
    // takes, waits at most waitS for bytes from the peer (or for room for the rest), reads what
    // came and hands every whole message to f with the time of the read. The bytes read, 0 when
    // none, -1 when the connection is gone (said on standard error).
    template <typename F>
    long Exchange(int fd, std::string& out, double waitS, F&& f)
    {
        const long count = receive(fd, out, waitS);
        if (count > 0) {
            const double readAt = Now();
            Drain([&](const MessageView& message) { f(message, readAt); });
        }
        return count;
    }

    // One read of what the kernel holds for fd: the bytes read, 0 when none, -1 when the
    // connection is gone.
    long ReadFrom(int fd);

private:
    long receive(int fd, std::string& out, double waitS);
    void compact();

    std::string buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// One connection of a tool to a peer: what came and waits to be cut, what waits to go.
struct AgwConnection {
    int fd = -1;
    Reassembler in;
    std::string out;
};

// The most connections one ExchangeAll serves: the generator's two engines of a tunnel.
constexpr std::size_t MaxConnections = 2;

// Exchange over several connections at once: writes what of each one's out the kernel takes,
// waits at most waitS for bytes on any of them (or room for a rest), reads every one that has
// some, and hands each whole message to f with the index of its connection and the time of the
// read. The bytes read, 0 when none, -1 when a connection is gone (the caller says so).
long ReceiveAll(std::span<AgwConnection> connections, double waitS);
template <typename F>
long ExchangeAll(std::span<AgwConnection> connections, double waitS, F&& f)
{
    const long count = ReceiveAll(connections, waitS);
    if (count > 0) {
        const double readAt = Now();
        for (std::size_t index = 0; index < connections.size(); ++index)
            connections[index].in.Drain([&](const MessageView& message) { f(message, index, readAt); });
    }
    return count;
}

}  // namespace kestrel::bench
