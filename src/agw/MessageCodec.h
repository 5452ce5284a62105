#pragma once
// The 36-byte message header of the AGWPE socket interface (the worm tunnel uses the same one),
// and the building of the messages the link writes. Pure functions over bytes.
//
// Header layout, offsets from 0, numbers little-endian:
//   0 port (0-based), 1-3 zero, 4 kind letter, 5 zero, 6 PID, 7 zero,
//   8-17 from call, 18-27 to call (zero-filled, no terminator when 10 long),
//   28-31 data length (a 32-bit field; no message carries more than the low 16 bits hold),
//   32-35 user field (zero).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/Logger.h"

namespace kestrel::agw {

constexpr std::size_t HeaderSize = 36;
constexpr std::size_t CallFieldSize = 10;
constexpr std::size_t MAXFRAME = 256;
// Longest data a single message of any kind but K carries; longer data is split.
constexpr std::size_t MaxChunk = MAXFRAME - 1;
// The most data a header's low two length bytes announce.
constexpr std::size_t MaxLength = 0xFFFF;

struct Header {
    int port = 0;  // the node's 1-based port number; 0 for requests that concern no port
    char kind = 0;
    std::uint8_t pid = 0;
    std::string from;
    std::string to;
    std::size_t length = 0;  // data length, 0 to 65,535
};

// Port 1 is written as 0, and so is port 0. Calls are cut to 10 characters; only the low 16 bits
// of the length fit the header.
std::string EncodeHeader(const Header& header);
// The same laid out in the 36 bytes given, from the fields themselves: no header object is built.
void PutHeader(char* bytes, int port, char kind, std::uint8_t pid, std::string_view from, std::string_view to,
               std::size_t length);
void AppendHeader(const Header& header, std::string& out);
// The same with the length given apart from the header's.
void AppendHeader(const Header& header, std::size_t length, std::string& out);

// Reads a header from the first 36 bytes (the caller supplies at least that many). Bytes 1-3 and
// 30-35 are ignored.
Header DecodeHeader(std::string_view bytes);
// The same into a header kept between messages: its strings keep their room.
void DecodeHeader(std::string_view bytes, Header& out);
// The data length as all four length bytes of the header give it (the caller supplies 36 bytes):
// above MaxLength, the stream is not what a sound engine writes.
std::uint32_t AnnouncedLength(std::string_view bytes);

// The writes that carry data of one message: raw frames (kind K) go whole; other data longer than
// 255 bytes goes as consecutive messages of 255 bytes with the same header fields, the last one
// carrying the rest. No data gives the header alone. header.length is ignored: each message
// announces the bytes it carries. Logs through the owner's log routine.
std::vector<std::string> BuildMessages(const Logger& log, const Header& header, std::string_view data);
// The same from the header's fields, handing each message to write in two pieces, its header
// (laid out on the stack) and its data; the pieces are valid during the call only, and nothing is
// allocated on the way. A template, so the write of every repeated frame is a direct call.
template <typename Write>
void WriteMessages(const Logger& log, int port, char kind, std::uint8_t pid, std::string_view from, std::string_view to,
                   std::string_view data, Write&& write)
{
    // Each pass sends what is left; only data of more than 255 bytes (never a raw frame) goes round again.
    for (;;) {
        const bool whole = kind == 'K' || data.size() <= MaxChunk;
        const std::string_view body = whole ? data : data.substr(0, MaxChunk);
        char bytes[HeaderSize];
        PutHeader(bytes, port, kind, pid, from, to, body.size());
        const std::string_view head(bytes, HeaderSize);
        if (log.Logs(4))
            log.PutLog(4, "{L2} Send Frame Header iLen(", data.size(), ")");
        log.DumpHex(5, head, data);
        if (data.empty()) {
            log.PutLog(3, "{L2} Sent NUL length frame");
            write(head, body);
            return;
        }
        if (whole) {
            log.PutLog(4, "{L2} Entered condition iLen<=DWORD(MAXFRAME-1) <SENT> or Frame <K>");
            write(head, body);
            return;
        }
        log.PutLog(4, "{L2} Frame Split <SENT>");
        write(head, body);
        data.remove_prefix(MaxChunk);
    }
}

// The bytes the messages of data of this length take together, headers included.
std::size_t MessagesLength(char kind, std::size_t length);

}  // namespace kestrel::agw
