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

TunnelStream::TunnelStream(const Logger& log, Side side, TunnelMessageHandler& handler)
    : log_(log), side_(side), handler_(handler), framer_(log, "{L2}", MessageFramer::LowLengthBytesOnly{}, *this)
{
}

void TunnelStream::OnMessage(const agw::Header& header, std::string_view data)
{
    handler_.OnMessageRead();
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
    const bool named = log_.Guard("{L2} Exception on Module TL2.Decode (Initial)", false, [&] {
        from = UpperCase(header.from);
        to = UpperCase(header.to);
        return true;
    });
    if (!named)
        return;
    const char* failureLine = side_ == Side::Server ? "{L2} Exception on Module Decode (FrameD)"
                                                    : "{L2} Exception on Module TL2.Decode (FrameK)";
    log_.Guard(failureLine, [&] { handOn(header.kind, from, to, data); });
}

void TunnelStream::handOn(char kind, const std::string& from, const std::string& to, const std::string& data)
{
    const bool server = side_ == Side::Server;
    switch (kind) {
    case 'D':
        log_.PutLog(5, server ? "{L2WS} Worm Message <D>" : "{L2WC} Worm Message <D>");
        log_.DumpHex(5, data);
        handler_.OnFrame(from, to, data);
        break;
    case 'Z':
        // Both ends log an announcement with the client's tag.
        log_.PutLog(5, "{L2WC} Worm Message <Z>");
        if (data.size() >= 2)
            handler_.OnAnnouncement(from, announcedPort(data));
        break;
    case 'W':
        // Only a client reads warnings; a server consumes them like any other kind.
        if (server)
            break;
        log_.PutLog(5, "{L2WC} Worm Message <W>");
        if (!data.empty())
            handler_.OnWarning(from, data.substr(1), warningCode(data[0]));
        break;
    default:
        break;
    }
}

}  // namespace kestrel
