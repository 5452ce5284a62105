#include "ax25/Address.h"

#include "text/TextHelpers.h"

namespace kestrel::ax25 {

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
