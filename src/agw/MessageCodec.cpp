/*
 * Converts between Header fields and the 36 header bytes, and turns data into ready messages. Both
 * AppendHeader forms and, through them, EncodeHeader end in PutHeader, which holds the layout for
 * writing; DecodeHeader and AnnouncedLength read it back. BuildMessages collects what
 * WriteMessages cuts, and MessagesLength computes the size of that output without building it. The
 * readers check no size, so the caller must supply a full header.
 */
#include "agw/MessageCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// A call field: the call cut to ten characters, zero-filled.
void putCall(char* field, std::string_view call)
{
    const std::size_t length = std::min(call.size(), CallFieldSize);
    // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
    if (length != 0)
        std::memcpy(field, call.data(), length);
}

// The call up to the first zero byte of its field.
void readCall(std::string_view bytes, std::size_t offset, std::string& out)
{
    const char* field = bytes.data() + offset;
    std::size_t length = 0;
    // A call of ten characters has no zero after it, so the field size must end the scan too.
    while (length < CallFieldSize && field[length] != '\0')
        ++length;
    // Raw frames name no calls: an empty field costs no assignment.
    if (length == 0)
        out.clear();
    else
        out.assign(field, length);
}

}  // namespace

void PutHeader(char* bytes, int port, char kind, std::uint8_t pid, std::string_view from, std::string_view to,
               std::size_t length)
{
    // Clears the reserved bytes and the tail of each call field, which putCall leaves untouched.
    std::memset(bytes, 0, HeaderSize);
    std::uint8_t number = static_cast<std::uint8_t>(port - 1);
    // Port 0 wraps to 0xFF and is written as 0, so it reads back as port 1.
    if (number == 0xFF)
        number = 0;
    bytes[PortOffset] = static_cast<char>(number);
    bytes[KindOffset] = kind;
    bytes[PidOffset] = static_cast<char>(pid);
    putCall(bytes + FromOffset, from);
    putCall(bytes + ToOffset, to);
    // A length of 300 is written as 44 and 1, since 44 + 256 * 1 = 300; the two upper length bytes
    // stay zero.
    bytes[LengthOffset] = static_cast<char>(length % 256);
    bytes[LengthOffset + 1] = static_cast<char>((length / 256) % 256);
}

void AppendHeader(const Header& header, std::size_t length, std::string& out)
{
    // Laid out apart and appended in one piece: this runs for every message written.
    char bytes[HeaderSize];
    PutHeader(bytes, header.port, header.kind, header.pid, header.from, header.to, length);
    out.append(bytes, HeaderSize);
}

void AppendHeader(const Header& header, std::string& out)
{
    AppendHeader(header, header.length, out);
}

std::string EncodeHeader(const Header& header)
{
    std::string bytes;
    AppendHeader(header, bytes);
    return bytes;
}

Header DecodeHeader(std::string_view bytes)
{
    Header header;
    DecodeHeader(bytes, header);
    return header;
}

void DecodeHeader(std::string_view bytes, Header& header)
{
    header.port = byteAt(bytes, PortOffset) + 1;
    header.kind = static_cast<char>(byteAt(bytes, KindOffset));
    header.pid = byteAt(bytes, PidOffset);
    readCall(bytes, FromOffset, header.from);
    readCall(bytes, ToOffset, header.to);
    header.length = byteAt(bytes, LengthOffset) + 256u * byteAt(bytes, LengthOffset + 1);
}

std::uint32_t AnnouncedLength(std::string_view bytes)
{
    // Read for every message: the four bytes, low first, in one load where the machine is little-endian.
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t length = 0;
        // memcpy, because the field may lie at an address not aligned for a 32-bit read.
        std::memcpy(&length, bytes.data() + LengthOffset, sizeof length);
        return length;
    }
    std::uint32_t length = 0;
    for (std::size_t at = 4; at-- > 0;)
        length = length * 256 + byteAt(bytes, LengthOffset + at);
    return length;
}

std::vector<std::string> BuildMessages(const Logger& log, const Header& header, std::string_view data)
{
    std::vector<std::string> writes;
    // Both pieces are copied into one string, as they are valid only during the call.
    WriteMessages(log, header.port, header.kind, header.pid, header.from, header.to, data,
                  [&writes](std::string_view head, std::string_view body) { writes.emplace_back(head).append(body); });
    return writes;
}

std::size_t MessagesLength(char kind, std::size_t length)
{
    // Rounds up to match the split in WriteMessages: 600 bytes go as 255, 255 and 90, so 3 headers
    // and 3 * 36 + 600 = 708 bytes. Empty data still costs one header.
    const std::size_t messages = kind == 'K' || length <= MaxChunk ? 1 : (length + MaxChunk - 1) / MaxChunk;
    return messages * HeaderSize + length;
}

}  // namespace kestrel::agw
