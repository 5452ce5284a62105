#pragma once
// AX.25 frames (without check sequence) to and from the monitor text "SRC>DST,VIA1,VIA2*:info".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace air {

// Builds a UI frame (command, PID F0). A '*' after a via call sets the H bit on it and on every via
// before it, as a digipeater that has already repeated the frame would. Bytes in the info may be
// written as <0xNN>. Returns nothing when the text is not a valid frame; *why says what is wrong.
std::optional<std::vector<std::uint8_t>> frameFromText(std::string_view text, std::string* why);

// Decodes a frame; '*' follows every via call whose H bit is set. Frames other than UI carry their
// type in angle brackets at the start of the info ("<SABM>", "<I>"). Unprintable bytes show as <0xNN>.
std::string frameToText(std::span<const std::uint8_t> frame);

// Replaces <0xNN> escapes by their bytes.
std::string unescapeBytes(std::string_view text);

// Writes unprintable bytes as <0xNN>.
std::string escapeBytes(std::string_view bytes);

}  // namespace air
