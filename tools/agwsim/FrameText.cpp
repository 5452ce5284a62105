/*
 * Converts between the one-line notation SRC>DST,PATH:info and the bytes of an AX.25 frame.
 * FrameFromText cuts the text at its first '>' and ':' and has encodeAddress append one 7-byte
 * block per call, destination first. ParseFrame goes the other way, taking blocks until one
 * carries the end bit, then control, PID and info. FrameToText prints what ParseFrame found. Text
 * can describe UI frames only, while parsing takes other control bytes too.
 */
#include "agwsim/FrameText.h"

#include <cctype>
#include <cstdio>

namespace kestrel::sim {

namespace {

// Lowest bit of an address's seventh byte, set on the last address of the frame.
constexpr std::uint8_t EndOfAddress = 0x01;
constexpr std::uint8_t RepeatedBit = 0x80;
// Same bit as RepeatedBit: the position of the address decides the meaning, command in the
// destination, already repeated in a digipeater.
constexpr std::uint8_t CommandBit = 0x80;
constexpr std::uint8_t ReservedBits = 0x60;
constexpr std::size_t MaxDigipeaters = 8;

bool isUiOrI(std::uint8_t control) { return control == 0x03 || control == 0x13 || (control & 0x01) == 0; }

// "CALL" or "CALL-N" to its 7 address bytes; false when the call is not valid.
bool encodeAddress(std::string_view text, std::uint8_t flags, std::string& out) {
    std::string_view call = text;
    int ssid = 0;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        call = text.substr(0, dash);
        std::string_view digits = text.substr(dash + 1);
        // Two digits at most, so "CALL-" and "CALL-007" are refused and the sum below stays small.
        if (digits.empty() || digits.size() > 2) return false;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            ssid = ssid * 10 + (c - '0');
        }
        // The SSID has four bits in the address byte.
        if (ssid > 15) return false;
    }
    if (call.empty() || call.size() > 6) return false;
    for (char c : call)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    // Nothing is appended before all checks have passed. Short calls are padded with spaces to six
    // characters, and letters keep their case.
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < call.size() ? call[i] : ' ';
        // The shift leaves the low bit free for the end mark: 'A' 0x41 becomes 0x82.
        out += static_cast<char>(static_cast<std::uint8_t>(c) << 1);
    }
    // SSID 7 on the last address gives 0x60 | 0x0E | 0x01 = 0x6F.
    out += static_cast<char>(ReservedBits | (ssid << 1) | flags);
    return true;
}

// Needs a full 7-byte block. SSID 0 gets no suffix, so "CALL-0" comes back as "CALL".
std::string decodeAddress(std::string_view address) {
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(address[i]) >> 1);
        if (c != ' ') call += c;
    }
    const int ssid = (static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F;
    if (ssid != 0) call += "-" + std::to_string(ssid);
    return call;
}

}  // namespace

std::optional<std::string> FrameFromText(std::string_view text) {
    const auto colon = text.find(':');
    const auto arrow = text.find('>');
    // A '>' after the first colon belongs to the info, so it cannot stand in for the header's own.
    if (colon == std::string_view::npos || arrow == std::string_view::npos || arrow > colon) return std::nullopt;
    const std::string_view source = text.substr(0, arrow);
    std::string_view path = text.substr(arrow + 1, colon - arrow - 1);

    std::vector<std::string_view> calls;
    // Runs at least once, so calls has a front even for an empty path; encodeAddress then refuses
    // the empty call.
    while (true) {
        const auto comma = path.find(',');
        calls.push_back(path.substr(0, comma));
        if (comma == std::string_view::npos) break;
        path.remove_prefix(comma + 1);
    }
    const std::string_view destination = calls.front();
    std::vector<std::string_view> digipeaters(calls.begin() + 1, calls.end());
    if (digipeaters.size() > MaxDigipeaters) return std::nullopt;

    std::size_t repeatedUpTo = 0;  // count of digipeaters marked repeated
    // A star counts for its digipeater and those before it: "A,B*,C" gives 2, so A and B get the
    // repeated bit. With several stars the last one decides.
    for (std::size_t i = 0; i < digipeaters.size(); ++i) {
        if (!digipeaters[i].empty() && digipeaters[i].back() == '*') {
            digipeaters[i].remove_suffix(1);
            repeatedUpTo = i + 1;
        }
    }

    std::string frame;
    // A UI frame is a command: C bit set in the destination, clear in the source.
    if (!encodeAddress(destination, CommandBit, frame)) return std::nullopt;
    if (!encodeAddress(source, digipeaters.empty() ? EndOfAddress : 0, frame)) return std::nullopt;
    for (std::size_t i = 0; i < digipeaters.size(); ++i) {
        std::uint8_t flags = i < repeatedUpTo ? RepeatedBit : 0;
        if (i + 1 == digipeaters.size()) flags |= EndOfAddress;
        if (!encodeAddress(digipeaters[i], flags, frame)) return std::nullopt;
    }
    // Control 0x03 is UI, PID 0xF0 means no layer 3 protocol.
    frame += '\x03';
    frame += '\xF0';
    frame += text.substr(colon + 1);
    return frame;
}

std::optional<ParsedFrame> ParseFrame(std::string_view frame) {
    ParsedFrame parsed;
    std::size_t position = 0;
    bool ended = false;
    for (int index = 0; !ended; ++index) {
        // Ten addresses at most: destination, source and eight digipeaters. A frame without an end
        // bit fails here instead of running on into its data.
        if (frame.size() < position + 7 || index >= 2 + static_cast<int>(MaxDigipeaters)) return std::nullopt;
        const std::string_view address = frame.substr(position, 7);
        const auto last = static_cast<std::uint8_t>(address[6]);
        ended = (last & EndOfAddress) != 0;
        if (index == 0) {
            parsed.destination = decodeAddress(address);
            // An end bit on the destination would leave the frame without a source.
            if (ended) return std::nullopt;
        } else if (index == 1) {
            parsed.source = decodeAddress(address);
        } else {
            parsed.digipeaters.push_back({decodeAddress(address), (last & RepeatedBit) != 0});
        }
        position += 7;
    }
    if (position >= frame.size()) return std::nullopt;
    parsed.control = static_cast<std::uint8_t>(frame[position++]);
    if (isUiOrI(parsed.control) && position < frame.size()) {
        parsed.hasPid = true;
        parsed.pid = static_cast<std::uint8_t>(frame[position++]);
        parsed.info = std::string(frame.substr(position));
    }
    return parsed;
}

std::string FrameToText(std::string_view frame) {
    const auto parsed = ParseFrame(frame);
    if (!parsed) return "<bad frame of " + std::to_string(frame.size()) + " bytes>";
    // One star after the last repeated digipeater is enough, since FrameFromText reads it as
    // covering the earlier ones.
    std::size_t lastRepeated = 0;
    for (std::size_t i = 0; i < parsed->digipeaters.size(); ++i)
        if (parsed->digipeaters[i].repeated) lastRepeated = i + 1;
    std::string text = parsed->source + ">" + parsed->destination;
    for (std::size_t i = 0; i < parsed->digipeaters.size(); ++i) {
        text += "," + parsed->digipeaters[i].call;
        if (i + 1 == lastRepeated) text += "*";
    }
    // Without a PID there is no info to show, so the control byte stands in: 0x3F prints as " <ctl
    // 3F>".
    if (parsed->hasPid) return text + ":" + parsed->info;
    char control[16];
    std::snprintf(control, sizeof control, " <ctl %02X>", parsed->control);
    return text + control;
}

}  // namespace kestrel::sim
