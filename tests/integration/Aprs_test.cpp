// The usual APRS paths through the real kestrel, configured by examples/KESTREL.INI, against the
// AGWPE simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

std::string ExampleIni()
{
    const auto path = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "examples" / "KESTREL.INI";
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The example with one of its lines changed; an empty replacement takes the line out.
std::string Changed(std::string ini, const std::string& line, const std::string& replacement)
{
    const auto at = ini.find("\n" + line + "\n");
    if (at == std::string::npos)
        throw std::runtime_error("examples/KESTREL.INI has no line " + line);
    ini.replace(at + 1, line.size() + 1, replacement.empty() ? "" : replacement + "\n");
    return ini;
}

// The example's listeners joining two radio ports, as its comment says: 1,2 for 1,1 on every line.
std::string TwoPorts(std::string ini)
{
    int joined = 0;
    for (auto at = ini.find("=1,1,"); at != std::string::npos; at = ini.find("=1,1,", at + 1), ++joined)
        ini.replace(at, 5, "=1,2,");
    if (joined < 4)
        throw std::runtime_error("examples/KESTREL.INI has " + std::to_string(joined) + " listeners on port 1");
    return ini;
}

// The example as the node reads it here: its TCP_PORT is the simulator's (StartNode writes it), its
// listeners join two ports so a repeat shows on the port it leaves on, and TRACE 3 shows the
// duplicate lines.
std::string NodeIni(const std::string& example)
{
    return TwoPorts(Changed(Changed(example, "TCP_PORT=8000", ""), "TRACE=1", "TRACE=3"));
}

bool IsDuplicateLine(const std::string& line)
{
    const std::string head = "{KESTREL} <OnDigi> Duplicate of a frame repeated ";
    const std::string tail = " s ago, not repeated";
    return line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

struct Injection {
    int port;
    std::string text;
};

struct AprsCase {
    const char* name;
    std::string ini;  // what the node reads, TCP_PORT aside
    std::vector<Injection> in;
    // "port:frame" in the order sent, as monitors show it: only the last repeated digipeater has a '*'.
    std::vector<std::string> out;
    int duplicates;  // duplicate lines in the log
};

void PrintTo(const AprsCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string example = NodeIni(ExampleIni());
const std::string fillIn = "SRC>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-";
const std::string fillInOut = "2:SRC>APRS,N0CALL-10*,WIDE2-1:!4903.50N/07201.75W-";

const AprsCase cases[] = {
    {"FillInPathSentTwiceLeavesOnce", example, {{1, fillIn}, {1, fillIn}}, {fillInOut}, 1},
    {"FillInPathWithoutDupeSecondsLeavesTwice",
     Changed(example, "DUPE_SECONDS=30", "DUPE_SECONDS=0"),
     {{1, fillIn}, {1, fillIn}},
     {fillInOut, fillInOut},
     0},
    {"DupeSecondsOutOfRangeIsOff",
     Changed(example, "DUPE_SECONDS=30", "DUPE_SECONDS=3601"),
     {{1, fillIn}, {1, fillIn}},
     {fillInOut, fillInOut},
     0},
    {"RelayedByAFillInDigipeaterAfterTheNodeRepeatedIt",
     example,
     {{1, fillIn}, {1, "SRC>APRS,N0FIL*,WIDE2-1:!4903.50N/07201.75W-"}},
     {fillInOut},
     1},
    {"FromTheOtherPort", example, {{2, "SRC>APRS,WIDE1-1,WIDE2-1:x"}}, {"1:SRC>APRS,N0CALL-10*,WIDE2-1:x"}, 0},
    {"SecondHopOfTheFillInPath", example, {{1, "SRC>APRS,N0FIL*,WIDE2-1:x"}}, {"2:SRC>APRS,N0FIL,N0CALL-10*:x"}, 0},
    {"WideTwoTwo", example, {{1, "SRC>APRS,WIDE2-2:x"}}, {"2:SRC>APRS,N0CALL-10*,WIDE2-1:x"}, 0},
    {"ThroughTheNodeCall", example, {{1, "SRC>APRS,N0CALL-10,WIDE2-1:x"}}, {"2:SRC>APRS,N0CALL-10*,WIDE2-1:x"}, 0},
    {"TheNodesOwnFrameComeBack", example, {{1, "N0CALL-10>APRS,N0FAR*,WIDE2-1:x"}}, {}, 0},
};

class Aprs : public ::testing::TestWithParam<AprsCase> {};

TEST_P(Aprs, UsualPaths)
{
    const AprsCase& c = GetParam();
    asio::io_context context;
    SimNode node(context, std::string("aprs-") + c.name);
    node.Start(c.ini);
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.arrived.size() >= 4; }, 10s))
        << node.node->Stderr();
    for (const Injection& injection : c.in)
        ASSERT_TRUE(node.Inject(injection.port, injection.text)) << injection.text;
    // The node handles frames in order: once the marker is back, every frame before it was decided.
    const std::string markerOut = "2:MARK>APRS,N0CALL-10*:end";
    ASSERT_TRUE(node.Inject(1, "MARK>APRS,WIDE2-1:end"));
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            auto s = node.SentFrames();
            return !s.empty() && s.back() == markerOut;
        },
        10s))
        << ::testing::PrintToString(node.SentFrames());
    auto sent = node.SentFrames();
    sent.pop_back();
    EXPECT_THAT(sent, ElementsAreArray(c.out));
    const auto log = node.Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), IsDuplicateLine), c.duplicates);
}

INSTANTIATE_TEST_SUITE_P(Cases, Aprs, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

const char* const aprsBlockLines[] = {"{KESTREL} LAST HOP    =TRUE", "{KESTREL} DROP OWN    =TRUE",
                                      "{KESTREL} DUPE SECONDS=30"};

TEST(AprsSettings, TheExampleShowsThemInTheConfigurationBlock)
{
    asio::io_context context;
    SimNode node(context, "aprs-block");
    node.Start(example);
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} System Initial Setup Completed"); }, 10s));
    const auto log = node.Log();
    auto uiTrace = std::find(log.begin(), log.end(), "{KESTREL} UITRACE     =TRACE");
    ASSERT_NE(uiTrace, log.end());
    EXPECT_THAT(std::vector<std::string>(uiTrace + 1, uiTrace + 4), ElementsAreArray(aprsBlockLines));
}

TEST(AprsSettings, UnsetTheyLeaveTheBlockAsItWas)
{
    asio::io_context context;
    SimNode node(context, "aprs-unset");
    node.Start("CALLSIGN=N0CALL-10\n[APRS]\nWIDEN-N=YES\nDUPE_SECONDS=0\n[LISTENER]\nW21=1,2,WIDE2-1,APRS\n");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} System Initial Setup Completed"); }, 10s));
    for (const char* line : aprsBlockLines)
        EXPECT_THAT(node.Log(), Not(Contains(::testing::StartsWith(std::string(line).substr(0, 22))))) << line;
}

TEST(AprsSettings, ADupeSecondsOutOfRangeIsRefusedWithItsLine)
{
    asio::io_context context;
    SimNode node(context, "aprs-range");
    node.Start(Changed(example, "DUPE_SECONDS=30", "DUPE_SECONDS=3601"));
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} System Initial Setup Completed"); }, 10s));
    EXPECT_TRUE(
        node.Logged("{KESTREL} ERROR Value 3601 out of range for [APRS] DUPE_SECONDS (0 to 3600), default used"));
}

// The example's beacon is an APRS position report with the digipeater symbol (Dire Wolf decodes it
// as "Position, DIGI"), and it is off while the example's callsign is the placeholder N0CALL.
TEST(AprsSettings, TheExampleBeaconIsAPositionOffUntilTheCallIsSet)
{
    const std::string ini = ExampleIni();
    const std::regex position("\nTEXT=![0-9]{4}\\.[0-9]{2}[NS]/[0-9]{5}\\.[0-9]{2}[EW]#[^\n]*\n");
    EXPECT_TRUE(std::regex_search(ini, position));
    EXPECT_NE(ini.find("\nCALLSIGN=N0CALL-10\n"), std::string::npos);
    EXPECT_NE(ini.find("\n[BEACON]\nID=APZKES\nEVERY=0\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test
