/*
 * Turns a message header into its fixed block of bytes and back, and builds whole messages as
 * separate strings. Encoding and decoding share the offsets below, so a layout change reaches
 * both. Ports count from 1 in the struct and from 0 in the bytes.
 */
#include "agw/AGWMessage.h"

#include <functional>

namespace kestrel::agw {

namespace {

constexpr std::size_t PortOffset = 0;
constexpr std::size_t KindOffset = 4;
constexpr std::size_t PidOffset = 6;
constexpr std::size_t FromOffset = 8;
constexpr std::size_t ToOffset = 18;
constexpr std::size_t LengthOffset = 28;

std::uint8_t byteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

void putByte(std::string& bytes, std::size_t offset, std::uint8_t value)
{
    bytes[offset] = static_cast<char>(value);
}

// A longer call is cut to the field; a shorter one is ended by the zeros already there. Replacing
// as many bytes as are put in keeps later offsets valid.
void putCall(std::string& bytes, std::size_t offset, std::string_view call)
{
    const std::string_view kept = call.substr(0, CallFieldSize);
    bytes.replace(offset, kept.size(), kept);
}

// A call that fills its field has no zero and is read to the field's end.
std::string readCall(std::string_view bytes, std::size_t offset)
{
    const std::string_view field = bytes.substr(offset, CallFieldSize);
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

void AppendHeader(const Header& header, std::string& out)
{
    const std::size_t at = out.size();
    out.append(HeaderSize, '\0');
    // Port 1 goes out as 0; port 0 wraps to 0xFF and is sent as 0 too.
    std::uint8_t port = static_cast<std::uint8_t>(header.port - 1);
    if (port == 0xFF)
        port = 0;
    putByte(out, at + PortOffset, port);
    putByte(out, at + KindOffset, static_cast<std::uint8_t>(header.kind));
    putByte(out, at + PidOffset, header.pid);
    putCall(out, at + FromOffset, header.from);
    putCall(out, at + ToOffset, header.to);
    // Low byte first: 300 is written as 44, then 1.
    putByte(out, at + LengthOffset, static_cast<std::uint8_t>(header.length % 256));
    putByte(out, at + LengthOffset + 1, static_cast<std::uint8_t>((header.length / 256) % 256));
}

std::string EncodeHeader(const Header& header)
{
    std::string bytes;
    AppendHeader(header, bytes);
    return bytes;
}

// The caller must pass a whole header, as byteAt does not check its offset.
Header DecodeHeader(std::string_view bytes)
{
    Header header;
    header.port = byteAt(bytes, PortOffset) + 1;
    header.kind = static_cast<char>(byteAt(bytes, KindOffset));
    header.pid = byteAt(bytes, PidOffset);
    header.from = readCall(bytes, FromOffset);
    header.to = readCall(bytes, ToOffset);
    header.length = byteAt(bytes, LengthOffset) + 256u * byteAt(bytes, LengthOffset + 1);
    return header;
}

std::vector<std::string> BuildMessages(const Logger& log, const Header& header, std::string_view data)
{
    std::vector<std::string> writes;
    std::string scratch;
    // Each view is copied, so the result does not depend on scratch.
    WriteMessages(log, header, data, scratch, [&writes](std::string_view bytes) { writes.emplace_back(bytes); });
    return writes;
}

}  // namespace kestrel::agw
