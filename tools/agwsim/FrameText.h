#pragma once
// AX.25 frames (address field onwards, no check sequence, no AGWPE leading byte) to and from the
// monitor notation "SRC>DST,DIGI1*,DIGI2:info" that Dire Wolf and APRS tools use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::sim {

struct FrameAddress {
    std::string call;  // "N0CALL" or "N0CALL-7"
    bool repeated = false;  // H bit, for digipeaters only
};

struct ParsedFrame {
    std::string source;
    std::string destination;
    std::vector<FrameAddress> digipeaters;
    std::uint8_t control = 0;
    bool hasPid = false;
    std::uint8_t pid = 0;
    std::string info;
};

// A UI frame (control 03, PID F0) from "SRC>DST[,DIGI[*]...]:info". A '*' after a digipeater
// marks it and all before it as repeated, as the notation means. Calls are one to six letters or
// digits with an optional SSID 0-15; at most eight digipeaters. nullopt for text that is not such.
std::optional<std::string> FrameFromText(std::string_view text);

// The address field, control, PID and info of a frame; nullopt when the address field is cut
// short or has no end mark.
std::optional<ParsedFrame> ParseFrame(std::string_view frame);

// The notation above for a frame; '*' follows the last repeated digipeater. Frames other than
// I and UI show the control byte instead of an info part: "A>B <ctl 3F>".
std::string FrameToText(std::string_view frame);

}  // namespace kestrel::sim
