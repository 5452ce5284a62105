// The simulator's frame notation, checked against the tests' own frame builder.
#include "agwsim/FrameText.h"

#include <gtest/gtest.h>

#include <string>

#include "support/AgwBytes.h"
#include "support/FrameText.h"

namespace kestrel::sim {
namespace {

// Turns frame notation into the bytes of a radio frame and back, and checks the simulator's own
// builder and reader. Accepted texts are built by FrameFromText and compared with the test
// builder, while refused texts must give an empty optional. Hand-made frames, broken ones
// included, go through FrameToText, and ParseFrame is checked field by field. The simulator's
// functions work on the bare frame, but test::RawFrame puts one more byte in front, so each
// comparison adds or strips that byte.
class FrameFromTextBytes : public ::testing::TestWithParam<const char*> {};

// Texts with no repeated digipeater, or only the first one: both builders must agree byte for byte.
TEST_P(FrameFromTextBytes, MatchTheTestBuilder)
{
    const auto frame = FrameFromText(GetParam());
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(test::Hex('\0' + *frame), test::Hex(test::RawFrame(GetParam())));
}

// "A>B:x:y>z" shows that just the first colon ends the header: the information is "x:y>z".
// "W1AW>ID:" has empty information and is still a frame.
INSTANTIATE_TEST_SUITE_P(Texts, FrameFromTextBytes,
                         ::testing::Values("N0CALL>APRS:hi", "N0CALL-1>APRS,RELAY,WIDE2-1:hello",
                                           "N0CALL-15>APRS-2,RELAY*,WIDE2-1:x", "W1AW>ID:", "A>B:x:y>z",
                                           "A>B,D1,D2,D3,D4,D5,D6,D7,D8:eight digipeaters"));

TEST(FrameFromText, StarMarksThatDigipeaterAndEveryOneBeforeIt)
{
    // The star stands on D2 alone, yet D1 reads as repeated too. Going back to text, only the last
    // repeated digipeater gets the star, so the notation survives the round trip.
    const auto frame = FrameFromText("A>B,D1,D2*,D3:x");
    ASSERT_TRUE(frame.has_value());
    const auto parsed = ParseFrame(*frame);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->digipeaters.size(), 3u);
    EXPECT_TRUE(parsed->digipeaters[0].repeated);
    EXPECT_TRUE(parsed->digipeaters[1].repeated);
    EXPECT_FALSE(parsed->digipeaters[2].repeated);
    EXPECT_EQ(FrameToText(*frame), "A>B,D1,D2*,D3:x");
}

class FrameFromTextRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(FrameFromTextRefused, GivesNothing)
{
    EXPECT_FALSE(FrameFromText(GetParam()).has_value());
}

// Several rows sit just past a limit: "N0CALL7" has seven characters, "A-16" follows the highest
// accepted SSID of 15, and the last row has nine digipeaters where eight pass. "A:B>C" has its
// colon before the '>', so no destination is found.
INSTANTIATE_TEST_SUITE_P(Texts, FrameFromTextRefused,
                         ::testing::Values("", "N0CALL", "N0CALL>APRS", ">APRS:x", "N0CALL>:x", "N0CALL7>APRS:x",
                                           "A-16>B:x", "A->B:x", "A-1x>B:x", "A-123>B:x", "A>B,,C:x", "A B>C:x",
                                           "A:B>C", "A>B,D1,D2,D3,D4,D5,D6,D7,D8,D9:nine digipeaters"));

struct ParseCase {
    const char* name;
    std::string frame;
    std::string text;
};

void PrintTo(const ParseCase& row, std::ostream* out)
{
    *out << row.name;
}

class FrameToTextCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FrameToTextCases, ShowsTheFrame)
{
    EXPECT_EQ(FrameToText(GetParam().frame), GetParam().text);
}

// An address takes 7 bytes, which gives the sizes in the bad rows: 7 + 2 = 9, 3 * 7 = 21, 2 * 7 =
// 14. A PID of -1 leaves that byte out of the built frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameToTextCases,
    ::testing::Values(
        ParseCase{"UI", test::RawFrame("N0CALL-1>APRS,RELAY*,WIDE2-1:hi").substr(1), "N0CALL-1>APRS,RELAY*,WIDE2-1:hi"},
        ParseCase{"IFrame", test::RawFrame("A>B:data", 0x22, 0xF0).substr(1), "A>B:data"},
        ParseCase{"Sabm", test::RawFrame("A>B:", 0x3F, -1).substr(1), "A>B <ctl 3F>"},
        ParseCase{"UIWithoutPid", test::RawFrame("A>B:", 0x03, -1).substr(1), "A>B <ctl 03>"},
        ParseCase{"Empty", "", "<bad frame of 0 bytes>"},
        ParseCase{"OneAddressOnly", test::Address("A", false, true) + "\x03\xF0", "<bad frame of 9 bytes>"},
        ParseCase{"NoEndMark", test::Address("A") + test::Address("B") + test::Address("C"), "<bad frame of 21 bytes>"},
        ParseCase{"NoControl", test::Address("A") + test::Address("B", false, true), "<bad frame of 14 bytes>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFrame, ReadsCallsControlPidAndInfo)
{
    const auto parsed = ParseFrame(*FrameFromText("N0CALL-7>APRS,WIDE1-1:hello"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->source, "N0CALL-7");
    EXPECT_EQ(parsed->destination, "APRS");
    ASSERT_EQ(parsed->digipeaters.size(), 1u);
    EXPECT_EQ(parsed->digipeaters[0].call, "WIDE1-1");
    EXPECT_EQ(parsed->control, 0x03);
    EXPECT_TRUE(parsed->hasPid);
    EXPECT_EQ(parsed->pid, 0xF0);
    EXPECT_EQ(parsed->info, "hello");
}

}  // namespace
}  // namespace kestrel::sim
