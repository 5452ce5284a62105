/*
 * Runs a table of cases through WriteConfigurationBlock and compares the captured log messages
 * with the exact list expected, order included. A case fills freshly made settings and node tables
 * through its function; the second case starts from the full set of the first and takes parts
 * away, so the two lists show which lines hang on a mode, on the console or on an empty value. The
 * logger writes to the file named by the capture, so the capture has to exist first.
 */
#include "host/ConfigurationBlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAreArray;

// The block of the values given, in its own order; the lines a value or a mode leaves out are
// missing, and control characters show except on the lines written as they are.
struct BlockCase {
    const char* name;
    // Gets default-constructed objects, so what a case leaves alone shows its default, such as
    // TCP_PORT 0 in ConsoleWithoutSysop.
    std::function<void(Settings&, NodeTables&)> values;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BlockCase; otherwise a failure prints the object's bytes.
void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

void everySetting(Settings& s, NodeTables& tables)
{
    s.ipAddress = "1.2.3.4\x07";
    s.tcpPort = 9000;
    s.callsign = "N0CALL-1";
    // Only the part before the blank is expected in the block: BCN.
    s.beaconId = "BCN WIDE1-1";
    // A hex escape swallows the hex digits that follow it: t ends \x03 here, but a letter from a
    // to f would change the character.
    s.beaconText = "hello\x03there";
    s.beaconEvery = 1000;
    s.beaconVerbose = true;
    s.brutusTimeout = 300;
    s.brutusKeep = 7;
    s.cliActive = true;
    s.cliTimeout = 60000;
    s.prompt = "HI\x01>";
    s.welcome = "W\x02X\r";
    s.goodbye = "BYE";
    s.sysop = "OP-1,\x1bOP-2";
    s.wormTimeout = 5;
    s.wormDynamic = true;
    s.wormAutosave = true;
    s.wormBind = "10.0.0.1\x04";
    s.wormAllow = "10.0.0.2\x05";
    s.aprs = {.uiFlood = "WIDE\x06",
              .uiTrace = "TRACE",
              .uiOnly = true,
              .subAlias = true,
              .widenN = true,
              .tracenN = true,
              .callOnLastHop = true,
              .dropOwn = true,
              .dupeSeconds = 30};
    // With Brutus on, two TIMEOUT lines are due and only their place tells them apart: 300 after
    // the beacon lines, 60000 after CLI.
    tables.Brutus = true;
}

const BlockCase blockCases[] = {
    {"EveryLineShown",
     everySetting,
     {"{KESTREL} IP_ADDRESS  =1.2.3.4\x07",
      "{KESTREL} TCP_PORT    =9000",
      "{KESTREL} CALLSIGN    =N0CALL-1",
      "{KESTREL} BRUTUS      =TRUE",
      "{KESTREL} SMART       =FALSE",
      "{KESTREL} BEACON ID   =BCN",
      "{KESTREL} BEACON TEXT =hello\x03there",
      "{KESTREL} BEACON EVERY=1000",
      "{KESTREL} BEACON VERB =TRUE",
      "{KESTREL} TIMEOUT     =300",
      "{KESTREL} KEEPALIVE   =7",
      "{KESTREL} CLI         =TRUE",
      "{KESTREL} TIMEOUT     =60000",
      "{KESTREL} PROMPT      =HI\x01>",
      "{KESTREL} WELCOME     =W\x02X\r",
      "{KESTREL} GOODBYE     =BYE",
      "{KESTREL} SYSOP       =OP-1,<0x1b>OP-2",
      "{KESTREL} WORM TIMEOUT=5",
      "{KESTREL} WORM DYNAMIC=TRUE",
      "{KESTREL} WORM AUTOSAV=TRUE",
      "{KESTREL} WORM BIND   =10.0.0.1<0x04>",
      "{KESTREL} WORM ALLOW  =10.0.0.2<0x05>",
      "{KESTREL} UI ONLY     =TRUE",
      "{KESTREL} SUBALIAS    =TRUE",
      "{KESTREL} WIDEN-N     =TRUE",
      "{KESTREL} TRACEN-N    =TRUE",
      "{KESTREL} UIFLOOD     =WIDE\x06",
      "{KESTREL} UITRACE     =TRACE",
      "{KESTREL} LAST HOP    =TRUE",
      "{KESTREL} DROP OWN    =TRUE",
      "{KESTREL} DUPE SECONDS=30"}},
    // The BRUTUS values, the console's and SYSOP are shown only with their mode and the console.
    {"ModeSmartWithoutTheConsole",
     [](Settings& s, NodeTables& tables) {
         // The BRUTUS, console and sysop values stay filled, so their missing lines prove that the
         // mode and the console decide, not an empty value.
         everySetting(s, tables);
         s.cliActive = false;
         // Emptied APRS values act in two ways: UI ONLY to UITRACE stay, as FALSE or blank, while
         // LAST HOP, DROP OWN and DUPE SECONDS disappear.
         s.aprs = {};
         // Unlike an empty UIFLOOD, an empty bind address or allow list takes its whole line away.
         s.wormBind.clear();
         s.wormAllow.clear();
         tables.Brutus = false;
         tables.Smart = true;
     },
     {"{KESTREL} IP_ADDRESS  =1.2.3.4\x07", "{KESTREL} TCP_PORT    =9000", "{KESTREL} CALLSIGN    =N0CALL-1",
      "{KESTREL} BRUTUS      =FALSE", "{KESTREL} SMART       =TRUE", "{KESTREL} BEACON ID   =BCN",
      "{KESTREL} BEACON TEXT =hello\x03there", "{KESTREL} BEACON EVERY=1000", "{KESTREL} BEACON VERB =TRUE",
      "{KESTREL} WORM TIMEOUT=5", "{KESTREL} WORM DYNAMIC=TRUE", "{KESTREL} WORM AUTOSAV=TRUE",
      "{KESTREL} UI ONLY     =FALSE", "{KESTREL} SUBALIAS    =FALSE", "{KESTREL} WIDEN-N     =FALSE",
      "{KESTREL} TRACEN-N    =FALSE", "{KESTREL} UIFLOOD     =", "{KESTREL} UITRACE     ="}},
    {"ConsoleWithoutSysop",
     [](Settings& s, NodeTables&) {
         s.cliActive = true;
         s.cliTimeout = 120000;
     },
     {"{KESTREL} IP_ADDRESS  =",      "{KESTREL} TCP_PORT    =0",      "{KESTREL} CALLSIGN    =",
      "{KESTREL} BRUTUS      =FALSE", "{KESTREL} SMART       =FALSE",  "{KESTREL} BEACON ID   =",
      "{KESTREL} BEACON TEXT =",      "{KESTREL} BEACON EVERY=0",      "{KESTREL} BEACON VERB =FALSE",
      "{KESTREL} CLI         =TRUE",  "{KESTREL} TIMEOUT     =120000", "{KESTREL} PROMPT      =",
      "{KESTREL} WELCOME     =",      "{KESTREL} GOODBYE     =",       "{KESTREL} WORM TIMEOUT=0",
      "{KESTREL} WORM DYNAMIC=FALSE", "{KESTREL} WORM AUTOSAV=FALSE",  "{KESTREL} UI ONLY     =FALSE",
      "{KESTREL} SUBALIAS    =FALSE", "{KESTREL} WIDEN-N     =FALSE",  "{KESTREL} TRACEN-N    =FALSE",
      "{KESTREL} UIFLOOD     =",      "{KESTREL} UITRACE     ="}},
};

class ConfigurationBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ConfigurationBlock, WritesTheLinesDueInTheBlocksOrder)
{
    Settings settings;
    NodeTables tables;
    GetParam().values(settings, tables);
    const LogCapture capture;
    // The logger is a temporary that ends with this statement, before the messages are read back.
    WriteConfigurationBlock(Logger("YES", 1, capture.FileName()), settings, tables);
    EXPECT_THAT(capture.Messages(), ElementsAreArray(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationBlock, ::testing::ValuesIn(blockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test
