/*
 * Lays out 36-byte engine headers as byte strings and cuts a written byte stream back into AgwWire
 * records. AgwMessage puts the data behind the header from AgwHeader; AgwMessages reads the same
 * offsets in a loop, so a layout change has to be made on both sides. AgwKinds and Hex shorten
 * results to strings a test can compare.
 */
#include "support/AgwBytes.h"

#include <cstdio>

namespace kestrel::test {

namespace {

void putCall(std::string& header, std::size_t offset, std::string_view call)
{
    // A longer call is cut at ten characters. A shorter one leaves the header's zero bytes behind
    // it, which is where readCall stops.
    for (std::size_t i = 0; i < 10 && i < call.size(); ++i)
        header[offset + i] = call[i];
}

std::string readCall(std::string_view header, std::size_t offset)
{
    std::string call;
    for (std::size_t i = 0; i < 10 && header[offset + i] != '\0'; ++i)
        call += header[offset + i];
    return call;
}

unsigned byteAt(std::string_view bytes, std::size_t at)
{
    // Plain char may be signed: without the cast a byte of 0xFF could widen to a huge unsigned
    // number.
    return static_cast<unsigned char>(bytes[at]);
}

}  // namespace

std::string AgwHeader(char kind, int agwPort, std::size_t announced, std::string_view from, std::string_view to,
                      std::uint8_t pid)
{
    std::string header(36, '\0');
    header[0] = static_cast<char>(agwPort);
    header[4] = kind;
    header[6] = static_cast<char>(pid);
    putCall(header, 8, from);
    putCall(header, 18, to);
    // Low byte first: 300 is written as 0x2C and 0x01, and AgwMessages reads 44 + 256 * 1.
    header[28] = static_cast<char>(announced & 0xFF);
    header[29] = static_cast<char>((announced >> 8) & 0xFF);
    return header;
}

std::string AgwMessage(char kind, int agwPort, std::string_view data, std::string_view from, std::string_view to,
                       std::uint8_t pid)
{
    return AgwHeader(kind, agwPort, data.size(), from, to, pid) + std::string(data);
}

std::vector<AgwWire> AgwMessages(std::string_view bytes)
{
    std::vector<AgwWire> messages;
    while (!bytes.empty()) {
        AgwWire message;
        if (bytes.size() < 36) {
            message.kind = '?';
            message.data = std::string(bytes);
            messages.push_back(message);
            break;
        }
        message.header = std::string(bytes.substr(0, 36));
        message.portByte = static_cast<int>(byteAt(bytes, 0));
        message.kind = bytes[4];
        message.pid = static_cast<std::uint8_t>(bytes[6]);
        message.from = readCall(bytes, 8);
        message.to = readCall(bytes, 18);
        message.announced = byteAt(bytes, 28) + 256 * byteAt(bytes, 29);
        bytes.remove_prefix(36);
        // The header fields already read stay in the record, so announced still tells how much
        // data was due.
        if (bytes.size() < message.announced) {
            message.kind = '?';
            message.data = std::string(bytes);
            messages.push_back(message);
            break;
        }
        message.data = std::string(bytes.substr(0, message.announced));
        bytes.remove_prefix(message.announced);
        messages.push_back(message);
    }
    return messages;
}

std::string AgwKinds(const std::vector<AgwWire>& messages)
{
    std::string kinds;
    for (const AgwWire& message : messages)
        kinds += message.kind;
    return kinds;
}

std::string Hex(std::string_view bytes)
{
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

}  // namespace kestrel::test
