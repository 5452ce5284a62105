#pragma once
// One AGWPE message as the simulator sees it, in either direction.
#include <cstdint>
#include <string>

#include "agw/MessageCodec.h"

namespace kestrel::sim {

struct SimMessage {
    char kind = 0;
    int port = 1;  // 1-based: header port byte plus one, so requests sent with byte 0 read as 1
    std::uint8_t pid = 0;
    std::string from;
    std::string to;
    std::string data;

    bool operator==(const SimMessage&) const = default;
};

SimMessage FromHeader(const agw::Header& header, std::string data);

// Header and data in one block. The engine side never splits: the header announces all the data
// (at most 65,535 bytes, which is all the length field holds).
std::string EncodeMessage(const SimMessage& message);

}  // namespace kestrel::sim
