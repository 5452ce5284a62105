#include "worm/TunnelStream.h"

#include "text/TextHelpers.h"

namespace kestrel {

std::string BuildTunnelMessage(int port, const std::string& callFrom, const std::string& callTo, char kind,
                             std::size_t length, std::string_view data)
{
    agw::Header header;
    header.port = port;
    header.kind = kind;
    header.from = callFrom;
    header.to = callTo;
    std::string message;
    message.reserve(agw::HeaderSize + length);
    agw::AppendHeader(header, length, message);
    message.append(data.substr(0, length));
    return message;
}

TunnelStream::TunnelStream(const Logger& log, Side side)
    : log_(log),
      side_(side),
      framer_(log, "{L2}", MessageFramer::LowLengthBytesOnly{}, *this)
{
}

void TunnelStream::OnMessage(const agw::Header& header, std::string_view data)
{
    Decode(header, std::string(data));
}

void TunnelStream::Store(std::string_view bytes)
{
    framer_.Store(bytes);
}

void TunnelStream::Clear()
{
    framer_.Clear();
}

namespace {

// Data bytes 0 and 1 of a route announcement, low byte first.
int announcedPort(const std::string& data)
{
    return static_cast<std::uint8_t>(data[0]) + 256 * static_cast<std::uint8_t>(data[1]);
}

// The code of a warning is its first data byte when that is a digit character, kept as the
// character's own code.
int warningCode(char first)
{
    return first >= '0' && first <= '9' ? static_cast<std::uint8_t>(first) : 0;
}

}  // namespace

void TunnelStream::Decode(const agw::Header& header, const std::string& data)
{
    std::string from;
    std::string to;
    try {
        from = UpperCase(header.from);
        to = UpperCase(header.to);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (Initial)");
        return;
    }
    const bool server = side_ == Side::Server;
    try {
        switch (header.kind) {
        case 'D':
            log_.PutLog(5, server ? "{L2WS} Worm Message <D>" : "{L2WC} Worm Message <D>");
            log_.DumpHex(5, data);
            OnFrame(from, to, data);
            break;
        case 'Z':
            // Both ends log an announcement with the client's tag.
            log_.PutLog(5, "{L2WC} Worm Message <Z>");
            if (data.size() >= 2)
                OnRoute(from, announcedPort(data));
            break;
        case 'W':
            // Only a client reads warnings; a server consumes them like any other kind.
            if (server)
                break;
            log_.PutLog(5, "{L2WC} Worm Message <W>");
            if (!data.empty())
                OnWarning(from, data.substr(1), warningCode(data[0]));
            break;
        default:
            break;
        }
    } catch (...) {
        log_.PutLog(1, server ? "{L2} Exception on Module Decode (FrameD)" : "{L2} Exception on Module TL2.Decode (FrameK)");
    }
}

}  // namespace kestrel
