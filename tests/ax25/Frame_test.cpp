/*
 * Checks the decoding of raw AX.25 frames against bytes built from readable text. Two table-driven
 * suites cover the control byte and the address field; single tests then cover digipeaters,
 * information bytes, cut frames, a rewritten address field, the command/response bits, the log
 * names and the check of callsigns. Each table row runs as a test of its own, named after its
 * first field. Frames come from RawFrame, or are joined by hand from a lead byte and Address
 * pieces where single bits or exact lengths matter.
 */
#include "ax25/Frame.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FrameText.h"

namespace kestrel::ax25 {
namespace {

using test::Address;
using test::RawFrame;

// Rows for U frames keep nr and ns at 0 as fillers, since neither is compared for them; the same
// goes for ns in S rows. A pid of 0 is what the decoder must give for a frame that carries none.
struct ControlCase {
    const char* name;
    std::uint8_t control;
    const char* info;
    FrameClass frameClass;
    FrameKind kind;
    int nr;
    int ns;
    bool pf;
    std::uint8_t pid;
};

// GoogleTest finds this overload through the argument's namespace, so a failing row is reported by
// its name instead of as a dump of its bytes.
void PrintTo(const ControlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlFieldTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlFieldTest, ClassifiesControlByte)
{
    const ControlCase& c = GetParam();
    const std::string raw = RawFrame(std::string("A>B,C:") + c.info, c.control);
    const FrameView frame = DecodeFrame(raw);
    // Stops here on an invalid frame, because the checks below only mean something once the
    // address field has been accepted.
    ASSERT_TRUE(frame.Valid());
    EXPECT_EQ(frame.Control(), c.control);
    EXPECT_EQ(frame.Class(), c.frameClass);
    EXPECT_EQ(frame.Kind(), c.kind);
    EXPECT_EQ(frame.PF(), c.pf);
    EXPECT_EQ(frame.Pid(), c.pid);
    EXPECT_EQ(frame.Info(), c.info);
    if (c.frameClass != FrameClass::U) {
        EXPECT_EQ(frame.NR(), c.nr);
    }
    if (c.frameClass == FrameClass::I) {
        EXPECT_EQ(frame.NS(), c.ns);
    }
}

// In an S frame the low bits are 01 and bits 2 and 3 choose the kind: 0xA1 has 00 there (RR) and
// N(R) 5, 0x25 has 01 (RNR), 0x49 has 10 (REJ). 0x0D has 11, so its class stays S while its kind
// is None. The poll bit adds 0x10 and must not change the kind: 47 and 63 are both SABM.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlFieldTest,
    ::testing::Values(ControlCase{"UI", 0x03, "hello", FrameClass::U, FrameKind::UI, 0, 0, false, 0xF0},
                      ControlCase{"UIWithPoll", 0x13, "x", FrameClass::U, FrameKind::UI, 0, 0, true, 0xF0},
                      ControlCase{"IFrame", 0x00, "data", FrameClass::I, FrameKind::I, 0, 0, false, 0xF0},
                      ControlCase{"IFramePollSet", 0x7A, "data", FrameClass::I, FrameKind::I, 3, 5, true, 0xF0},
                      ControlCase{"IFrameHighCounters", 0xEE, "d", FrameClass::I, FrameKind::I, 7, 7, false, 0xF0},
                      ControlCase{"DM", 15, "", FrameClass::U, FrameKind::DM, 0, 0, false, 0},
                      ControlCase{"SABM", 47, "", FrameClass::U, FrameKind::SABM, 0, 0, false, 0},
                      ControlCase{"SABMPoll", 63, "", FrameClass::U, FrameKind::SABM, 0, 0, true, 0},
                      ControlCase{"SABMEIsNone", 0x6F, "", FrameClass::U, FrameKind::None, 0, 0, false, 0},
                      ControlCase{"UA", 99, "", FrameClass::U, FrameKind::UA, 0, 0, false, 0},
                      ControlCase{"DISCPoll", 83, "", FrameClass::U, FrameKind::DISC, 0, 0, true, 0},
                      ControlCase{"FRMR", 0x87, "", FrameClass::U, FrameKind::FRMR, 0, 0, false, 0},
                      ControlCase{"UnknownU", 0x2F | 0x40, "", FrameClass::U, FrameKind::None, 0, 0, false, 0},
                      ControlCase{"RRPoll", 17, "", FrameClass::S, FrameKind::RR, 0, 0, true, 0},
                      ControlCase{"RRWithNr", 0xA1, "", FrameClass::S, FrameKind::RR, 5, 0, false, 0},
                      ControlCase{"RNR", 0x25, "", FrameClass::S, FrameKind::RNR, 1, 0, false, 0},
                      ControlCase{"REJ", 0x49, "", FrameClass::S, FrameKind::REJ, 2, 0, false, 0},
                      ControlCase{"SWithoutType", 0x0D, "", FrameClass::S, FrameKind::None, 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
    const char* name;
    std::string raw;
    // Needs both addresses and one byte more: 15 bytes (1 + 7 + 7) give false, 16 give true.
    bool hasAddresses;
    // Reports the end bit of the source address alone, so it can be true for a field that is not
    // valid, as in the DestinationEnds row.
    bool sourceEnds;
    int digipeaters;  // -1: not a valid field
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddressFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AddressFieldTest, TellsWhetherTheFieldIsAX25)
{
    const FieldCase& c = GetParam();
    const FrameView frame = DecodeFrame(c.raw);
    EXPECT_EQ(frame.HasAddresses(), c.hasAddresses);
    EXPECT_EQ(frame.SourceEnds(), c.sourceEnds);
    EXPECT_EQ(frame.Valid(), c.digipeaters >= 0);
    // An invalid field reports 0 digipeaters, the same as a valid direct frame, so the count has
    // to be read together with Valid().
    EXPECT_EQ(frame.Digipeaters(), c.digipeaters < 0 ? 0 : c.digipeaters);
}

// One zero byte stands before the destination, so addresses start at offset 1. The count form is
// needed because a "\0" literal would give an empty string.
const std::string lead(1, '\0');

// A field is valid when its first end bit is on the source or on one of up to eight digipeaters,
// and a control byte follows. LastDigipeaterWithoutAByteAfter is 1 + 3 * 7 = 22 bytes long, so the
// control byte expected at offset 22 is not there.
INSTANTIATE_TEST_SUITE_P(
    Fields, AddressFieldTest,
    ::testing::Values(
        FieldCase{"NoDigipeaters", RawFrame("N0CALL>APRS:hi"), true, true, 0},
        FieldCase{"TwoDigipeaters", RawFrame("N0CALL>APRS,RELAY*,WIDE2-1:hi"), true, false, 2},
        FieldCase{"EightDigipeaters", RawFrame("N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,A8:hi"), true, false, 8},
        FieldCase{"NineDigipeaters", RawFrame("N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,A8*,A9:hi"), true, false, -1},
        FieldCase{"FifteenBytes", lead + Address("APRS") + Address("N0CALL", false, true), false, false, -1},
        FieldCase{"SourceEndsControlFollows", lead + Address("APRS") + Address("N0CALL", false, true) + "\x03", true,
                  true, 0},
        FieldCase{"DestinationEnds", lead + Address("APRS", false, true) + Address("N0CALL", false, true) + "\x03",
                  true, true, -1},
        FieldCase{"NoEndBitAnywhere", lead + Address("APRS") + Address("N0CALL") + Address("RELAY") + "\x03", true,
                  false, -1},
        FieldCase{"LastDigipeaterWithoutAByteAfter",
                  lead + Address("APRS") + Address("N0CALL") + Address("RELAY", false, true), true, false, -1},
        FieldCase{"Empty", "", false, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameView, DigipeatersKeepTheirCallsAndMarks)
{
    const std::string raw = RawFrame("N0CALL-1>APRS,RELAY*,WIDE2-1:hi");
    const FrameView frame = DecodeFrame(raw);
    EXPECT_EQ(frame.Source().View(), "N0CALL-1");
    EXPECT_EQ(frame.Destination().View(), "APRS");
    EXPECT_EQ(frame.Digipeater(0).View(), "RELAY");
    EXPECT_EQ(frame.Digipeater(1).View(), "WIDE2-1");
    EXPECT_TRUE(frame.Repeated(0));
    EXPECT_FALSE(frame.Repeated(1));
    EXPECT_FALSE(frame.LastDigipeater(0));
    EXPECT_TRUE(frame.LastDigipeater(1));
    // 1 lead byte and four addresses of 7 bytes put the control byte at 1 + 4 * 7 = 29.
    EXPECT_EQ(frame.ControlAt(), 29u);
}

TEST(FrameView, InformationKeepsEveryByte)
{
    // The explicit length keeps the bytes after the embedded zero; without it the string would end
    // at "a".
    const std::string info("a\0b\r\xff", 5);
    const std::string raw = RawFrame("A>B,C:" + info, 0x00, 0xCF);
    const FrameView frame = DecodeFrame(raw);
    EXPECT_EQ(frame.Info(), info);
    EXPECT_EQ(frame.Pid(), 0xCF);
}

TEST(FrameView, IFrameEndingAfterItsPidHasNoKind)
{
    const std::string raw = RawFrame("A>B,C:", 0x00, 0xF0);
    const FrameView frame = DecodeFrame(raw);
    EXPECT_EQ(frame.Class(), FrameClass::I);
    EXPECT_EQ(frame.Kind(), FrameKind::None);
    EXPECT_TRUE(frame.InfoCut());
    EXPECT_EQ(frame.Pid(), 0);
}

TEST(FrameView, UIFrameEndingAfterItsPidKeepsItsKind)
{
    const std::string raw = RawFrame("A>B,C:", 0x03, 0xF0);
    const FrameView frame = DecodeFrame(raw);
    EXPECT_EQ(frame.Kind(), FrameKind::UI);
    EXPECT_TRUE(frame.InfoCut());
    EXPECT_EQ(frame.Pid(), 0);
    EXPECT_TRUE(frame.IsUI());
}

TEST(FrameView, EveryTruncationStaysInsideTheFrame)
{
    // Cut at every byte: no read beyond the end (checked by the sanitizer builds), and a decode
    // of a prefix never shows more information than the prefix holds.
    const std::string whole = RawFrame("N0CALL-1>APRS,RELAY*,WIDE1-1,WIDE2-2:payload", 0x03);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        // The copy ends at the cut, so a read past it leaves the string instead of landing
        // unnoticed in the rest of the whole frame.
        const std::string prefix = whole.substr(0, size);
        const FrameView frame = DecodeFrame(prefix);
        EXPECT_LE(frame.Info().size(), size) << size;
        if (frame.Valid()) {
            // A prefix may only count as valid if the control byte itself is still inside it.
            EXPECT_LT(frame.ControlAt(), size) << size;
        }
    }
    EXPECT_EQ(DecodeFrame(whole).Info(), "payload");
}

TEST(FrameView, RewrittenFieldMovesTheInformation)
{
    const std::string before = RawFrame("N0CALL>APRS,WIDE2-2:hello");
    const std::string after = RawFrame("N0CALL>APRS,N0NODE*,WIDE2-1:hello");
    // The old field has one digipeater and its control byte at 1 + 3 * 7 = 22; the new one has two
    // and moves it to 29. The information must be found 7 bytes further on in the new bytes.
    const FrameView frame = DecodeFrame(before).Rewritten(after, 2);
    EXPECT_EQ(frame.Digipeaters(), 2);
    EXPECT_EQ(frame.Digipeater(0).View(), "N0NODE");
    EXPECT_EQ(frame.Info(), "hello");
    EXPECT_EQ(frame.ControlAt(), 29u);
}

TEST(DirectionOf, ReadsTheTwoCommandResponseBits)
{
    struct Row {
        bool destination;
        bool source;
        Direction expected;
    };
    for (const Row& row : {Row{true, false, Direction::Command}, Row{false, true, Direction::Response},
                           Row{true, true, Direction::Neither}, Row{false, false, Direction::Neither}}) {
        // The second argument of Address sets the command/response bit, the third the end bit.
        // Equal bits in both addresses give no direction.
        std::string frame = lead + Address("APRS", row.destination) + Address("N0CALL", row.source, true);
        EXPECT_EQ(DirectionOf(frame), row.expected);
        // The h ends the \xF0 escape; a hex digit there would be taken into it.
        frame += "\x03\xF0hi";
        EXPECT_EQ(DirectionOf(frame), row.expected);
        // 15 bytes are enough to tell the direction, but 14 lose the last byte of the source
        // address, which holds its bit.
        EXPECT_EQ(DirectionOf(frame.substr(0, 14)), Direction::Neither);
    }
}

TEST(KindText, NamesEveryKindAsTheLogShowsIt)
{
    EXPECT_STREQ(KindText(FrameKind::SABM), "SABM");
    EXPECT_STREQ(KindText(FrameKind::RNR), "RNR");
    EXPECT_STREQ(KindText(FrameKind::None), "");
    EXPECT_EQ(ClassLetter(FrameClass::S), 'S');
    EXPECT_EQ(ClassLetter(FrameClass::None), 0);
}

}  // namespace
}  // namespace kestrel::ax25

namespace kestrel::ax25 {
namespace {

TEST(CallsValid, EveryAddressOfTheFieldIsLookedAt)
{
    const std::string good = RawFrame("N0CALL>APRS,RELAY*,WIDE2-1:hi");
    EXPECT_TRUE(CallsValid(DecodeFrame(good)));
    // A field that ends by chance: information bytes read as digipeater addresses.
    std::string garbage = std::string(1, '\0') + Address("APRS") + Address("PLAIN");
    // Bytes 0x40 to 0x46 fill one digipeater address and end on an even byte; 0x47 to 0x4D fill
    // the next and end on an odd one, whose low bit closes the field. The frame therefore decodes
    // as valid, and only the characters of the calls give it away.
    for (char c = 0x40; c < 0x68; ++c)
        garbage += c;
    garbage += '\x03';
    const FrameView chance = DecodeFrame(garbage);
    ASSERT_TRUE(chance.Valid());
    EXPECT_FALSE(CallsValid(chance));
    for (int n = 0; n < 3; ++n) {
        std::string bad = good;
        // Calls are stored shifted left by one bit, so a lower-case a becomes 0x61 << 1 = 0xC2 and
        // leaves the low bit clear. Copying good afresh each turn means one spoiled address alone
        // must be enough to fail.
        bad[FrameView::AddressAt(n) + 1] = static_cast<char>('a' << 1);
        EXPECT_FALSE(CallsValid(DecodeFrame(bad))) << n;
    }
    // Ten bytes end inside the source address, so there is no complete field and the answer is
    // false.
    EXPECT_FALSE(CallsValid(DecodeFrame(good.substr(0, 10))));
}

}  // namespace
}  // namespace kestrel::ax25
