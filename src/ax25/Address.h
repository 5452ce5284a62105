#pragma once
// AX.25 addresses: the call an address holds, the call written as an address, and the bits of
// an address's SSID byte. Pure functions over bytes; nothing here logs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::ax25 {

constexpr std::size_t AddressSize = 7;
// AX.25 carries at most eight digipeater addresses after the destination and the source.
constexpr int MaxDigipeaters = 8;
// The SSID byte: bit 7 is a digipeater's has-been-repeated mark (H) or the C bit of the
// destination and source, bits 5-6 are reserved (set), bits 1-4 the SSID, bit 0 the end of the
// address field.
constexpr std::uint8_t RepeatedBit = 0x80;
constexpr std::uint8_t EndBit = 0x01;

// A call as an address decodes to, held in place ("CALLSN-15" at most): the calls of every frame
// heard are read without a string being made for them.
class Call {
public:
    std::string_view View() const { return {text_.data(), size_}; }
    operator std::string_view() const { return View(); }
    std::string Text() const { return std::string(View()); }
    bool Empty() const { return size_ == 0; }

private:
    friend Call DecodeCall(std::string_view address);
    std::array<char, 16> text_{};
    std::uint8_t size_ = 0;
};

// The call of a 7-byte address: the characters up to the first blank, then "-SSID" when the
// SSID is not 0. Empty when fewer than 7 bytes are given.
Call DecodeCall(std::string_view address);

// The address of a call text ("BASE" or "BASE-SSID"): the base padded with blanks to six
// characters, each shifted left by one, then the SSID byte with the reserved bits set. A SSID
// that is not a number from 0 to 15 counts as 0. A base longer than six characters is kept whole,
// so the result is longer than an address; callers refuse it. Empty for an empty call.
std::string EncodeCall(std::string_view call);

}  // namespace kestrel::ax25
