/*
 * Passes monitor text, the readable form of a heard frame, to GetHeader and compares each field of
 * the MonitorHeader it fills in. Each MonitorCase row pairs a text with the return value and
 * header expected for it, and GetHeaderTest runs once per row, starting from a header full of
 * stale values. GetHeaderLog calls the same function with loggers of different trace levels and
 * compares the captured lines, which fixes what is written at which level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agw/AX25Codec.h"
#include "support/LogCapture.h"

namespace kestrel::ax25 {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// text is a std::string because some rows hold zero bytes, which the s suffix of their literals
// keeps. expected is compared for rejected texts too.
struct MonitorCase {
    const char* name;
    std::string text;
    bool result;
    MonitorHeader expected;
};

// port is the character GetHeader stores, one code below the one in the text: port 1 of the text
// is expected as '0'.
MonitorHeader Header(char port, std::string from, std::string to, std::string via, std::string type,
                     std::string pid, int nr, int ns, int length, std::string info)
{
    return MonitorHeader{port, std::move(from), std::move(to), std::move(via), std::move(type),
                         std::move(pid), nr, ns, length, std::move(info)};
}

// GoogleTest finds this function by argument type and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class GetHeaderTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(GetHeaderTest, ReadsMonitorText)
{
    const MonitorCase& c = GetParam();
    // Stale values in every field show whether GetHeader sets them all, also when it returns
    // false: a rejected text must give empty strings, counters of 0, length 1 and a CR as
    // information.
    MonitorHeader out{'x', "old", "old", "old", "old", "old", 9, 9, 9, "old"};
    EXPECT_EQ(GetHeader(Logger{}, c.text, out), c.result);
    // Each field has its own expectation, so a failure names the field and the remaining ones are
    // still compared.
    EXPECT_EQ(out.port, c.expected.port);
    EXPECT_EQ(out.from, c.expected.from);
    EXPECT_EQ(out.to, c.expected.to);
    EXPECT_EQ(out.via, c.expected.via);
    EXPECT_EQ(out.type, c.expected.type);
    EXPECT_EQ(out.pid, c.expected.pid);
    EXPECT_EQ(out.nr, c.expected.nr);
    EXPECT_EQ(out.ns, c.expected.ns);
    EXPECT_EQ(out.length, c.expected.length);
    EXPECT_EQ(out.info, c.expected.info);
}

// 44 characters more than the 256 that the row UIInformationCutTo256 expects to be kept; the
// announced length stays 300 there.
const std::string Long300(300, 'x');

INSTANTIATE_TEST_SUITE_P(Texts, GetHeaderTest,
    ::testing::Values(
        MonitorCase{"UIWithPath",
            " 1:Fm N0CALL-1 To APRS Via WIDE1-1,WIDE2-1 <UI pid=F0 Len=12 >[10:15:02]\rHello world!\r\0"s, true,
            Header('0', "N0CALL-1", "APRS", "WIDE1-1 WIDE2-1", "UI", "F0", 0, 0, 12, "Hello world!\r")},
        // Without the final zero the words read by NextWord take the text's final CRs away.
        MonitorCase{"UIWithoutFinalZeroLosesFinalCr",
            " 1:Fm N0CALL-1 To APRS Via WIDE1-1,WIDE2-1 <UI pid=F0 Len=12 >[10:15:02]\rHello world!\r", true,
            Header('0', "N0CALL-1", "APRS", "WIDE1-1 WIDE2-1", "UI", "F0", 0, 0, 12, "Hello world!")},
        MonitorCase{"UIRepeatedMarkAndFinalZero",
            " 2:Fm N0CALL To APRS Via RELAY*, WIDE2-1 <UI pid=F0 Len=2 >[10:15:02]\rhi\r\0"s, true,
            Header('1', "N0CALL", "APRS", "RELAY* WIDE2-1", "UI", "F0", 0, 0, 2, "hi\r")},
        MonitorCase{"UIWithoutPath", " 1:Fm A To B <UI pid=F0 Len=3 >[10:15:02]\rabc\r\0"s, true,
            Header('0', "A", "B", "", "UI", "F0", 0, 0, 3, "abc\r")},
        MonitorCase{"ViaFoundInAnyCase", " 1:Fm A To B via X,Y <UI pid=F0 Len=1 >[..]\rz", true,
            Header('0', "A", "B", "X Y", "UI", "F0", 0, 0, 1, "z")},
        MonitorCase{"UIWithoutLengthKeepsWholePid", " 1:Fm A To B <UI pid=F0 >[..]\rtext\r\0"s, true,
            Header('0', "A", "B", "", "UI", "F0 ", 0, 0, 0, "text\r")},
        MonitorCase{"UILengthNotNumber", " 1:Fm A To B <UI pid=F0 Len=1x >[..]\rtext\r", true,
            Header('0', "A", "B", "", "UI", "F0", 0, 0, 1, "\r")},
        MonitorCase{"UIWithoutInformation", " 1:Fm A To B <UI pid=F0 Len=0 >[10:15:02]", true,
            Header('0', "A", "B", "", "UI", "F0", 0, 0, 1, "\r")},
        MonitorCase{"UIInformationCutTo256", " 1:Fm A To B <UI pid=F0 Len=300 >[..]\r" + Long300, true,
            Header('0', "A", "B", "", "UI", "F0", 0, 0, 300, std::string(256, 'x'))},
        MonitorCase{"UIHugeLengthSaturates", " 1:Fm A To B <UI pid=F0 Len=99999999999999 >[..]\rz", true,
            Header('0', "A", "B", "", "UI", "F0", 0, 0, 2147483647, "z")},
        MonitorCase{"PidCFKeepsFirstLine", " 1:Fm A To B <UI pid=CF Len=9 >[..]\rNODE\nXX\rmore\r", true,
            Header('0', "A", "B", "", "UI", "CF", 0, 0, 9, "NODE")},
        MonitorCase{"PidCDKeepsTwoPieces", " 1:Fm A To B <UI pid=CD Len=9 >[..]\rA1\nB2\nC3\rmore\r", true,
            Header('0', "A", "B", "", "UI", "CD", 0, 0, 9, "A1\rB2")},
        MonitorCase{"PidCCWithoutLineFeed", " 1:Fm A To B <UI pid=CC Len=4 >[..]\rWXYZ\r", true,
            Header('0', "A", "B", "", "UI", "CC", 0, 0, 4, "WXYZ\r")},
        // The length word is cut by NextWord, which drops the text's final CR.
        MonitorCase{"IFrame", " 1:Fm A To B <I R1 S2 pid=F0 Len=5 >[10:15:02]\rhello\r", true,
            Header('0', "A", "B", "", "I", "F0", 1, 2, 5, "hello")},
        MonitorCase{"IFrameWithPath", " 3:Fm KA1-2 To KB2 Via DIGI <I R7 S0 pid=F0 Len=2 >[..]\rok\r\0"s, true,
            Header('2', "KA1-2", "KB2", "DIGI", "I", "F0", 7, 0, 2, "ok\r")},
        MonitorCase{"IFrameLosesEveryFinalCr", " 3:Fm KA1-2 To KB2 <I R7 S0 pid=F0 Len=2 >[..]\rok\r\r\r", true,
            Header('2', "KA1-2", "KB2", "", "I", "F0", 7, 0, 2, "ok")},
        MonitorCase{"IFrameCountersNotNumbers", " 1:Fm A To B <I Rx Sy pid=F0 Len=2 >[..]\rok", true,
            Header('0', "A", "B", "", "I", "F0", 0, 0, 2, "ok")},
        MonitorCase{"IFrameLengthNotNumber", " 1:Fm A To B <I R1 S2 pid=F0 Len=? >[..]\rok", true,
            Header('0', "A", "B", "", "I", "F0", 1, 2, 1, "\r")},
        MonitorCase{"IFrameCut", " 1:Fm A To B <I R1", true,
            Header('0', "A", "B", "", "I", "", 1, 0, 1, "\r")},
        MonitorCase{"RR", " 1:Fm A To B <RR R3 >[10:15:02]\r", true,
            Header('0', "A", "B", "", "RR", "", 3, 0, 0, "")},
        MonitorCase{"RNRWithPoll", " 1:Fm A To B <RNR P R5 >[..]\r", true,
            Header('0', "A", "B", "", "RNR", "", 5, 0, 0, "")},
        MonitorCase{"REJCounterNotDigit", " 1:Fm A To B <REJ Rx >[..]\r", true,
            Header('0', "A", "B", "", "REJ", "", 0, 0, 0, "")},
        MonitorCase{"RROnlyOneDigit", " 1:Fm A To B <RR R42 >[..]\r", true,
            Header('0', "A", "B", "", "RR", "", 4, 0, 0, "")},
        MonitorCase{"RRCounterMissing", " 1:Fm A To B <RR R", true,
            Header('0', "A", "B", "", "RR", "", 0, 0, 0, "")},
        MonitorCase{"SABM", " 1:Fm A To B <SABM P>[..]\r", true,
            Header('0', "A", "B", "", "SABM", "", 0, 0, 0, "")},
        MonitorCase{"UA", " 2:Fm A To B Via C <UA F>[..]\r", true,
            Header('1', "A", "B", "C", "UA", "", 0, 0, 0, "")},
        MonitorCase{"DISC", " 1:Fm A To B <DISC P>[..]\r", true,
            Header('0', "A", "B", "", "DISC", "", 0, 0, 0, "")},
        MonitorCase{"DM", " 1:Fm A To B <DM F>[..]\r", true,
            Header('0', "A", "B", "", "DM", "", 0, 0, 0, "")},
        MonitorCase{"FRMR", " 1:Fm A To B <FRMR >[..]\r", true,
            Header('0', "A", "B", "", "FRMR", "", 0, 0, 0, "")},
        MonitorCase{"UnknownTypeHasNoInformation", " 1:Fm A To B <XID pid=F0 Len=3 >[..]\rabc\r", true,
            Header('0', "A", "B", "", "XID", "", 0, 0, 0, "")},
        // The type is a blank-separated word: a '>' right after it stays part of it.
        MonitorCase{"TypeEndsAtBlank", " 1:Fm A To B <UA>[..]\r", true,
            Header('0', "A", "B", "", "UA>[..]", "", 0, 0, 0, "")},
        MonitorCase{"TwoDigitPortUsesFirstCharacter", "10:Fm A To B <UA >", true,
            Header('0', "A", "B", "", "UA", "", 0, 0, 0, "")},
        MonitorCase{"PortOfCodeZeroStaysZero", "\0:Fm A To B <UA >"s, true,
            Header('\0', "A", "B", "", "UA", "", 0, 0, 0, "")},
        MonitorCase{"NoColonReadsWholeTextAsPort", "garbage", true,
            Header('f', "", "", "", "", "", 0, 0, 0, "")},
        MonitorCase{"EmptyText", "", false, Header('\0', "", "", "", "", "", 0, 0, 1, "\r")},
        MonitorCase{"EmptyPort", ":Fm A To B <UA>", false, Header('\0', "", "", "", "", "", 0, 0, 1, "\r")},
        MonitorCase{"BlankPort", "   :Fm A To B <UA>", false, Header('\0', "", "", "", "", "", 0, 0, 1, "\r")}),
    [](const auto& info) { return std::string(info.param.name); });

// The log file belongs to capture, and each test opens its own Logger on it to choose the trace
// level, the second argument.
class GetHeaderLog : public ::testing::Test {
protected:
    test::LogCapture capture;
    MonitorHeader out;
};

TEST_F(GetHeaderLog, LogsTextAtFourAndDumpAtFive)
{
    Logger log("YES", 5, capture.FileName());
    EXPECT_TRUE(GetHeader(log, " 1:Fm A To B <UA>", out));
    // The text has 17 characters, so the dump needs two rows: 16 bytes in the first, and in the
    // second the final >, 3E, with -- and blanks filling the columns.
    EXPECT_EQ(capture.Messages(), (Lines{"{L2} GetHeader -> 1:Fm A To B <UA>",
                                         " |20 31 3A 46 6D 20 41 20 54 6F 20 42 20 3C 55 41 | 1:Fm A To B <UA",
                                         " |3E -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- |>               "}));
}

TEST_F(GetHeaderLog, TraceFourWritesNoDump)
{
    Logger log("YES", 4, capture.FileName());
    GetHeader(log, " 1:Fm A To B <UA>", out);
    // The whole message list is compared, so a dump row at level 4 would fail the test.
    EXPECT_EQ(capture.Messages(), Lines{"{L2} GetHeader -> 1:Fm A To B <UA>"});
}

// A text without a port is an ordinary rejection: nothing is logged at level 2, one line at level
// 3, and the caller learns of it from the return value. The three texts stand for a blank port
// before the colon, no text at all and blanks only.
TEST_F(GetHeaderLog, MissingPortIsNoExceptionAndStaysBelowLevelOne)
{
    for (const char* text : {" :Fm A To B <UA>", "", "   "}) {
        // Empties the file, or the line logged for the text before would still be there when quiet
        // is checked.
        Logger::Truncate(capture.FileName());
        Logger quiet("YES", 2, capture.FileName());
        EXPECT_FALSE(GetHeader(quiet, text, out)) << text;
        EXPECT_EQ(out.info, "\r");
        EXPECT_EQ(capture.Messages(), Lines{}) << text;
        Logger log("YES", 3, capture.FileName());
        GetHeader(log, text, out);
        EXPECT_EQ(capture.Messages(), Lines{"{L2} GetHeader Monitor text without a port, discarded"}) << text;
    }
}

}  // namespace
}  // namespace kestrel::ax25
