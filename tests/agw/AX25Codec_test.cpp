/*
 * Checks an AX.25 codec by feeding it small hand-built frames and comparing the decoded fields,
 * the resulting position and, in places, the exact log text. The address walk is tested first,
 * then the full decode that logs the same walk, then the command/response bits and the building of
 * a via block. Tests that compare log lines run in the CodecLog fixture; the others pass one
 * shared logger whose output is not examined. Positions count from one: without digipeaters the
 * control byte is number 16, and each digipeater address moves it seven further.
 */
#include "agw/AX25Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FrameText.h"
#include "support/LogCapture.h"

namespace kestrel::ax25 {
namespace {

using test::Address;
using test::RawFrame;
using Lines = std::vector<std::string>;

constexpr int TcpPort = 8000;

// Each test gets its own fixture object, so Messages() holds only what that test logged and whole
// lists can be compared.
class CodecLog : public ::testing::Test {
protected:
    // Must stay declared before log: members are initialised in declaration order, and log takes
    // its file name from capture.
    test::LogCapture capture;
    Logger log{"YES", 5, capture.FileName()};
    Lines Messages() const { return capture.Messages(); }
};

const Logger quiet;

TEST_F(CodecLog, FCallSignOfShortAddressIsEmptyAndLogged)
{
    // An encoded address takes seven bytes; six is the longest input that is still too short.
    EXPECT_EQ(FCallSign(log, Address("N0CALL").substr(0, 6)), "");
    EXPECT_EQ(FCallSign(log, ""), "");
    EXPECT_EQ(Messages(), (Lines{"{L2} ERROR Corrupted Call received at FCallSign",
                                 "{L2} ERROR Corrupted Call received at FCallSign"}));
}

// ---- KissHeader ------------------------------------------------------------------------------

TEST(KissHeader, FrameWithoutDigipeatersEndsAtSixteen)
{
    std::size_t position = 1;
    AddressField field;
    KissHeader(quiet, TcpPort, RawFrame("N0CALL-1>APRS:hi"), position, field);
    EXPECT_EQ(position, 16u);
    EXPECT_EQ(field.from, "N0CALL-1");
    EXPECT_EQ(field.to, "APRS");
    EXPECT_EQ(field.via, "");
}

// Three addresses of seven bytes follow the source, so the position is 16 + 3 * 7 = 37. The
// asterisks of the input text do not appear in via.
TEST(KissHeader, ThreeDigipeatersEndAtThirtySeven)
{
    std::size_t position = 1;
    AddressField field;
    KissHeader(quiet, TcpPort, RawFrame("N0CALL>APRS,RELAY*,WIDE1*,WIDE2-1:hi"), position, field);
    EXPECT_EQ(position, 37u);
    EXPECT_EQ(field.via, "RELAY,WIDE1,WIDE2-1");
}

TEST(KissHeader, FrameOfFifteenBytesOrFewerSetsNothing)
{
    const std::string frame = RawFrame("N0CALL>APRS:hi");
    for (std::size_t size = 0; size <= 15; ++size) {
        std::size_t position = 1;
        // Recognisable old values tell a field left alone from one that was cleared.
        AddressField field{"old-from", "old-to", "old-via"};
        KissHeader(quiet, TcpPort, std::string_view(frame).substr(0, size), position, field);
        EXPECT_EQ(position, 1u) << size;
        EXPECT_EQ(field.from, "old-from") << size;
        EXPECT_EQ(field.via, "old-via") << size;
    }
}

// A digipeater is read only when its seven bytes and at least one more byte are there. The calls
// before it are still reported, and the position stays at 16.
TEST_F(CodecLog, DigipeaterWithoutRoomIsLoggedWithTcpPort)
{
    // The source says a digipeater follows; the frame ends at the control byte, or holds the
    // digipeater address but nothing after it.
    const std::string header = std::string(1, '\0') + Address("APRS", true) + Address("N0CALL");
    // The first frame has 16 bytes and the second 22, one short of the 23 that a single digipeater
    // needs.
    for (const std::string& frame : {header + '\x03', header + Address("RELAY", false, true)}) {
        std::size_t position = 1;
        AddressField field;
        // 8001 differs from the TcpPort constant, so the logged port can only have come from this
        // argument.
        KissHeader(log, 8001, frame, position, field);
        EXPECT_EQ(position, 16u);
        EXPECT_EQ(field.from, "N0CALL");
        EXPECT_EQ(field.via, "");
    }
    const std::string line = "{L2} ERROR Frame too short Port(8001 From(N0CALL) To(APRS) ,discarded";
    EXPECT_EQ(Messages(), (Lines{line, line}));
}

// No address here carries the end bit, so only the frame's length stops the walk. After two
// digipeaters the position is 16 + 2 * 7 = 30, the control byte and last byte of the frame.
TEST_F(CodecLog, DigipeaterFieldWithoutEndBitStopsAtFrameEnd)
{
    const std::string frame = std::string(1, '\0') + Address("APRS", true) + Address("N0CALL") + Address("RELAY") +
                              Address("WIDE2-1") + '\x03';
    std::size_t position = 1;
    AddressField field;
    KissHeader(log, TcpPort, frame, position, field);
    EXPECT_EQ(position, 30u);
    EXPECT_EQ(field.via, "RELAY,WIDE2-1");
    EXPECT_EQ(Messages(), (Lines{"{L2} Frame Digipeater(RELAY)", "{L2} Frame Digipeater(WIDE2-1)",
                                 "{L2} Frame Processed Completed without processing"}));
}

// The leading comma is the empty call's place: dropping it would make the second digipeater look
// like the first. The position still advances by seven for the empty one.
TEST(KissHeader, EmptyDigipeaterCallKeepsItsPlaceInVia)
{
    const std::string frame = std::string(1, '\0') + Address("APRS", true) + Address("N0CALL") + Address("") +
                              Address("WIDE2-1", false, true) + '\x03';
    std::size_t position = 1;
    AddressField field;
    KissHeader(quiet, TcpPort, frame, position, field);
    EXPECT_EQ(field.via, ",WIDE2-1");
    EXPECT_EQ(position, 30u);
}

// ---- KissDecode ------------------------------------------------------------------------------

struct DecodeCase {
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    std::uint8_t control;
    const char* info;
    char frameClass;
    const char* type;
    int nr;
    int ns;
    bool pf;
    std::uint8_t pid;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class KissDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KissDecodeTest, ClassifiesControlByte)
{
    const DecodeCase& c = GetParam();
    const DecodedFrame frame = KissDecode(quiet, TcpPort, RawFrame(std::string("A>B:") + c.info, c.control));
    EXPECT_EQ(frame.frameClass, c.frameClass);
    EXPECT_EQ(frame.type, c.type);
    EXPECT_EQ(frame.nr, c.nr);
    EXPECT_EQ(frame.ns, c.ns);
    EXPECT_EQ(frame.pf, c.pf);
    EXPECT_EQ(frame.pid, c.pid);
    EXPECT_EQ(frame.info, c.info);
    EXPECT_EQ(frame.infoLength, static_cast<int>(std::string(c.info).size()));
}

INSTANTIATE_TEST_SUITE_P(Controls, KissDecodeTest,
    ::testing::Values(
        DecodeCase{"UI", 0x03, "hello", 'U', "UI", 0, 0, false, 0xF0},
        DecodeCase{"UIWithPoll", 0x13, "x", 'U', "UI", 0, 0, true, 0xF0},
        DecodeCase{"IFrame", 0x00, "data", 'I', "I", 0, 0, false, 0xF0},
        DecodeCase{"IFramePollSet", 0x7A, "data", 'I', "I", 3, 5, true, 0xF0},
        DecodeCase{"IFrameHighCounters", 0xEE, "d", 'I', "I", 7, 7, false, 0xF0},
        DecodeCase{"DM", 15, "", 'U', "DM", 0, 0, false, 0},
        DecodeCase{"SABM", 47, "", 'U', "SABM", 0, 0, false, 0},
        DecodeCase{"SABMPoll", 63, "", 'U', "SABM", 0, 0, true, 0},
        DecodeCase{"UA", 99, "", 'U', "UA", 0, 0, false, 0},
        DecodeCase{"DISCPoll", 83, "", 'U', "DISC", 0, 0, true, 0},
        DecodeCase{"FRMR", 0x87, "", 'U', "FRMR", 0, 0, false, 0},
        DecodeCase{"UnknownU", 0x2F | 0x40, "", 'U', "", 0, 0, false, 0},
        DecodeCase{"RRPoll", 17, "", 'S', "RR", 0, 0, true, 0},
        DecodeCase{"RRWithNr", 0xA1, "", 'S', "RR", 5, 0, false, 0},
        DecodeCase{"RNR", 0x25, "", 'S', "RNR", 1, 0, false, 0},
        DecodeCase{"REJ", 0x49, "", 'S', "REJ", 2, 0, false, 0},
        DecodeCase{"SWithoutType", 0x0D, "", 'S', "", 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KissDecode, DecodesAddressField)
{
    const DecodedFrame frame = KissDecode(quiet, TcpPort, RawFrame("N0CALL-1>APRS,RELAY*,WIDE2-1:hi"));
    EXPECT_EQ(frame.address.from, "N0CALL-1");
    EXPECT_EQ(frame.address.to, "APRS");
    EXPECT_EQ(frame.address.via, "RELAY,WIDE2-1");
    EXPECT_EQ(frame.info, "hi");
}

TEST(KissDecode, InformationKeepsEveryByte)
{
    // The explicit length is needed: without it the string would end at the zero byte. The table
    // above cannot cover this, since its info is a plain C string.
    const std::string info("a\0b\r\xff", 5);
    const DecodedFrame frame = KissDecode(quiet, TcpPort, RawFrame("A>B:" + info, 0x00, 0xCF));
    EXPECT_EQ(frame.info, info);
    EXPECT_EQ(frame.infoLength, 5);
    EXPECT_EQ(frame.pid, 0xCF);
}

TEST_F(CodecLog, DecodeLogsTheAddressWalkAndTheClass)
{
    // N(23) is the position after the walk: 16 plus seven for the one digipeater.
    KissDecode(log, TcpPort, RawFrame("N0CALL>APRS,RELAY*:hi"));
    EXPECT_EQ(Messages(), (Lines{"{L2} Frame Digipeater(RELAY)", "{L2} Last Call of the Frame, abandon",
                                 "{L2} <KissDecode> Returned N(23) From(N0CALL) To(APRS) VIA(RELAY)",
                                 "{L2} <KissDecode> U Frame Detected "}));
}

TEST_F(CodecLog, IFrameLogsItsInformationLength)
{
    KissDecode(log, TcpPort, RawFrame("A>B:hello", 0x00));
    EXPECT_EQ(Messages(), (Lines{"{L2} <KissDecode> Returned N(16) From(A) To(B) VIA()",
                                 "{L2} <KissDecode> I Frame Detected ", "{L2} Info Buffer decoded Len(5)"}));
}

// The same control byte gives type "I" in the table, where data follows. Without data the class
// and poll bit are still set but the type stays empty, unlike a UI frame.
TEST_F(CodecLog, IFrameEndingAfterPidIsTooShortWithoutType)
{
    const DecodedFrame frame = KissDecode(log, TcpPort, RawFrame("A>B", 0x7A));
    EXPECT_EQ(frame.frameClass, 'I');
    EXPECT_EQ(frame.type, "");
    EXPECT_TRUE(frame.pf);
    EXPECT_EQ(frame.info, "");
    EXPECT_EQ(frame.infoLength, 0);
    EXPECT_EQ(Messages().back(), "{L2} <KissDecode> Frame corrupted - too short ");
}

TEST_F(CodecLog, UIFrameEndingAfterPidKeepsItsType)
{
    const DecodedFrame frame = KissDecode(log, TcpPort, RawFrame("A>B", 0x03));
    EXPECT_EQ(frame.frameClass, 'U');
    EXPECT_EQ(frame.type, "UI");
    EXPECT_EQ(frame.info, "");
    EXPECT_EQ(frame.infoLength, 0);
    EXPECT_EQ(Messages().back(), "{L2} <KissDecode> Frame corrupted - too short ");
}

TEST_F(CodecLog, FrameEndingAtControlHasNoPid)
{
    for (std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x03}}) {
        const DecodedFrame frame = KissDecode(log, TcpPort, RawFrame("A>B", control, -1));
        EXPECT_EQ(frame.pid, 0);
        EXPECT_EQ(frame.info, "");
    }
    const Lines lines = Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "{L2} <KissDecode> Frame corrupted - too short "), 2);
}

TEST_F(CodecLog, FramesOfFifteenBytesOrFewerDecodeToNothing)
{
    const std::string whole = RawFrame("N0CALL>APRS:hi");
    for (std::size_t size : {0u, 1u, 8u, 14u, 15u}) {
        const DecodedFrame frame = KissDecode(log, TcpPort, std::string_view(whole).substr(0, size));
        EXPECT_EQ(frame.frameClass, 0) << size;
        EXPECT_EQ(frame.type, "") << size;
        EXPECT_EQ(frame.address.from, "") << size;
        EXPECT_EQ(frame.address.to, "") << size;
        EXPECT_FALSE(frame.pf) << size;
    }
    // N(1) is the starting position, unmoved because the address walk refuses the frame.
    const Lines once{"{L2} <KissDecode> Returned N(1) From() To() VIA()",
                     "{L2} <KissDecode> Frame corrupted - too short "};
    Lines expected;
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(Messages(), expected);
}

TEST(KissDecode, EveryTruncationStaysInsideTheFrame)
{
    // Cut at every byte: no read beyond the end (checked by the sanitizer builds), and a decode
    // of a prefix never reports more information than the prefix holds.
    const std::string whole = RawFrame("N0CALL-1>APRS,RELAY*,WIDE1-1,WIDE2-2:payload", 0x03);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        // A copy rather than a view of whole, so that a read past the end leaves the string
        // instead of landing on valid bytes of the longer frame.
        const std::string prefix = whole.substr(0, size);
        const DecodedFrame frame = KissDecode(quiet, TcpPort, prefix);
        EXPECT_LE(frame.info.size(), size) << size;
        EXPECT_EQ(frame.infoLength, static_cast<int>(frame.info.size())) << size;
    }
    // Guards against a decoder that would pass the loop by never returning any information.
    EXPECT_EQ(KissDecode(quiet, TcpPort, whole).info, "payload");
}

// ---- CommandResponse -------------------------------------------------------------------------

TEST(CommandResponse, ReadsTheTwoCommandResponseBits)
{
    struct Row {
        bool destination;
        bool source;
        int expected;
    };
    // Only the destination's bit set marks a command (1), only the source's a response (2); equal
    // bits give 0.
    for (const Row& row : {Row{true, false, 1}, Row{false, true, 2}, Row{true, true, 0}, Row{false, false, 0}}) {
        std::string frame = std::string(1, '\0') + Address("APRS", row.destination) + Address("N0CALL", row.source, true);
        EXPECT_EQ(frame.size(), 15u);
        EXPECT_EQ(CommandResponse(frame), row.expected) << row.destination << row.source;
        // Control, PID and data must not change the answer, which depends on the address bytes
        // alone.
        frame += "\x03\xF0hi";
        EXPECT_EQ(CommandResponse(frame), row.expected) << row.destination << row.source;
    }
}

TEST(CommandResponse, ShortFrameIsNeither)
{
    // The destination bit is set, so the full 15 bytes would give 1. Cutting the last byte removes
    // the one holding the source's bit, and the result is 0.
    const std::string frame = std::string(1, '\0') + Address("APRS", true) + Address("N0CALL", false, true);
    EXPECT_EQ(CommandResponse(frame.substr(0, 14)), 0);
    EXPECT_EQ(CommandResponse(""), 0);
}

// ---- BuildViaBlock ---------------------------------------------------------------------------

std::string Field(std::string_view call)
{
    // The call may have at most ten characters; a longer one would wrap the unsigned subtraction
    // round to a huge count.
    return std::string(call) + std::string(10 - call.size(), '\0');
}

TEST(BuildViaBlock, BuildsCountAndZeroFilledFields)
{
    const std::string block = BuildViaBlock("WIDE1-1 WIDE2-1");
    // One count byte plus two fields of ten bytes.
    EXPECT_EQ(block.size(), 21u);
    EXPECT_EQ(block, "\x02" + Field("WIDE1-1") + Field("WIDE2-1"));
}

TEST(BuildViaBlock, SkipsBlanksAndFinalCr)
{
    EXPECT_EQ(BuildViaBlock("  RELAY   WIDE2-1 \r"), "\x02" + Field("RELAY") + Field("WIDE2-1"));
}

TEST(BuildViaBlock, NoWordsGiveNothing)
{
    for (const char* via : {"", "   ", "\r", "  \r"})
        EXPECT_EQ(BuildViaBlock(via), "") << via;
}

// Nine characters in a field of ten leave at least one zero byte after the call.
TEST(BuildViaBlock, CutsCallsToNineCharacters)
{
    EXPECT_EQ(BuildViaBlock("ABCDEFGHIJKL"), "\x01" + Field("ABCDEFGHI"));
}

TEST(BuildViaBlock, UsesAtMostEightCalls)
{
    const std::string block = BuildViaBlock("C1 C2 C3 C4 C5 C6 C7 C8 C9 C10");
    // Stops the test here on a wrong size, because substr(71) throws when the block is shorter
    // than that. The 81 bytes are 1 + 8 * 10.
    ASSERT_EQ(block.size(), 81u);
    EXPECT_EQ(block[0], 8);
    // The eighth field starts at 1 + 7 * 10 = 71, so the first eight calls are kept and C9 and C10
    // dropped.
    EXPECT_EQ(block.substr(71), Field("C8"));
}

}  // namespace
}  // namespace kestrel::ax25
