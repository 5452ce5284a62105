#pragma once
// The control bytes the circuit ends send. P/F is 0x10; an S frame's top three bits carry V(R).
#include <cstdint>

namespace kestrel::smart {

namespace control {
inline constexpr std::uint8_t PollFinal = 0x10;
inline constexpr std::uint8_t RR = 0x01;
inline constexpr std::uint8_t RNR = 0x05;
inline constexpr std::uint8_t REJ = 0x09;
inline constexpr std::uint8_t DM = 0x0F;
inline constexpr std::uint8_t SABM = 0x2F;
inline constexpr std::uint8_t UA = 0x63;
}  // namespace control

// Frame numbers count modulo 8.
inline std::uint8_t NextNumber(std::uint8_t number)
{
    return static_cast<std::uint8_t>((number + 1) & 0x07);
}

}  // namespace kestrel::smart
