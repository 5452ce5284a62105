#pragma once
// AX.25 addresses: the call an address holds, the call written as an address, and the bits of
// an address's SSID byte. Pure functions over bytes; nothing here logs.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Only the first size_ characters are ever read; the decoder writes all sixteen at once.
    std::array<char, 16> text_;
    std::uint8_t size_ = 0;
};

// The call of a 7-byte address: the characters up to the first blank, then "-SSID" when the
// SSID is not 0. Empty when fewer than 7 bytes are given. Inline: it runs for every address of
// every frame on the digipeat way.
[[gnu::always_inline]] inline Call DecodeCall(std::string_view address);

// Whether a 7-byte address decodes to an empty call (a blank first character, SSID 0), without
// decoding it.
inline bool IsEmptyCall(std::string_view address)
{
    return address.size() < AddressSize || (((static_cast<std::uint8_t>(address[0]) >> 1) & 0x7F) == ' ' &&
                                            ((static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F) == 0);
}

// Whether a 7-byte address holds a call as AX.25 writes one: upper-case letters and digits, at
// least one, then blanks only, each character shifted left by one with its low bit clear. The
// SSID byte is not looked at.
bool ValidCallAddress(std::string_view address);

// The address of a call text ("BASE" or "BASE-SSID"): the base padded with blanks to six
// characters, each shifted left by one, then the SSID byte with the reserved bits set. A SSID
// that is not a number from 0 to 15 counts as 0. A base longer than six characters is kept whole,
// so the result is longer than an address; callers refuse it. Empty for an empty call.
std::string EncodeCall(std::string_view call);

// Whether a call text is one AX.25 can carry: 1 to 6 upper-case letters or digits, then
// optionally "-" and a SSID from 0 to 15 (one or two digits). What a configuration names is
// checked with it before it goes on the air.
bool ValidCallText(std::string_view call);

namespace detail {

inline std::uint8_t byteAt(std::string_view bytes, std::size_t index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

// The first six bytes of an address as they are, byte 0 lowest.
inline std::uint64_t addressWord(std::string_view address)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Two loads straight into registers: six bytes copied to the stack and read back as eight
        // would stall the read until the copy is done.
        std::uint32_t low = 0;
        std::uint16_t high = 0;
        std::memcpy(&low, address.data(), sizeof low);
        std::memcpy(&high, address.data() + sizeof low, sizeof high);
        word = low | std::uint64_t{high} << 32;
    } else {
        for (std::size_t i = 0; i < 6; ++i)
            word |= std::uint64_t{byteAt(address, i)} << (8 * i);
    }
    return word;
}

// The first six bytes of an address, each shifted right by one (the character it holds), byte 0 lowest.
inline std::uint64_t shiftedCharacters(std::string_view address)
{
    // The bit each byte gets from the one above is masked off.
    return (addressWord(address) >> 1) & 0x00007F7F7F7F7F7Full;
}

// The number of characters before the first blank, 6 at most (bytes 6 and 7 of the word are zero).
inline std::size_t firstBlank(std::uint64_t characters)
{
    const std::uint64_t blanks = characters ^ 0x0000202020202020ull;
    // A byte's high bit in zeros where that byte of blanks is zero (exact: no false hits).
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t zeros = ~(((blanks & low7) + low7) | blanks | low7);
    return static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// Eight characters, byte 0 of the word first.
inline void storeWord(char* out, std::uint64_t characters)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &characters, sizeof characters);
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            out[i] = static_cast<char>(characters >> (8 * i));
    }
}

}  // namespace detail

[[gnu::always_inline]] inline Call DecodeCall(std::string_view address)
{
    Call call;
    if (address.size() < AddressSize)
        return call;
    // At most 9 characters ("CALLSN-15"). This runs for every address of every frame: the six
    // characters are shifted and searched for the first blank in one word, and the text goes
    // straight into place.
    const std::uint64_t word = detail::shiftedCharacters(address);
    const std::size_t length = detail::firstBlank(word);
    std::uint64_t text = length == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * length));
    std::uint64_t beyond = 0;  // characters 9 and on
    std::size_t size = length;
    const unsigned ssid = (detail::byteAt(address, 6) >> 1) & 0x0F;
    if (ssid != 0) {
        const std::size_t digits = ssid >= 10 ? 2 : 1;
        const std::uint64_t suffix = digits == 1
                                         ? ('-' | std::uint64_t{'0' + ssid} << 8)
                                         : ('-' | std::uint64_t{'1'} << 8 | std::uint64_t{'0' + ssid - 10} << 16);
        text |= suffix << (8 * length);
        if (length + 1 + digits > 8)
            beyond = suffix >> (64 - 8 * length);
        size += 1 + digits;
    }
    detail::storeWord(call.text_.data(), text);
    detail::storeWord(call.text_.data() + 8, beyond);
    call.size_ = static_cast<std::uint8_t>(size);
    return call;
}

}  // namespace kestrel::ax25
