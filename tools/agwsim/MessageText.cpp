/*
 * Builds the log line for one message by appending the parts that carry something: the port if the
 * kind has one, a nonzero PID, nonempty calls, then the length. Data follows as a decoded frame
 * for kind 'K', as quoted text if every byte is printable or CR, LF or zero, and otherwise as hex.
 */
#include "agwsim/MessageText.h"

#include <cstdint>
#include <cstdio>

#include "agwsim/FrameText.h"

namespace kestrel::sim {

namespace {

// Kinds that concern no radio port are sent with port byte 0; showing a port there misleads.
bool hasPort(char kind)
{
    switch (kind) {
    case 'R':
    case 'G':
    case 'X':
    case 'x':
    case 'k':
    case 'm':
        return false;
    default:
        return true;
    }
}

bool textual(const std::string& data)
{
    // One byte outside the set turns the whole data to hex. The unsigned cast makes bytes from
    // 0x80 up fail the upper test instead of looking negative.
    for (char c : data) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 && c != '\r' && c != '\n' && c != '\0')
            return false;
        if (byte >= 0x7F)
            return false;
    }
    return true;
}

std::string quoted(const std::string& data)
{
    std::string text = "\"";
    for (char c : data) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\0')
            text += "\\0";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + c;
        else
            text += c;
    }
    return text + "\"";
}

std::string hex(const std::string& data)
{
    std::string text;
    char byte[4];
    for (char c : data) {
        // Space, two digits and the terminator fill the four bytes exactly; without the cast a
        // negative char would print more digits.
        std::snprintf(byte, sizeof byte, "%s%02x", text.empty() ? "" : " ", static_cast<std::uint8_t>(c));
        text += byte;
    }
    return text;
}

}  // namespace

std::string DescribeMessage(const SimMessage& message)
{
    std::string text(1, message.kind);
    if (hasPort(message.kind))
        text += " port " + std::to_string(message.port);
    if (message.pid != 0) {
        char pid[16];
        std::snprintf(pid, sizeof pid, " pid %02X", message.pid);
        text += pid;
    }
    if (!message.from.empty())
        text += " from " + message.from;
    if (!message.to.empty())
        text += " to " + message.to;
    text += " len " + std::to_string(message.data.size());
    if (message.data.empty())
        return text;
    // The byte before the frame is skipped. Data is not empty here, which substr(1) needs.
    if (message.kind == 'K')
        return text + ": " + FrameToText(std::string_view(message.data).substr(1));
    return text + ": " + (textual(message.data) ? quoted(message.data) : hex(message.data));
}

}  // namespace kestrel::sim
