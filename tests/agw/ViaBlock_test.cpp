/*
 * Checks the via block in both directions. One table gives path texts to BuildViaBlock and
 * compares the bytes; the other gives blocks to AppendViaCalls and compares the text it adds and
 * the length it reports. A block is a count byte followed by ten-byte fields, which Field builds
 * for the expected values.
 */
#include "agw/ViaBlock.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::agw {
namespace {

// The call must have at most ten characters, as the unsigned subtraction would wrap on a longer
// one.
std::string Field(std::string_view call)
{
    return std::string(call) + std::string(10 - call.size(), '\0');
}

struct ViaCase {
    const char* name;
    std::string via;
    std::string block;
};

void PrintTo(const ViaCase& c, std::ostream* out)
{
    *out << c.name;
}

class BuildViaBlockTest : public ::testing::TestWithParam<ViaCase> {};

TEST_P(BuildViaBlockTest, GivesTheCountThenAZeroFilledFieldPerCall)
{
    EXPECT_EQ(BuildViaBlock(GetParam().via), GetParam().block);
}

// A path without calls gives an empty block, not a zero count. A call is cut to nine characters,
// so its ten-byte field still ends in a zero.
INSTANTIATE_TEST_SUITE_P(
    Paths, BuildViaBlockTest,
    ::testing::Values(ViaCase{"TwoCalls", "WIDE1-1 WIDE2-1", "\x02" + Field("WIDE1-1") + Field("WIDE2-1")},
                      ViaCase{"BlanksAndFinalCrSkipped", "  RELAY   WIDE2-1 \r",
                              "\x02" + Field("RELAY") + Field("WIDE2-1")},
                      ViaCase{"Empty", "", ""}, ViaCase{"OnlyBlanks", "   ", ""}, ViaCase{"OnlyCr", "\r", ""},
                      ViaCase{"BlanksAndCr", "  \r", ""},
                      ViaCase{"CallCutToNineCharacters", "ABCDEFGHIJKL", "\x01" + Field("ABCDEFGHI")},
                      ViaCase{"AtMostEightCalls", "C1 C2 C3 C4 C5 C6 C7 C8 C9 C10",
                              "\x08" + Field("C1") + Field("C2") + Field("C3") + Field("C4") + Field("C5") +
                                  Field("C6") + Field("C7") + Field("C8")}),
    [](const auto& info) { return std::string(info.param.name); });

// The view reads the block back as the monitor notation's path, and finds the text after it.
TEST(AppendViaCallsTest, ReadsTheCallsAndTellsWhereTheTextBegins)
{
    struct Case {
        const char* name;
        std::string data;
        std::string calls;
        std::size_t length;
    };
    // The length is the count byte plus ten per field: 1 + 2 * 10 = 21 for two calls, and 1 + 10 +
    // 2 = 13 where the second field breaks off after two bytes.
    const Case cases[] = {
        {"TwoCallsThenText", BuildViaBlock("WIDE1-1 RELAY") + "hi", ",WIDE1-1,RELAY", 21},
        {"NoBlock", "", "", 0},
        {"ZeroCalls", std::string(1, '\0') + "hi", "", 1},
        {"CutShort", "\x02" + Field("WIDE1-1") + "RE", ",WIDE1-1,RE", 13},
        {"UnprintableEscaped", "\x01" + Field("A\x1b"), ",A<0x1b>", 11},
    };
    for (const Case& c : cases) {
        // Starting from X shows that the calls are appended and the earlier text is kept.
        std::string out = "X";
        EXPECT_EQ(AppendViaCalls(out, c.data), c.length) << c.name;
        EXPECT_EQ(out, "X" + c.calls) << c.name;
    }
}

}  // namespace
}  // namespace kestrel::agw
