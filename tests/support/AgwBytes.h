#pragma once
// Engine-side AGWPE messages for tests: building what the engine sends and reading back what the
// node wrote. Written apart from the link's own codec on purpose, so a test never checks the codec
// against itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::test {

// A 36-byte header as the engine writes it. agwPort is the engine's 0-based port byte; announced is
// the data length put in bytes 28 and 29.
std::string AgwHeader(char kind, int agwPort, std::size_t announced, std::string_view from = {},
                      std::string_view to = {}, std::uint8_t pid = 0);

// A whole message: header announcing the data, then the data.
std::string AgwMessage(char kind, int agwPort = 0, std::string_view data = {}, std::string_view from = {},
                       std::string_view to = {}, std::uint8_t pid = 0);

// One message the node wrote.
struct AgwWire {
    std::string header;  // the 36 bytes as written
    int portByte = 0;
    char kind = 0;
    std::uint8_t pid = 0;
    std::string from;
    std::string to;
    std::size_t announced = 0;
    std::string data;
};

// Cuts written bytes into messages; an incomplete tail becomes a last message of kind '?'.
std::vector<AgwWire> AgwMessages(std::string_view bytes);

// The kind letters of the messages, in order ("GRkm").
std::string AgwKinds(const std::vector<AgwWire>& messages);

// Bytes as spaced upper-case hex ("58 00 0A"), for readable expectations.
std::string Hex(std::string_view bytes);

}  // namespace kestrel::test
