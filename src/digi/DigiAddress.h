#pragma once
// Reading and marking the addresses of a raw frame. Positions count from 1 at the engine's
// leading byte, as in the log lines; every access is bounds-checked (std::out_of_range), so a
// malformed frame ends the operation in its own exception line instead of reading past the end.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agw/AX25Codec.h"

namespace kestrel::digi {

constexpr std::size_t AddressSize = 7;
constexpr std::size_t DestinationAt = 2;
constexpr std::size_t SourceAt = 9;
constexpr std::size_t FirstDigiAt = 16;
// One whole digipeater address and at least one byte after it.
constexpr std::size_t ShortestPath = FirstDigiAt + AddressSize;
// AX.25 carries at most eight digipeater addresses after the destination and the source.
constexpr std::size_t MaxDigis = 8;

constexpr std::uint8_t HBit = 0x80;
constexpr std::uint8_t EndMark = 0x01;

inline std::uint8_t SsidByte(std::string_view frame, std::size_t position)
{
    return static_cast<std::uint8_t>(frame.at(position + AddressSize - 2));
}

inline bool Repeated(std::string_view frame, std::size_t position)
{
    return (SsidByte(frame, position) & HBit) != 0;
}

inline bool Last(std::string_view frame, std::size_t position)
{
    return (SsidByte(frame, position) & EndMark) != 0;
}

inline void MarkRepeated(std::string& frame, std::size_t position, bool repeated)
{
    char& ssid = frame.at(position + AddressSize - 2);
    ssid = static_cast<char>(repeated ? (static_cast<std::uint8_t>(ssid) | HBit)
                                      : (static_cast<std::uint8_t>(ssid) & ~HBit));
}

// A whole address starts at position and at least one byte follows it.
inline bool AddressFollows(std::string_view frame, std::size_t position)
{
    return frame.size() >= position + AddressSize;
}

// The address's seven bytes where they lie in the frame.
inline std::string_view AddressView(std::string_view frame, std::size_t position)
{
    if (position == 0 || frame.size() < position - 1 + AddressSize)
        throw std::out_of_range("address beyond the frame");
    return frame.substr(position - 1, AddressSize);
}

inline std::string AddressAt(std::string_view frame, std::size_t position)
{
    return std::string(AddressView(frame, position));
}

// The call text the engine compares: the decoded address (the decoder stops at the first blank,
// so the text never holds one).
inline ax25::Call CallText(const Logger& log, std::string_view address)
{
    return ax25::DecodeCall(log, address);
}

inline ax25::Call CallAt(const Logger& log, std::string_view frame, std::size_t position)
{
    return CallText(log, AddressView(frame, position));
}

// The number of digipeater addresses of a frame whose address field is valid (the destination
// without the end mark, then the end mark on the source or on one of at most eight digipeaters,
// with at least the control byte after it), or -1. Reads at most ten bytes and allocates nothing:
// it runs for every frame heard.
inline int DigiCount(std::string_view frame)
{
    if (!AddressFollows(frame, DestinationAt) || Last(frame, DestinationAt))
        return -1;
    std::size_t position = SourceAt;
    for (std::size_t digis = 0; digis <= MaxDigis && AddressFollows(frame, position); ++digis) {
        if (Last(frame, position))
            return static_cast<int>(digis);
        position += AddressSize;
    }
    return -1;
}

// The position of the control byte after the address field, or 0 when the field is not valid.
inline std::size_t ControlPosition(std::string_view frame)
{
    const int digis = DigiCount(frame);
    return digis < 0 ? 0 : FirstDigiAt + static_cast<std::size_t>(digis) * AddressSize;
}

inline bool IsUIControl(std::uint8_t control)
{
    return (control & 0xEF) == 0x03;
}

}  // namespace kestrel::digi
