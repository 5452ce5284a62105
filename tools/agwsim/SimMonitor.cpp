/*
 * Renders a parsed frame as the text an AGWPE engine sends to monitoring clients. The control byte
 * decides most of it: small bit tests sort frames into I, S, UI and other unnumbered ones, and
 * frameDescription builds the part in angle brackets from that. MonitorMessage puts calls, path,
 * description and clock around it and adds the info where the frame type has any.
 */
#include "agwsim/SimMonitor.h"

#include <cstdio>
#include <ctime>

namespace kestrel::sim {

namespace {

bool isI(std::uint8_t control)
{
    return (control & 0x01) == 0;
}
bool isS(std::uint8_t control)
{
    return (control & 0x03) == 0x01;
}
bool isUI(std::uint8_t control)
{
    // The mask drops the poll/final bit 0x10, so 0x03 and 0x13 both count as UI.
    return (control & 0xEF) == 0x03;
}

std::string unnumberedName(std::uint8_t control)
{
    // Poll/final is masked out here too: SABM with poll, 0x3F, becomes 0x2F.
    switch (control & 0xEF) {
    case 0x2F:
        return "SABM";
    case 0x6F:
        return "SABME";
    case 0x43:
        return "DISC";
    case 0x0F:
        return "DM";
    case 0x63:
        return "UA";
    case 0x87:
        return "FRMR";
    case 0xAF:
        return "XID";
    case 0xE3:
        return "TEST";
    default:
        return "U";
    }
}

std::string hex2(std::uint8_t value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The part between '<' and '>'; info follows only for I and UI.
std::string frameDescription(const ParsedFrame& frame, bool& withInfo)
{
    const std::uint8_t c = frame.control;
    const std::string length = " Len=" + std::to_string(frame.info.size()) + " ";
    withInfo = true;
    // Three-bit sequence numbers, receive in the top bits, send above the lowest: 0x62 gives "I R3
    // S1".
    if (isI(c))
        return "I R" + std::to_string(c >> 5) + " S" + std::to_string((c >> 1) & 7) + " pid=" + hex2(frame.pid) +
               length;
    if (isUI(c))
        return "UI pid=" + hex2(frame.pid) + length;
    withInfo = false;
    if (isS(c)) {
        // Indexed by bits 2 and 3 of the control byte: 0x65 gives index 1 and receive number 3,
        // "RNR R3".
        static const char* const names[] = {"RR", "RNR", "REJ", "SREJ"};
        return std::string(names[(c >> 2) & 3]) + " R" + std::to_string(c >> 5) + " ";
    }
    return unnumberedName(c) + " ";
}

}  // namespace

char MonitorKind(const ParsedFrame& frame)
{
    if (isUI(frame.control))
        return 'U';
    if (isI(frame.control))
        return 'I';
    return 'S';
}

SimMessage MonitorMessage(char kind, int port, const ParsedFrame& frame, const std::string& clock)
{
    std::string text = " " + std::to_string(port) + ":Fm " + frame.source + " To " + frame.destination;
    if (!frame.digipeaters.empty()) {
        // One star marks the last digipeater that repeated the frame, as in FrameToText.
        std::size_t lastRepeated = 0;
        for (std::size_t i = 0; i < frame.digipeaters.size(); ++i)
            if (frame.digipeaters[i].repeated)
                lastRepeated = i + 1;
        text += " Via ";
        for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
            if (i > 0)
                text += ",";
            text += frame.digipeaters[i].call;
            if (i + 1 == lastRepeated)
                text += "*";
        }
    }
    bool withInfo = false;
    // frameDescription also sets withInfo, so this must run before the test below.
    text += " <" + frameDescription(frame, withInfo) + ">[" + clock + "]\r";
    if (withInfo)
        text += frame.info + "\r";
    // The zero byte becomes part of the data and is counted in the message length.
    text += '\0';

    SimMessage message;
    message.kind = kind;
    message.port = port;
    message.pid = frame.hasPid ? frame.pid : 0;
    message.from = frame.source;
    message.to = frame.destination;
    message.data = std::move(text);
    return message;
}

std::string MonitorClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's struct instead of the shared one that localtime returns.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace kestrel::sim
