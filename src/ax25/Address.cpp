#include "ax25/Address.h"

#include "text/TextHelpers.h"

namespace kestrel::ax25 {

bool ValidCallAddress(std::string_view address)
{
    if (address.size() < AddressSize)
        return false;
    // Runs for every address of every frame heard: the six bytes in two loads.
    const std::uint64_t word = detail::addressWord(address);
    constexpr std::uint64_t lowBits = 0x010101010101ull;
    if ((word & lowBits) != 0)
        return false;
    // Six 7-bit characters, one a byte: each byte's test leaves 0x80 in its own byte, with no
    // carry into the next, as no sum reaches 0x100.
    const std::uint64_t characters = word >> 1;
    constexpr std::uint64_t highBits = 0x808080808080ull;
    auto atLeast = [characters](std::uint8_t low) {
        return (characters + (0x80 - low) * 0x010101010101ull) & highBits;
    };
    auto above = [characters](std::uint8_t high) {
        return (characters + (0x7F - high) * 0x010101010101ull) & highBits;
    };
    const std::uint64_t letters = atLeast('A') & ~above('Z');
    const std::uint64_t digits = atLeast('0') & ~above('9');
    const std::uint64_t blanks = atLeast(' ') & ~above(' ');
    const std::uint64_t named = letters | digits;
    if ((named | blanks) != highBits || (named & 0x80) == 0)
        return false;
    // No letter or digit after a blank: the blanks and every byte above one.
    std::uint64_t afterBlank = blanks << 8;
    afterBlank |= afterBlank << 8;
    afterBlank |= afterBlank << 16;
    afterBlank |= afterBlank << 32;
    return (named & afterBlank) == 0;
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

bool ValidCallText(std::string_view call)
{
    const auto dash = call.find('-');
    const std::string_view base = call.substr(0, dash);
    if (base.empty() || base.size() > 6)
        return false;
    if (dash != std::string_view::npos) {
        const std::string_view ssid = call.substr(dash + 1);
        if (ssid.empty() || ssid.size() > 2 || !IsNumeric(ssid) || DigitsValue(ssid) > 15)
            return false;
    }
    return ValidCallAddress(EncodeCall(base));
}

}  // namespace kestrel::ax25
