/*
 * Turns monitor-style text into a raw frame and back. RawFrame splits the text and has Address
 * encode each station in seven bytes, the destination first although the text names the source
 * first. FrameText collects such fields up to the one with the end bit, then steps over the
 * control byte and PID. Both ask carriesPid, so they agree on where the information begins.
 */
#include "support/FrameText.h"

#include <stdexcept>
#include <vector>

namespace kestrel::test {

namespace {

std::vector<std::string> splitAt(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        // Empty text still gives one empty part, so the result is never empty and RawFrame may
        // take path.front().
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool carriesPid(std::uint8_t control)
{
    return (control & 0x01) == 0 || (control & 0xEF) == 0x03;
}

std::string callOf(std::string_view address)
{
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(address[i]) >> 1);
        if (c != ' ')
            call += c;
    }
    // The SSID sits in bits 1 to 4: 0x63 >> 1 is 0x31, and its low four bits give 1.
    const int ssid = (static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F;
    if (ssid != 0)
        call += "-" + std::to_string(ssid);
    return call;
}

}  // namespace

std::string Address(std::string_view call, bool hBit, bool last)
{
    const auto dash = call.find('-');
    std::string base(call.substr(0, dash));
    const int ssid = dash == std::string_view::npos ? 0 : std::stoi(std::string(call.substr(dash + 1)));
    if (base.size() > 6 || ssid < 0 || ssid > 15)
        throw std::invalid_argument("not an AX.25 call: " + std::string(call));
    base.resize(6, ' ');
    std::string address;
    // The shift leaves bit 0 clear in the six call bytes, so only the seventh can mark the end:
    // 'A' 0x41 becomes 0x82.
    for (char c : base)
        address += static_cast<char>(static_cast<std::uint8_t>(c) << 1);
    // "WIDE2-1" as an unrepeated last address ends in 0x60 | 0x02 | 0x01 = 0x63; a repeated
    // "RELAY" before it ends in 0xE0.
    address += static_cast<char>((hBit ? 0x80 : 0) | 0x60 | (ssid << 1) | (last ? 1 : 0));
    return address;
}

std::string RawFrame(std::string_view text, std::uint8_t control, int pid)
{
    const auto colon = text.find(':');
    const std::string_view header = text.substr(0, colon);
    const auto arrow = header.find('>');
    if (arrow == std::string_view::npos)
        throw std::invalid_argument("no '>' in frame text: " + std::string(text));
    const std::string_view source = header.substr(0, arrow);
    std::vector<std::string> path = splitAt(header.substr(arrow + 1), ',');
    const std::string destination = path.front();
    path.erase(path.begin());

    std::string frame(1, '\0');
    frame += Address(destination, true, false);
    // With no digipeaters the source is the last address and carries the end bit.
    frame += Address(source, false, path.empty());
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::string call = path[i];
        const bool repeated = !call.empty() && call.back() == '*';
        if (repeated)
            call.pop_back();
        frame += Address(call, repeated, i + 1 == path.size());
    }
    frame += static_cast<char>(control);
    if (pid >= 0 && pid <= 255 && carriesPid(control))
        frame += static_cast<char>(pid);
    if (colon != std::string_view::npos)
        frame += text.substr(colon + 1);
    return frame;
}

std::string FrameText(std::string_view raw)
{
    std::vector<std::string_view> addresses;
    std::size_t at = 1;
    while (true) {
        // Running out of bytes before an end bit was seen means the address field is cut off.
        if (raw.size() < at + 7)
            return "<corrupt>";
        addresses.push_back(raw.substr(at, 7));
        at += 7;
        if ((static_cast<std::uint8_t>(raw[at - 1]) & 0x01) != 0)
            break;
    }
    if (addresses.size() < 2)
        return "<corrupt>";
    std::string text = callOf(addresses[1]) + ">" + callOf(addresses[0]);
    for (std::size_t i = 2; i < addresses.size(); ++i) {
        text += "," + callOf(addresses[i]);
        if ((static_cast<std::uint8_t>(addresses[i][6]) & 0x80) != 0)
            text += '*';
    }
    if (at < raw.size()) {
        const auto control = static_cast<std::uint8_t>(raw[at++]);
        if (carriesPid(control) && at < raw.size())
            ++at;
    }
    if (at < raw.size())
        text += ":" + std::string(raw.substr(at));
    return text;
}

}  // namespace kestrel::test
