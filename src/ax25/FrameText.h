#pragma once
// AX.25 frames (address field onwards: no AGWPE leading byte, no check sequence) to and from the
// monitor notation "SRC>DST,DIGI1*,DIGI2:info" that Dire Wolf and APRS tools use. Standard library
// only: the Dire Wolf test tools use it without linking any of the node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::ax25 {

struct FrameAddress {
    std::string call;       // "N0CALL" or "N0CALL-7"
    bool repeated = false;  // H bit, for digipeaters only
};

struct ParsedFrame {
    std::string source;
    std::string destination;
    std::vector<FrameAddress> digipeaters;
    std::uint8_t control = 0;
    bool hasPid = false;  // I and UI frames with a byte after the control
    std::uint8_t pid = 0;
    std::string info;
};

// A UI frame (a command, control 03, PID F0) from "SRC>DST[,DIGI[*]...]:info". A '*' after a
// digipeater marks it and all before it as repeated, as the notation means. Calls are one to six
// letters or digits, sent in upper case, with an optional SSID 0-15; at most eight digipeaters.
// The info may write a byte as <0xNN> and holds at most 2048 bytes. nullopt for text that is not
// such a frame; *why, when given, then says what is wrong.
std::optional<std::string> FrameFromText(std::string_view text, std::string* why = nullptr);

// The addresses, control, PID and info of a frame; nullopt when the address field is cut short,
// has no end mark or fewer than two addresses, or no control byte follows; *why then says which.
std::optional<ParsedFrame> ParseFrame(std::string_view frame, std::string* why = nullptr);

// The notation, as the simulator shows frames: '*' follows the last repeated digipeater only, so
// FrameFromText reads it back to the same frame. Frames other than I and UI show the control byte
// instead of the info: "A>B <ctl 3F>". Unprintable bytes show as <0xNN>.
std::string FrameToText(std::string_view frame);

// The notation with every H bit shown, for end-to-end checks of what went over the air: '*' follows
// each digipeater whose H bit is set, and frames other than UI carry their type at the start of the
// info ("<SABM>", "<I>"). Unprintable bytes show as <0xNN>.
std::string FrameToDetailedText(std::string_view frame);

// Replaces <0xNN> escapes by their bytes; anything else stays as written.
std::string UnescapeBytes(std::string_view text);

// Writes bytes below 0x20 and from 0x7F up as <0xNN>.
std::string EscapeBytes(std::string_view bytes);
// The same, appended to out: nothing is allocated once out has the room.
void AppendEscaped(std::string& out, std::string_view bytes);

// FrameToText's notation appended to out, except that a frame without information shows its type
// ("<SABM>", "<RR>") where FrameToText shows the control byte, as the traffic view writes frames.
// Nothing is allocated once out has the room.
void AppendMonitorText(std::string& out, std::string_view frame);

}  // namespace kestrel::ax25
