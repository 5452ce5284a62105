#include "ax25/Address.h"

#include <bit>
#include <cstring>

#include "text/TextHelpers.h"

namespace kestrel::ax25 {

namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

// The first six bytes of an address, each shifted right by one (the character it holds), byte 0 lowest.
std::uint64_t shiftedCharacters(std::string_view address)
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
    // The bit each byte gets from the one above is masked off.
    return (word >> 1) & 0x00007F7F7F7F7F7Full;
}

// The number of characters before the first blank, 6 at most (bytes 6 and 7 of the word are zero).
std::size_t firstBlank(std::uint64_t characters)
{
    const std::uint64_t blanks = characters ^ 0x0000202020202020ull;
    // A byte's high bit in zeros where that byte of blanks is zero (exact: no false hits).
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t zeros = ~(((blanks & low7) + low7) | blanks | low7);
    return static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// Eight characters, byte 0 of the word first.
void storeWord(char* out, std::uint64_t characters)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &characters, sizeof characters);
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            out[i] = static_cast<char>(characters >> (8 * i));
    }
}

}  // namespace

Call DecodeCall(std::string_view address)
{
    Call call;
    if (address.size() < AddressSize)
        return call;
    // At most 9 characters ("CALLSN-15"). This runs for every address of every frame: the six
    // characters are shifted and searched for the first blank in one word, and the text goes
    // straight into place.
    const std::uint64_t word = shiftedCharacters(address);
    const std::size_t length = firstBlank(word);
    std::uint64_t text = length == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * length));
    std::uint64_t beyond = 0;  // characters 9 and on
    std::size_t size = length;
    const unsigned ssid = (byteAt(address, 6) >> 1) & 0x0F;
    if (ssid != 0) {
        const std::size_t digits = ssid >= 10 ? 2 : 1;
        const std::uint64_t suffix = digits == 1 ? ('-' | std::uint64_t{'0' + ssid} << 8)
                                                 : ('-' | std::uint64_t{'1'} << 8 | std::uint64_t{'0' + ssid - 10} << 16);
        text |= suffix << (8 * length);
        if (length + 1 + digits > 8)
            beyond = suffix >> (64 - 8 * length);
        size += 1 + digits;
    }
    storeWord(call.text_.data(), text);
    storeWord(call.text_.data() + 8, beyond);
    call.size_ = static_cast<std::uint8_t>(size);
    return call;
}

std::string EncodeCall(std::string_view call)
{
    if (call.empty())
        return {};
    std::string rest(call);
    const std::string base = NextToken(rest, '-');
    int ssid = 0;
    if (IsNumeric(rest) && DigitsValue(rest) <= 15)
        ssid = static_cast<int>(DigitsValue(rest));
    std::string address = PadRight(base, 6, ' ');
    for (char& c : address)
        c = static_cast<char>(static_cast<std::uint8_t>(c) << 1);
    address += static_cast<char>((ssid * 2) | 0x60);
    return address;
}

}  // namespace kestrel::ax25
