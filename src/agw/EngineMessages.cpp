/*
 * Turns one engine message, header and data, into the variant alternative that fits its kind
 * letter. DecodeMessage picks by kind and fills most values directly, while connection and
 * disconnection texts go to helpers that look for fixed phrases and cut calls and lines from
 * copies. Data too short for its kind, or an ending worded in no known way, comes out as Ignored.
 */
#include "agw/EngineMessages.h"

#include "text/TextHelpers.h"

namespace kestrel::agw {

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The station's call in a connection text: the fifth word, up to the end of its line.
std::string callInText(std::string text)
{
    // text is this function's own copy, so the words taken off here stay in the caller's string.
    for (int word = 0; word < 4; ++word)
        NextWord(text);
    return NextToken(text, '\r');
}

Connected decodeConnected(int port, std::string_view data)
{
    Connected connected;
    connected.port = port;
    std::string rest(data);
    auto report = [&](bool his) {
        // Each of the two phrases below is tested once, so the index never passes the array's two
        // entries.
        ConnectReport& entry = connected.report[static_cast<std::size_t>(connected.reports++)];
        entry.his = his;
        entry.call = callInText(rest);
        // Kept before the first line is cut off, so text still holds that line.
        entry.text = rest;
        entry.line = NextToken(rest, '\r');
    };
    if (contains(rest, "CONNECTED To"))
        report(true);
    // Searches only what the first report left: a phrase in the line already taken off counts no
    // more.
    if (contains(rest, "CONNECTED With"))
        report(false);
    return connected;
}

EngineMessage decodeDisconnected(const Header& header, std::string_view data)
{
    if (!contains(data, "DISCONNECTED"))
        return Ignored{};
    Disconnected ended;
    ended.port = header.port;
    ended.text = data;
    const std::string text(data);
    // Tested first, so a text with RETRYOUT is a retry-out even when it also holds From or With.
    if (contains(data, "RETRYOUT")) {
        ended.way = Disconnected::Way::RetryOut;
        ended.call = callInText(text);
    } else if (contains(data, "From")) {
        ended.way = Disconnected::Way::His;
        ended.call = callInText(text);
    } else if (contains(data, "With")) {
        // From and to change places on the node's own link.
        ended.way = Disconnected::Way::My;
        ended.call = UpperCase(header.to);
    } else {
        return Ignored{};
    }
    std::string rest = text;
    ended.line = NextToken(rest, '\r');
    return ended;
}

}  // namespace

EngineMessage DecodeMessage(const Header& header, std::string_view data)
{
    switch (header.kind) {
    case 'K':
        return DecodeRawFrame(header, data);
    case 'H': {
        std::string from = header.from;
        return HeardEntry{header.port, !NextWord(from).empty(), data};
    }
    case 'g':
        return PortParameters{header.port, data};
    case 'G':
        return PortList{data};
    case 'R': {
        if (data.size() < 8)
            return Ignored{};
        auto byte = [&data](std::size_t at) { return static_cast<int>(static_cast<std::uint8_t>(data[at])); };
        // Two little-endian 16-bit numbers, at bytes 0 and 4: bytes D5 07 give 213 + 256 * 7 =
        // 2005.
        return Version{byte(0) + 256 * byte(1), byte(4) + 256 * byte(5)};
    }
    case 'X':
        return RegisterAnswer{UpperCase(header.from), data, !data.empty() && data[0] == 1};
    case 'x':
        return UnregisterAnswer{UpperCase(header.from), data};
    case 'C':
        return decodeConnected(header.port, data);
    case 'd':
        return decodeDisconnected(header, data);
    case 'D':
        return StationData{header.port, UpperCase(header.from), UpperCase(header.to), header.pid, data};
    case 'Y': {
        if (data.size() < 4)
            return Ignored{};
        std::uint32_t frames = 0;
        // Runs from byte 3 down to byte 0, so the low byte is shifted in last: 2C 01 00 00 gives
        // 300.
        for (std::size_t at = 4; at-- > 0;)
            frames = frames << 8 | static_cast<std::uint8_t>(data[at]);
        return Outstanding{header.port, UpperCase(header.from), UpperCase(header.to), frames};
    }
    case 'U':
    case 'I':
    case 'S':
    case 'T': {
        // Without a ':' find gives npos and substr takes the whole text.
        std::string portText(data.substr(0, data.find(':')));
        return MonitorText{header.kind, header.port, data, !NextWord(portText).empty()};
    }
    default:
        return Ignored{};
    }
}

}  // namespace kestrel::agw
