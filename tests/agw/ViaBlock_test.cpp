#include "agw/ViaBlock.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::agw {
namespace {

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

}  // namespace
}  // namespace kestrel::agw
