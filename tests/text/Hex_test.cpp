/*
 * Checks ByteToHex first on chosen boundary values, then on all 256 bytes by converting back.
 */
#include "text/Hex.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(HexStr, ByteToHexGivesTwoUpperCaseDigitsHighNibbleFirst)
{
    const struct {
        int value;
        const char* hex;
    } rows[] = {
        {0, "00"}, {10, "0A"}, {15, "0F"}, {16, "10"}, {171, "AB"}, {127, "7F"}, {128, "80"}, {255, "FF"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(row.value)), row.hex) << row.value;
}

TEST(HexStr, ByteToHexIsAlwaysTwoCharactersForEveryByte)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int value = 0; value < 256; ++value) {
        const std::string hex = ByteToHex(static_cast<std::uint8_t>(value));
        ASSERT_EQ(hex.size(), 2u) << value;
        EXPECT_EQ(std::stoi(hex, nullptr, 16), value);
        EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos) << hex;
    }
}

}  // namespace
}  // namespace kestrel
