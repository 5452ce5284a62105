#pragma once
// The frames a station of a connected-mode link sends, as raw frames: commands as RawFrame builds
// them, responses with the C bits the other way round, and the control bytes of I and S frames.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/FrameText.h"

namespace kestrel::test {

enum class Dir { Command, Response };

// A raw frame as a station sends it; RawFrame builds commands, a response swaps the C bits.
inline std::string Frame(std::string_view text, std::uint8_t control, Dir dir = Dir::Command)
{
    std::string raw = RawFrame(text, control);
    if (dir == Dir::Response) {
        raw[7] = static_cast<char>(static_cast<std::uint8_t>(raw[7]) & 0x7F);
        raw[14] = static_cast<char>(static_cast<std::uint8_t>(raw[14]) | 0x80);
    }
    return raw;
}

inline std::uint8_t IControl(int ns, int nr = 0, bool pf = false)
{
    return static_cast<std::uint8_t>(nr << 5 | (pf ? 0x10 : 0) | ns << 1);
}

inline std::uint8_t SControl(std::uint8_t kind, int nr, bool pf = false)
{
    return static_cast<std::uint8_t>(nr << 5 | (pf ? 0x10 : 0) | kind);
}

}  // namespace kestrel::test
