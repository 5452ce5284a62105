/*
 * Turns a byte into hex text by table lookup: 0x3C gives "3C".
 */
#include "text/Hex.h"

namespace kestrel {

std::string ByteToHex(std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0x0F]};
}

}  // namespace kestrel
