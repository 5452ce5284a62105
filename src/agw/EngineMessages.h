#pragma once
// What one message from the engine says, read from its header and data into a value the link
// acts on. Pure: nothing here logs or keeps state. Texts are views into the data given, valid
// as long as it is.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agw/MessageCodec.h"
#include "ax25/Frame.h"

namespace kestrel::agw {

// K: a raw frame heard on a port.
struct RawFrame {
    int port = 0;
    ax25::FrameView frame;
};

// H: one entry of a port's heard list; named: the header's from call holds a word (an engine
// answers an empty slot with a blank one).
struct HeardEntry {
    int port = 0;
    bool named = false;
    std::string_view text;
};

// g: a port's parameters.
struct PortParameters {
    int port = 0;
    std::string_view data;
};

// G: the port list, "count;name;name;...".
struct PortList {
    std::string_view data;
};

// R: the engine's version; fewer than 8 data bytes tell none.
struct Version {
    int major = 0;
    int minor = 0;
};

// X and x: the answer to a registration (registered when the first data byte is 1) or to its removal.
struct RegisterAnswer {
    std::string call;
    std::string_view data;
    bool registered = false;
};
struct UnregisterAnswer {
    std::string call;
    std::string_view data;
};

// C: a station connected. One text may report twice ("CONNECTED To" for a station that called
// the node, "CONNECTED With" for a link the node made): each report sees what the one before
// left of the text, as the line it handed on is taken off.
struct ConnectReport {
    bool his = true;
    std::string call;
    std::string text;  // the rest of the text when this report was read
    std::string line;  // its first line
};
struct Connected {
    int port = 0;
    int reports = 0;
    std::array<ConnectReport, 2> report;
};

// d: a link ended, as the engine words it.
struct Disconnected {
    enum class Way { RetryOut, His, My };
    int port = 0;
    Way way = Way::His;
    std::string call;
    std::string_view text;
    std::string line;
};

// D: data from a connected station.
struct StationData {
    int port = 0;
    std::string from;
    std::string to;
    std::uint8_t pid = 0;
    std::string_view data;
};

// Y: how many frames of a link the engine still holds (4 bytes, little-endian); the header names
// the link's two calls, in either order.
struct Outstanding {
    int port = 0;
    std::string from;
    std::string to;
    std::uint32_t frames = 0;
};

// U, I, S and T: the engine's monitor text of a frame (" 1:Fm N0CALL To APRS <UI ..."); a text
// without the port before its first ':' is broken.
struct MonitorText {
    char kind = 0;
    int port = 0;
    std::string_view text;
    bool hasPort = false;
};

// Any other kind, or a text that reports nothing.
struct Ignored {};

using EngineMessage =
    std::variant<RawFrame, HeardEntry, PortParameters, PortList, Version, RegisterAnswer, UnregisterAnswer, Connected,
                 Disconnected, StationData, Outstanding, MonitorText, Ignored>;

// Calls of the header are taken upper-cased.
EngineMessage DecodeMessage(const Header& header, std::string_view data);
// The same for a message of kind K alone, the one that comes for every frame heard.
inline RawFrame DecodeRawFrame(const Header& header, std::string_view data)
{
    return RawFrame{header.port, ax25::DecodeFrame(data)};
}

}  // namespace kestrel::agw
