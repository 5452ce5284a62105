/*
 * Checks the conversion between monitor text such as A>B,C:text and raw AX.25 frames.
 * FrameFromText builds the frame and gives a reason when it refuses; FrameToText and
 * FrameToDetailedText turn a frame back into text. Round trips alone could hide an error made the
 * same way in both directions, so one test compares the bytes of an encoded frame, and others
 * decode frames assembled by hand. The remaining cases cover refused text, frame types, broken
 * frames and ParseFrame's reasons.
 */
#include "ax25/FrameText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string detailed(const Bytes& frame)
{
    return kestrel::ax25::FrameToDetailedText(std::string(frame.begin(), frame.end()));
}

// A refusal comes back as text too, so a failed comparison shows the reason instead of only a
// missing frame.
std::string roundTrip(const std::string& text)
{
    std::string why;
    auto frame = kestrel::ax25::FrameFromText(text, &why);
    if (!frame)
        return "error: " + why;
    return kestrel::ax25::FrameToDetailedText(*frame);
}

struct RoundTripCase {
    const char* in;
    const char* out;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.in;
}

class FrameTextRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FrameTextRoundTrip, DecodesWhatItEncoded)
{
    EXPECT_EQ(roundTrip(GetParam().in), GetParam().out);
}

// Calls are raised to upper case, the information text is not. Only the first colon ends the
// header, so a:b>c stays whole. A well-formed escape becomes its byte, and a printable byte is
// shown plainly, so <0x41> returns as A; a broken escape such as <0x4g> is kept as ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameTextRoundTrip,
    testing::Values(RoundTripCase{"TEST1>APRS:hello", "TEST1>APRS:hello"},
                    RoundTripCase{"N0CALL-7>APRS-15,WIDE1-1,WIDE2-2:x", "N0CALL-7>APRS-15,WIDE1-1,WIDE2-2:x"},
                    RoundTripCase{"A>B,D1*,D2:x", "A>B,D1*,D2:x"},
                    // A star marks the last repeated via; every via before it was repeated too.
                    RoundTripCase{"A>B,D1,D2*,D3:x", "A>B,D1*,D2*,D3:x"},
                    RoundTripCase{"test1>aprs:lower", "TEST1>APRS:lower"}, RoundTripCase{"A>B:", "A>B:"},
                    RoundTripCase{"A>B:a:b>c", "A>B:a:b>c"},
                    RoundTripCase{"A>B:cr<0x0d>nul<0x00>hi<0xff>", "A>B:cr<0x0d>nul<0x00>hi<0xff>"},
                    RoundTripCase{"A>B:<0x41><0x4g><0x4", "A>B:A<0x4g><0x4"},
                    RoundTripCase{"ABCDEF-15>B,C1,C2,C3,C4,C5,C6,C7,C8:max",
                                  "ABCDEF-15>B,C1,C2,C3,C4,C5,C6,C7,C8:max"}));

TEST(FrameText, LaysOutAddressesAsAx25)
{
    // The null pointer also shows that a caller may decline the reason.
    auto frame = kestrel::ax25::FrameFromText("N0CALL-7>APRS,WIDE1-1*:hi", nullptr);
    ASSERT_TRUE(frame);
    // With the SSID shifted into place, the source byte is 0x60 | 0x0e = 0x6e, and the via byte is
    // 0xe0 | 0x02 | 0x01 = 0xe3. The last row is the control byte, the PID and the text.
    const Bytes want = {'A' << 1, 'P' << 1, 'R' << 1, 'S' << 1, ' ' << 1, ' ' << 1, 0xe0,                 // dest, C bit
                        'N' << 1, '0' << 1, 'C' << 1, 'A' << 1, 'L' << 1, 'L' << 1, 0x60 | (7 << 1),      // source
                        'W' << 1, 'I' << 1, 'D' << 1, 'E' << 1, '1' << 1, ' ' << 1, 0xe0 | (1 << 1) | 1,  // H, last
                        0x03,     0xf0,     'h',      'i'};
    EXPECT_EQ(*frame, std::string(want.begin(), want.end()));
}

struct BadCase {
    std::string text;
    const char* why;  // a word the reason must contain
};

// Cut to 40 characters because one case carries more than two thousand.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.text.substr(0, 40);
}

class FrameTextRejects : public testing::TestWithParam<BadCase> {};

TEST_P(FrameTextRejects, SaysWhy)
{
    std::string why;
    EXPECT_FALSE(kestrel::ax25::FrameFromText(GetParam().text, &why));
    // Only a fragment is compared, so the rest of the wording may change without breaking the
    // test.
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// Text input is stricter than EncodeCall: an SSID that is empty, too high or not a number is an
// error. A star is accepted only after a via, not after the source or destination. The last two
// cases are one past their limits, with nine vias and 2049 bytes of information.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameTextRejects,
    testing::Values(BadCase{"no arrow:x", "SRC>DST"}, BadCase{"A:B>C", "SRC>DST"}, BadCase{"TOOLONG>B:x", "1 to 6"},
                    BadCase{">B:x", "1 to 6"}, BadCase{"A>,B:x", "1 to 6"}, BadCase{"A>B,:x", "1 to 6"},
                    BadCase{"A-16>B:x", "above 15"}, BadCase{"A>B-:x", "SSID"}, BadCase{"A>B-1x:x", "SSID"},
                    BadCase{"A>B-123:x", "SSID"}, BadCase{"A*>B:x", "letters"}, BadCase{"A>B*:x", "letters"},
                    BadCase{"A B>C:x", "letters"}, BadCase{"A>B,C1,C2,C3,C4,C5,C6,C7,C8,C9:x", "8 via"},
                    BadCase{"A>B:" + std::string(2049, 'x'), "2048"}));

struct DecodeCase {
    Bytes tail;  // control field and what follows, after "A>B" addresses
    const char* text;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.text;
}

class FrameTextDecodes : public testing::TestWithParam<DecodeCase> {};

TEST_P(FrameTextDecodes, NamesTheFrameType)
{
    // The addresses are fixed, destination first. The low bit of 0x61 ends the address field, so
    // the control byte must follow directly.
    Bytes frame = {'B' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0xe0,
                   'A' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x61};
    frame.insert(frame.end(), GetParam().tail.begin(), GetParam().tail.end());
    EXPECT_EQ(detailed(frame), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTextDecodes,
                         testing::Values(DecodeCase{{0x03, 0xf0, 'h', 'i'}, "A>B:hi"},
                                         DecodeCase{{0x13, 0xf0, 'p'}, "A>B:p"}, DecodeCase{{0x3f}, "A>B:<SABM>"},
                                         DecodeCase{{0x73}, "A>B:<UA>"}, DecodeCase{{0x53}, "A>B:<DISC>"},
                                         DecodeCase{{0x1f}, "A>B:<DM>"}, DecodeCase{{0x41}, "A>B:<RR>"},
                                         DecodeCase{{0x45}, "A>B:<RNR>"}, DecodeCase{{0x49}, "A>B:<REJ>"},
                                         DecodeCase{{0x22, 0xf0, 'd', 'a'}, "A>B:<I>da"}, DecodeCase{{0x03}, "A>B:"},
                                         DecodeCase{{0x27}, "A>B:<U 0x27>"}));

// The two messages separate the causes: an address field that never ends properly, and one that
// ends but leaves too few addresses or no control byte.
TEST(FrameText, MarksMalformedFrames)
{
    const Bytes oneAddress = {'A' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x61, 0x03};
    const Bytes noEnd = {'A' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x60, 'B' << 1};
    const Bytes noControl = {'B' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0xe0,
                             'A' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x61};
    EXPECT_EQ(detailed(oneAddress), "<malformed frame>");
    EXPECT_EQ(detailed(noEnd), "<malformed address field>");
    EXPECT_EQ(detailed(noControl), "<malformed frame>");
    EXPECT_EQ(detailed({}), "<malformed address field>");
    // Ten addresses are the most a frame can hold: destination, source and eight vias. The end bit
    // is set only on the eleventh, so the count is the sole fault.
    Bytes elevenAddresses;
    for (int i = 0; i < 11; ++i)
        elevenAddresses.insert(elevenAddresses.end(), {'C' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1, ' ' << 1,
                                                       static_cast<std::uint8_t>(i == 10 ? 0x61 : 0x60)});
    elevenAddresses.push_back(0x03);
    EXPECT_EQ(detailed(elevenAddresses), "<malformed address field>");
}

// The simulator's view and the detailed one of the same frame: they differ only in what they say
// about H bits and frame types.
struct ViewsCase {
    const char* in;
    const char* text;      // FrameToText
    const char* detailed;  // FrameToDetailedText
};

void PrintTo(const ViewsCase& c, std::ostream* os)
{
    *os << c.in;
}

class FrameTextViews : public testing::TestWithParam<ViewsCase> {};

TEST_P(FrameTextViews, ShowTheSameFrame)
{
    auto frame = kestrel::ax25::FrameFromText(GetParam().in);
    ASSERT_TRUE(frame);
    EXPECT_EQ(kestrel::ax25::FrameToText(*frame), GetParam().text);
    EXPECT_EQ(kestrel::ax25::FrameToDetailedText(*frame), GetParam().detailed);
}

// With D2 the last repeater used, the short view stars D2 alone, while the detailed view stars D1
// as well. Hex digits in escapes may be upper case but are written in lower case.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameTextViews,
    testing::Values(ViewsCase{"A>B,D1,D2*,D3:x", "A>B,D1,D2*,D3:x", "A>B,D1*,D2*,D3:x"},
                    ViewsCase{"A>B,D1*:x", "A>B,D1*:x", "A>B,D1*:x"},
                    ViewsCase{"n0call-7>aprs,wide1-1:hi", "N0CALL-7>APRS,WIDE1-1:hi", "N0CALL-7>APRS,WIDE1-1:hi"},
                    ViewsCase{"A>B:cr<0x0d>lf<0x0A>", "A>B:cr<0x0d>lf<0x0a>", "A>B:cr<0x0d>lf<0x0a>"}));

TEST(FrameText, ParseFrameSaysWhyItRefuses)
{
    std::string why;
    // The low bit of 0x40 is clear, so no address here is marked as the last.
    EXPECT_FALSE(kestrel::ax25::ParseFrame(std::string(8, '\x40'), &why));
    EXPECT_EQ(why, "malformed address field");
    // Fourteen bytes are exactly the two addresses, which leaves out the control byte.
    EXPECT_FALSE(kestrel::ax25::ParseFrame(kestrel::ax25::FrameFromText("A>B:").value().substr(0, 14), &why));
    EXPECT_EQ(why, "malformed frame");
}

}  // namespace
