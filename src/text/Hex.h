#pragma once
#include <cstdint>
#include <string>

namespace kestrel {

// Two upper-case hex digits, high nibble first.
std::string ByteToHex(std::uint8_t value);

}  // namespace kestrel
