#include "agw/AGWMessage.h"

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

void putCall(std::string& bytes, std::size_t offset, std::string_view call)
{
    const std::string_view kept = call.substr(0, CallFieldSize);
    bytes.replace(offset, kept.size(), kept);
}

std::string readCall(std::string_view bytes, std::size_t offset)
{
    const std::string_view field = bytes.substr(offset, CallFieldSize);
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

std::string EncodeHeader(const Header& header)
{
    std::string bytes(HeaderSize, '\0');
    std::uint8_t port = static_cast<std::uint8_t>(header.port - 1);
    if (port == 0xFF)
        port = 0;
    putByte(bytes, PortOffset, port);
    putByte(bytes, KindOffset, static_cast<std::uint8_t>(header.kind));
    putByte(bytes, PidOffset, header.pid);
    putCall(bytes, FromOffset, header.from);
    putCall(bytes, ToOffset, header.to);
    putByte(bytes, LengthOffset, static_cast<std::uint8_t>(header.length % 256));
    putByte(bytes, LengthOffset + 1, static_cast<std::uint8_t>((header.length / 256) % 256));
    return bytes;
}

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
    Header chunk = header;
    // Each pass sends what is left; only data of more than 255 bytes (never a raw frame) goes round again.
    for (;;) {
        const bool whole = header.kind == 'K' || data.size() <= MaxChunk;
        chunk.length = whole ? data.size() : MaxChunk;
        std::string bytes = EncodeHeader(chunk);
        if (log.Logs(4))
            log.PutLog(4, "{L2} Send Frame Header iLen(" + std::to_string(data.size()) + ")");
        if (log.Logs(5))
            log.DumpHex(5, bytes + std::string(data));
        if (data.empty()) {
            log.PutLog(3, "{L2} Sent NUL length frame");
            writes.push_back(std::move(bytes));
            return writes;
        }
        if (whole) {
            log.PutLog(4, "{L2} Entered condition iLen<=DWORD(MAXFRAME-1) <SENT> or Frame <K>");
            bytes.append(data);
            writes.push_back(std::move(bytes));
            return writes;
        }
        log.PutLog(4, "{L2} Frame Split <SENT>");
        bytes.append(data.substr(0, MaxChunk));
        writes.push_back(std::move(bytes));
        data.remove_prefix(MaxChunk);
    }
}

}  // namespace kestrel::agw
