#pragma once
// Headers announcing more than a stream takes, as a broken engine or a stream out of step gives
// them; shared by the tests of the framer, the link and the node.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/AgwBytes.h"

namespace kestrel::test {

// A header announcing length in all four length bytes, 28 to 31.
inline std::string HeaderAnnouncing(char kind, std::uint32_t length)
{
    std::string header = AgwHeader(kind, 0, length & 0xFFFF);
    header[30] = static_cast<char>((length >> 16) & 0xFF);
    header[31] = static_cast<char>((length >> 24) & 0xFF);
    return header;
}

struct BrokenLength {
    std::string name;
    std::uint32_t length;
};

inline void PrintTo(const BrokenLength& c, std::ostream* out)
{
    *out << c.name;
}

// The lengths that break a stream of this limit: those past what the low two length bytes hold,
// and the first past the limit.
inline std::vector<BrokenLength> BrokenLengths(std::uint32_t limit)
{
    return {
        {"DataOf65536", 65536},  // the low bytes say 0: its data would be read as messages
        {"Byte31Alone", 0x01000000},
        {"HundredMegabytes", 100000000},
        {"JustPastTheLimit", limit + 1},
    };
}

}  // namespace kestrel::test
