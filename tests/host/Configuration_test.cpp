/*
 * Starts a node on INI texts held in the tests and checks what comes out: log lines, settings,
 * filled tables and the text on standard error. A HostFixture takes a pointer to the text, or null
 * for no file, and Start() on its form reads the file and fills what the checks look at. Whatever
 * the node should find on disk, such as an old log or a FIFO, has to be made before Start(), and a
 * capture of standard error has to be open by then. Larger groups of inputs are tables of cases
 * run through parameterised tests, so a new input is usually one more row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "host/HostFixture.h"
#include "host/SettingsTable.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Returns a host that has already run Start(), owned by the caller. The fixture gets the address
// of the caller's string, and one caller passes a literal whose temporary string ends with that
// statement, so nothing done after the return may count on the text still being there.
std::unique_ptr<HostFixture> startHost(const std::string& ini)
{
    auto host = std::make_unique<HostFixture>(&ini);
    host->form->Start();
    return host;
}

// Pins the complete start-up log, so a line added, dropped or moved in the node's start-up has to
// be matched here.
TEST(Configuration, WritesTheWholeSequenceInOrder)
{
    // The text mixes accepted and refused input on purpose. DENY and ALLOW hold empty entries,
    // which give no log line, and the calls are logged without their suffix, N0CALL-7 as N0CALL.
    // In BAD the second port is written with a leading blank and comes out as port 0. The TCP
    // token is in lower case and still recognised.
    const std::string ini = "[KESTREL]\r\n"
                            "CALLSIGN=n0call-1\r\n"
                            "DENY=N0CALL-7,,XX0XX\r\n"
                            "ALLOW=,N0CALL\r\n"
                            "TRACE=5\r\n"
                            "MODE=brutus\r\n"
                            "[CLI]\r\n"
                            "ACTIVE=YES\r\n"
                            "[LISTENER]\r\n"
                            "RELAY=1,2,RELAY,APRS\r\n"
                            "BAD=1, 2,RELAY\r\n"
                            "Wide=1,2,WIDE2-2,APRS,ROUTER\r\n"
                            "GATE=1,1,N0CALL-7,tcp:8000\r\n"
                            "[APRS]\r\n"
                            "ALIAS=relay-1,WIDE\r\n"
                            "SUBALIAS=YES\r\n"
                            "[APRS_ALIAS]\r\n"
                            "Relay=wide1-1 extra\r\n"
                            "[ROUTES]\r\n"
                            "N0CALL-7=127.0.0.1:8000,3,2m\r\n";
    // The order is part of the check: the deny list is logged before the parameter header and the
    // allow list after it, and the alias substitutions follow the end marker. Listener numbers
    // count the lines read, so the refused BAD keeps #2 and Wide becomes #3. The two TIMEOUT lines
    // belong to different sections, 20000 to [BRUTUS] and 60000 to [CLI].
    const std::vector<std::string> expected = {
        "{KESTREL} Callsign(N0CALL) in deny list",
        "{KESTREL} Callsign(XX0XX) in deny list",
        "{KESTREL} --- Configuration Parameters ---",
        "{KESTREL} Callsign(N0CALL) in allow list",
        "{KESTREL} IP_ADDRESS  =127.0.0.1",
        "{KESTREL} TCP_PORT    =8000",
        "{KESTREL} CALLSIGN    =N0CALL-1",
        "{KESTREL} BRUTUS      =TRUE",
        "{KESTREL} SMART       =FALSE",
        "{KESTREL} BEACON ID   =ID",
        "{KESTREL} BEACON TEXT =",
        "{KESTREL} BEACON EVERY=0",
        "{KESTREL} BEACON VERB =FALSE",
        "{KESTREL} TIMEOUT     =20000",
        "{KESTREL} KEEPALIVE   =5",
        "{KESTREL} CLI         =TRUE",
        "{KESTREL} TIMEOUT     =60000",
        "{KESTREL} PROMPT      =KESTREL:",
        "{KESTREL} WELCOME     =** WELCOME TO KESTREL 0.97A BETA(N0CALL-1)\r",
        "{KESTREL} GOODBYE     =** GOODBYE!\r",
        "{KESTREL} WORM TIMEOUT=10",
        "{KESTREL} WORM DYNAMIC=FALSE",
        "{KESTREL} WORM AUTOSAV=FALSE",
        "{KESTREL} UI ONLY     =FALSE",
        "{KESTREL} SUBALIAS    =TRUE",
        "{KESTREL} WIDEN-N     =FALSE",
        "{KESTREL} TRACEN-N    =FALSE",
        "{KESTREL} UIFLOOD     =WIDE",
        "{KESTREL} UITRACE     =TRACE",
        "{KESTREL} L2 Listener Created",
        "{KESTREL} AX.25 L2 Listener Configured",
        "{KESTREL} Communication with AGWPE Initiated",
        "{KESTREL} AX.25 L2 Digipeater Object Created",
        "{KESTREL} AX.25 L2 Worm Digipeater Router Object Created",
        "{KESTREL} Token Retrieved is 1,2,RELAY,APRS",
        "{KESTREL} Arg Retrieved is 1",
        "{KESTREL} Arg Retrieved is 2",
        "{KESTREL} Listener #1 Alias(RELAY) Port(1)<->(2) Call(RELAY) APRS(TRUE) Router(FALSE) TCP(FALSE:0)",
        "{KESTREL} Token Retrieved is 1, 2,RELAY",
        "{KESTREL} Arg Retrieved is 1",
        "{KESTREL} Arg Retrieved is  2",
        "{KESTREL} ERROR Conflicting Listener #2 Alias(BAD) Port(1)<->(0) Call(RELAY) is ignored",
        "{KESTREL} Token Retrieved is 1,2,WIDE2-2,APRS,ROUTER",
        "{KESTREL} Arg Retrieved is 1",
        "{KESTREL} Arg Retrieved is 2",
        "{KESTREL} Listener #3 Alias(Wide) Port(1)<->(2) Call(WIDE2-2) APRS(TRUE) Router(TRUE) TCP(FALSE:0)",
        "{KESTREL} Token Retrieved is 1,1,N0CALL-7,tcp:8000",
        "{KESTREL} Arg Retrieved is 1",
        "{KESTREL} Arg Retrieved is 1",
        "{KESTREL} TCP Token Found tcp:8000",
        "{KESTREL} TCP Digipeater Listener at Port(8000) Auth()",
        "{KESTREL} Listener #4 Alias(GATE) Port(1)<->(1) Call(N0CALL-7) APRS(FALSE) Router(FALSE) TCP(TRUE:8000)",
        "{KESTREL} WARNING Listener #4 Alias(GATE) TCP(8000) accepts frames to transmit from any address, set "
        "[L2WORM] ALLOW to its peers",
        "{KESTREL} Route Entry Found N0CALL-7=127.0.0.1:8000,3,2m",
        "{KESTREL} Digi(N0CALL-7) Address(127.0.0.1:8000) Auth(3) Band(2m)",
        "{KESTREL} Creating Route L2 Worm Digi Client Call(N0CALL-7) Address(127.0.0.1:8000)",
        "{KESTREL} Created APRS Alias Callsign(relay)",
        "{KESTREL} Created APRS Alias Callsign(WIDE)",
        "{KESTREL} --- End of Configuration ---",
        "{KESTREL} Created APRS Alias Substitution(Relay->wide1-1)",
        "{KESTREL} System Initial Setup Completed",
    };
    auto host = startHost(ini);
    // ElementsAreArray compares length and order as well as content, so one extra line fails the
    // test just as a missing one does.
    EXPECT_THAT(host->HostMessages(), ElementsAreArray(expected));

    // The log shows names as they were typed, while the tables hold them in upper case: Wide is
    // logged but WIDE is stored, and relay-1 is logged as relay and stored as RELAY.
    const Node& form = *host->form;
    EXPECT_EQ(form.Tables().Listeners[0].call, "RELAY");
    // An inPort of 0 marks a free entry; the index of the refused line is not given to the next
    // listener.
    EXPECT_EQ(form.Tables().Listeners[1].inPort, 0) << "a rejected line leaves its entry free";
    EXPECT_EQ(form.Tables().Listeners[2].alias, "WIDE");
    EXPECT_EQ(form.Tables().Listeners[3].tcpPort, 8000);
    // The token tcp:8000 has no second colon and so no auth number, which is stored as 255.
    EXPECT_EQ(form.Tables().Listeners[3].auth, 255);
    EXPECT_EQ(form.Tables().AliasList[0], "RELAY");
    EXPECT_EQ(form.Tables().AliasSubst[0].alias, "RELAY");
    EXPECT_EQ(form.Tables().AliasSubst[0].replacement, "WIDE1-1");
    EXPECT_TRUE(form.Tables().Brutus);
    EXPECT_FALSE(form.Tables().Smart);
}

// One INI text with the checks that belong to it. The function gets the started node and its log,
// so a row can look at whichever of the two shows the effect.
struct EdgeCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, or GoogleTest refuses the case.
    const char* name;
    std::string ini;
    std::function<void(const Node&, const std::vector<std::string>&)> check;
};

// GoogleTest finds this overload through the namespace of EdgeCase and prints the name when a case
// fails. Without it the report would show the raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

const EdgeCase edgeCases[] = {
    {"NoCallsignGivesEmptyCallAndWelcome", "[KESTREL]\n[CLI]\nACTIVE=YES\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // A missing CALLSIGN gives an empty call, which differs from NOBODY-0, the call used when
         // there is no file. The welcome line is still built, with nothing between its brackets.
         EXPECT_EQ(form.Tables().NodeCall, "");
         EXPECT_EQ(form.Config().welcome, "** WELCOME TO KESTREL 0.97A BETA()\r");
         EXPECT_THAT(log, Contains("{KESTREL} CALLSIGN    ="));
     }},
    {"LowerCaseYesTurnsDebugOnButNotSwitches", "[KESTREL]\nDEBUG=yes\n[CLI]\nACTIVE=yes\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // DEBUG is turned to upper case before use, so yes works. ACTIVE is taken as written: YES
         // turns the console on in the sequence test, and yes leaves it off here.
         EXPECT_EQ(form.Log().Debug, "YES");
         EXPECT_FALSE(form.Config().cliActive);
         EXPECT_THAT(log, Not(Contains("{KESTREL} CLI         =TRUE")));
     }},
    {"DebugOtherThanYesLogsNothing", "[KESTREL]\nDEBUG=NO\n",
     [](const Node&, const std::vector<std::string>& log) { EXPECT_THAT(log, IsEmpty()); }},
    {"TraceZeroIsRefusedSoErrorsStillShow", "[KESTREL]\nDEBUG=YES\nTRACE=0\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // Zero lies below the range of 1 to 5, so the default of 1 is used and the refusal itself
         // still reaches the log.
         EXPECT_EQ(form.Log().Trace, 1);
         EXPECT_THAT(log, Contains("{KESTREL} ERROR Value 0 out of range for [KESTREL] TRACE (1 to 5), default used"));
     }},
    {"ThirdListenerIsLoggedButUnreachable", "[LISTENER]\nA=1,2,RELAY\nB=2,3,RELAY\nC=3,4,OTHER\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // B shares port 2 and the call RELAY with A and is refused. C goes to index 2 and not
         // into the gap at index 1, so the index of an entry follows its place in the section.
         EXPECT_EQ(form.Tables().Listeners[0].call, "RELAY");
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 0);
         EXPECT_EQ(form.Tables().Listeners[2].call, "OTHER");
         EXPECT_THAT(log, Contains(HasSubstr("Listener #3 Alias(C) Port(3)<->(4) Call(OTHER)")));
         EXPECT_THAT(log, Contains(HasSubstr("ERROR Conflicting Listener #2 Alias(B) Port(2)<->(3) Call(RELAY)")));
     }},
    {"SameCallOnDisjointPortsIsAccepted", "[LISTENER]\nA=1,2,RELAY\nB=3,4,relay\n",
     [](const Node& form, const std::vector<std::string>&) {
         // The calls match once relay is in upper case, yet ports 1,2 and 3,4 have none in common.
         // A conflict needs the same call and a shared port.
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 3);
         EXPECT_EQ(form.Tables().Listeners[1].call, "RELAY");
     }},
    {"ConflictFoundOnCrossedPorts", "[LISTENER]\nA=1,2,RELAY\nB=3,1,RELAY\n",
     [](const Node& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().Listeners[1].inPort, 0); }},
    {"TcpListenerOnSamePortStopsTheScan", "[KESTREL]\nTRACE=5\n[LISTENER]\nA=1,1,GATE,TCP:8022:1\nB=1,1,GATE,TCP\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The last part of TCP:8022:1 is the auth number.
         EXPECT_EQ(form.Tables().Listeners[0].auth, 1);
         // Same call and same ports would be a conflict between plain listeners. B names no TCP
         // port and gets 8022, which equals the port of A, and that equality lets it through.
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 1) << "same TCP port ends the scan with no conflict";
         EXPECT_EQ(form.Tables().Listeners[1].tcpPort, 8022);
         EXPECT_EQ(form.Tables().Listeners[1].auth, 255);
         EXPECT_THAT(log, Contains("{KESTREL} Invalid Port, assumed 8022"));
     }},
    {"TcpTokenWithTextPort", "[KESTREL]\nTRACE=5\n[LISTENER]\nA=1,2,GATE,TCP:abc:7\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The text abc is no port, so 8022 is taken, but the auth number behind it is still read
         // as 7.
         EXPECT_EQ(form.Tables().Listeners[0].tcpPort, 8022);
         EXPECT_EQ(form.Tables().Listeners[0].auth, 7);
         // The token is logged before the port is replaced, so this line shows abc and the next
         // one tells of 8022.
         EXPECT_THAT(log, Contains("{KESTREL} TCP Digipeater Listener at Port(abc) Auth(7)"));
         EXPECT_THAT(log, Contains("{KESTREL} Invalid Port, assumed 8022"));
     }},
    {"AprsAfterTheAuthWordInsideATcpToken", "[LISTENER]\nA=1,2,GATE,TCP:9000:300 APRS\n",
     [](const Node& form, const std::vector<std::string>&) {
         // APRS stands after a blank and not after a comma, so it is part of the TCP token, and it
         // still marks the listener as an APRS one.
         EXPECT_EQ(form.Tables().Listeners[0].aprs, 1);
         // The auth number is cut to its low eight bits: 300 is 256 + 44, so 44 is stored.
         EXPECT_EQ(form.Tables().Listeners[0].auth, 300 & 0xFF);
     }},
    {"NoListenerWarns", "[KESTREL]\nCALLSIGN=N0CALL\n",
     [](const Node&, const std::vector<std::string>& log) {
         EXPECT_THAT(log, Contains("{KESTREL} WARNING No listener defined, no digipeating will take place"));
     }},
    {"DenyStoredAsWrittenAndEmptyEntryKept", "[KESTREL]\nDENY=n0call,,XX0XX-3\n",
     [](const Node& form, const std::vector<std::string>&) {
         // Deny entries keep the case of the file, unlike the node call and the listener calls.
         // The empty entry takes up index 1, so the third call stays at index 2, with its suffix
         // -3 dropped.
         EXPECT_EQ(form.Tables().DenyList[0], "n0call");
         EXPECT_EQ(form.Tables().DenyList[1], "");
         EXPECT_EQ(form.Tables().DenyList[2], "XX0XX");
     }},
    {"AliasesIgnoredWithoutAprsListener",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n[LISTENER]\nA=1,2,RELAY\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The alias and the substitution are set up properly, but the one listener has no APRS
         // token, so neither table is filled and nothing is logged about them.
         EXPECT_EQ(form.Tables().AliasList[0], "");
         EXPECT_EQ(form.Tables().AliasSubst[0].alias, "");
         EXPECT_THAT(log, Not(Contains(HasSubstr("Created APRS Alias"))));
     }},
    {"SubstitutionsNeedSubalias", "[APRS]\nALIAS=RELAY\n[APRS_ALIAS]\nRELAY=WIDE1-1\n[LISTENER]\nA=1,2,RELAY,aprs\n",
     [](const Node& form, const std::vector<std::string>&) {
         // The token aprs counts in lower case too, which opens the alias list. Substitutions also
         // need SUBALIAS=YES, and that key is left out here.
         EXPECT_EQ(form.Tables().AliasList[0], "RELAY");
         EXPECT_EQ(form.Tables().AliasSubst[0].alias, "");
     }},
    {"AprsTokenOfARejectedLineStillCounts", "[APRS]\nALIAS=RELAY\n[LISTENER]\nA=0,2,RELAY,APRS\n",
     [](const Node& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().AliasList[0], "RELAY"); }},
    {"RouteWithoutPortGets8022", "[ROUTES]\nN0CALL-7=127.0.0.1\nN0CALL-9=,3,2m\n",
     [](const Node&, const std::vector<std::string>& log) {
         // An address without a port is completed with 8022, the same port a TCP listener gets
         // when it names none.
         EXPECT_THAT(log,
                     Contains("{KESTREL} Creating Route L2 Worm Digi Client Call(N0CALL-7) Address(127.0.0.1:8022)"));
         // A route with an empty address is logged as found, but no client is created for it, so
         // the first line alone does not prove that a route works.
         EXPECT_THAT(log, Contains("{KESTREL} Route Entry Found N0CALL-9=,3,2m"));
         EXPECT_THAT(log, Not(Contains(HasSubstr("Client Call(N0CALL-9)"))));
     }},
    {"ModeSmartAndUnknownMode", "[KESTREL]\nMODE=smart\n",
     [](const Node& form, const std::vector<std::string>&) {
         EXPECT_TRUE(form.Tables().Smart);
         EXPECT_FALSE(form.Tables().Brutus);
     }},
    {"UnknownModeIsNormal", "[KESTREL]\nMODE=FAST\n",
     [](const Node& form, const std::vector<std::string>&) {
         // An unknown mode is not an error: neither flag is set, and the node runs as if no
         // special mode was asked for.
         EXPECT_FALSE(form.Tables().Smart);
         EXPECT_FALSE(form.Tables().Brutus);
     }},
    {"NonNumericIntegerUsesTheDefault", "[KESTREL]\nTCP_PORT=80x0\n[BRUTUS]\nKEEP=-3\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The value is refused as a whole because of the x; the leading 80 is not used. KEEP has
         // an upper limit of 100 and no lower one, so -3 is accepted.
         EXPECT_EQ(form.Config().tcpPort, 8000);
         EXPECT_EQ(form.Config().brutusKeep, -3);
         EXPECT_THAT(log, Contains("{KESTREL} ERROR Invalid integer value for [KESTREL] TCP_PORT, default used"));
     }},
    {"BeaconIdSplitIntoCallAndVia", "[BEACON]\nID=beacon wide1-1 wide2-1\nEVERY=600000\nTEXT=Hello there\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The pointer is used in the next check, so this has to be an ASSERT. It leaves the
         // lambda and not the test that called it, which is enough because nothing follows the
         // call.
         ASSERT_NE(form.UiBeacon(), nullptr);
         // The first word of ID becomes the beacon's call and the remaining words its path, in
         // upper case. TEXT keeps its case.
         EXPECT_EQ(form.UiBeacon()->Via, "WIDE1-1 WIDE2-1");
         EXPECT_THAT(log, Contains("{KESTREL} BEACON ID   =BEACON"));
         EXPECT_THAT(log, Contains("{KESTREL} BEACON TEXT =Hello there"));
     }},
    {"ListsBeyondTwentyEntriesWarn",
     "[KESTREL]\nALLOW=A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16,A17,A18,A19,A20,A21\n",
     [](const Node& form, const std::vector<std::string>& log) {
         // The list has 20 places, so A20 at index 19 is the last one kept. A21 is dropped and
         // leaves one warning in place of its own log line.
         EXPECT_EQ(form.Tables().AllowList[19], "A20");
         EXPECT_THAT(log, Not(Contains("{KESTREL} Callsign(A21) in allow list")));
         EXPECT_THAT(log, Contains("{KESTREL} WARNING Allow list holds more than 20 entries, the rest is ignored"));
     }},
    {"KeysAndSectionsMatchRegardlessOfCase", "[kestrel]\n  callsign =  n0call-2  \nCallSign=IGNORED\n",
     [](const Node& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().NodeCall, "N0CALL-2"); }},
};

// Carries no state; it exists so that the edge cases get their own suite name and parameter type.
class ConfigurationEdge : public ::testing::TestWithParam<EdgeCase> {};

// Runs one row of the table on a fresh host, so no case sees the log or the tables of another.
TEST_P(ConfigurationEdge, Holds)
{
    auto host = startHost(GetParam().ini);
    // An ASSERT failing inside the check returns from the check alone. Code added after this call
    // would still run.
    GetParam().check(*host->form, host->HostMessages());
}

// The lambda puts the name of the row into the test name. Without it the tests would be numbered,
// and adding a row in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationEdge, ::testing::ValuesIn(edgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The values without a file are a set of their own and not the defaults for keys missing from a
// file. The console timeout is 120000 here and 60000 with a file, the beacon interval 60000 and
// not 0, the Brutus timeout 0 and not 20000, and the welcome text stays empty.
TEST(Configuration, WithoutTheFileRunsOnBuiltInValues)
{
    // The null pointer means that no INI file is written, so the node finds none in its directory.
    HostFixture host(nullptr);
    ::testing::internal::CaptureStderr();
    // Has to run between the capture and the call that fetches it, since the notice goes to
    // standard error and cannot be found in the log.
    host.form->Start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Initialization Failure: INI File not found, running on defaults"));
    const Node& form = *host.form;
    EXPECT_FALSE(form.IniFound());
    EXPECT_EQ(form.Tables().NodeCall, "NOBODY-0");
    EXPECT_EQ(form.Log().Debug, "NOT");
    EXPECT_EQ(form.Config().cliTimeout, 120000);
    EXPECT_EQ(form.Config().beaconEvery, 60000);
    EXPECT_EQ(form.Config().beaconText, "EXPERIMENTAL AGW X-PORT L2 DIGI");
    EXPECT_EQ(form.Config().aprs.uiFlood, "");
    EXPECT_EQ(form.Config().brutusTimeout, 0);
    EXPECT_EQ(form.Config().welcome, "");
    // With Debug at NOT the log is not even created, which is more than being empty.
    EXPECT_FALSE(std::filesystem::exists(host.LogPath())) << "logging is off without the file";
}

TEST(Configuration, IniFoundRegardlessOfNameCase)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL\n";
    // The second argument is the name under which the text is written, here in lower case.
    HostFixture host(&ini, "kestrel.ini");
    host.form->Start();
    EXPECT_TRUE(host.form->IniFound());
    EXPECT_EQ(host.form->Tables().NodeCall, "N0CALL");
}

// The text has no DEBUG key, so this also shows that logging is on by default once a file is
// found.
TEST(Configuration, DebugOnEmptiesTheOldLog)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL\n";
    HostFixture host(&ini);
    // The stream is a temporary and closes at the end of this statement, so the old line is on
    // disk before the node starts.
    std::ofstream(host.LogPath()) << "old run\r\n";
    host.form->Start();
    const auto lines = host.Messages();
    // Without this an empty log would satisfy the next check, and the test would pass with logging
    // broken.
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines, Not(Contains(HasSubstr("old run"))));
}

TEST(Configuration, DebugOffLeavesTheOldLogAlone)
{
    const std::string ini = "[KESTREL]\nDEBUG=NOT\n";
    HostFixture host(&ini);
    // The line carries a date and time like a real log line, because Messages() gives lines back
    // without them. Binary mode keeps the line end exactly as written.
    std::ofstream(host.LogPath(), std::ios::binary) << "01/01/00 00:00:00 old run\r\n";
    host.form->Start();
    EXPECT_THAT(host.Messages(), ElementsAreArray({"old run"}));
}

// An integer read from the file outside its key's range: refused with one line, in the log right
// after it was emptied and on standard error, and the default is used; the ends of a range hold.
struct RangeCase {
    const char* name;
    std::string ini;
    // A pointer to the member lets one test body read whichever setting the row is about.
    int Settings::*field;
    // The value that must be in force after the start: the default for a refused row, the file's
    // own value for an accepted one.
    int used;
    std::string line;  // empty: accepted without a line
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows stand on the two sides of a limit where they can: 199 is refused and 200 accepted for the
// Brutus timeout, 101 and 100 for KEEP, 59999 and 60000 for the beacon. The largest int is
// accepted as a timeout, which has no upper limit, and refused for KEEP. A changed limit or
// default in the settings table has to be changed here too, in the number and in the text of the
// line.
const RangeCase rangeCases[] = {
    {"TcpPortZero", "[KESTREL]\nTCP_PORT=0\n", &Settings::tcpPort, 8000,
     "{KESTREL} ERROR Value 0 out of range for [KESTREL] TCP_PORT (1 to 65535), default used"},
    {"TcpPortAboveSixteenBits", "[KESTREL]\nTCP_PORT=70000\n", &Settings::tcpPort, 8000,
     "{KESTREL} ERROR Value 70000 out of range for [KESTREL] TCP_PORT (1 to 65535), default used"},
    {"TcpPortNegative", "[KESTREL]\nTCP_PORT=-8000\n", &Settings::tcpPort, 8000,
     "{KESTREL} ERROR Value -8000 out of range for [KESTREL] TCP_PORT (1 to 65535), default used"},
    {"TcpPortLowest", "[KESTREL]\nTCP_PORT=1\n", &Settings::tcpPort, 1, ""},
    {"TcpPortHighest", "[KESTREL]\nTCP_PORT=65535\n", &Settings::tcpPort, 65535, ""},
    {"TraceNegativeNoLongerSilencesErrors", "[KESTREL]\nTRACE=-1\n", &Settings::trace, 1,
     "{KESTREL} ERROR Value -1 out of range for [KESTREL] TRACE (1 to 5), default used"},
    {"TraceAboveFive", "[KESTREL]\nTRACE=6\n", &Settings::trace, 1,
     "{KESTREL} ERROR Value 6 out of range for [KESTREL] TRACE (1 to 5), default used"},
    {"TraceFive", "[KESTREL]\nTRACE=5\n", &Settings::trace, 5, ""},
    {"BrutusTimeoutOfOneMillisecond", "[BRUTUS]\nTIMEOUT=1\n", &Settings::brutusTimeout, 20000,
     "{KESTREL} ERROR Value 1 out of range for [BRUTUS] TIMEOUT (at least 200), default used"},
    {"BrutusTimeoutZero", "[BRUTUS]\nTIMEOUT=0\n", &Settings::brutusTimeout, 20000,
     "{KESTREL} ERROR Value 0 out of range for [BRUTUS] TIMEOUT (at least 200), default used"},
    {"BrutusTimeoutJustBelow", "[BRUTUS]\nTIMEOUT=199\n", &Settings::brutusTimeout, 20000,
     "{KESTREL} ERROR Value 199 out of range for [BRUTUS] TIMEOUT (at least 200), default used"},
    {"BrutusTimeoutLowest", "[BRUTUS]\nTIMEOUT=200\n", &Settings::brutusTimeout, 200, ""},
    {"BrutusTimeoutLargest", "[BRUTUS]\nTIMEOUT=2147483647\n", &Settings::brutusTimeout, 2147483647, ""},
    {"BrutusKeepForEver", "[BRUTUS]\nKEEP=2147483647\n", &Settings::brutusKeep, 5,
     "{KESTREL} ERROR Value 2147483647 out of range for [BRUTUS] KEEP (at most 100), default used"},
    {"BrutusKeepJustAbove", "[BRUTUS]\nKEEP=101\n", &Settings::brutusKeep, 5,
     "{KESTREL} ERROR Value 101 out of range for [BRUTUS] KEEP (at most 100), default used"},
    {"BrutusKeepHighest", "[BRUTUS]\nKEEP=100\n", &Settings::brutusKeep, 100, ""},
    {"BrutusKeepNone", "[BRUTUS]\nKEEP=0\n", &Settings::brutusKeep, 0, ""},
    // Below a minute the beacon is refused, and the default with a file sends none.
    {"BeaconEveryMillisecond", "[BEACON]\nEVERY=1\n", &Settings::beaconEvery, 0,
     "{KESTREL} ERROR Value 1 out of range for [BEACON] EVERY (0 or at least 60000), default used"},
    {"BeaconEveryFiftyNine", "[BEACON]\nEVERY=59\n", &Settings::beaconEvery, 0,
     "{KESTREL} ERROR Value 59 out of range for [BEACON] EVERY (0 or at least 60000), default used"},
    {"BeaconEveryJustBelowAMinute", "[BEACON]\nEVERY=59999\n", &Settings::beaconEvery, 0,
     "{KESTREL} ERROR Value 59999 out of range for [BEACON] EVERY (0 or at least 60000), default used"},
    {"BeaconEveryNegative", "[BEACON]\nEVERY=-5\n", &Settings::beaconEvery, 0,
     "{KESTREL} ERROR Value -5 out of range for [BEACON] EVERY (0 or at least 60000), default used"},
    {"BeaconEveryMinute", "[BEACON]\nEVERY=60000\n", &Settings::beaconEvery, 60000, ""},
    {"BeaconEveryOff", "[BEACON]\nEVERY=0\n", &Settings::beaconEvery, 0, ""},
};

// Kept apart from the edge cases because its rows share one body and differ in data alone.
class ConfigurationRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ConfigurationRange, RefusesValuesOutsideTheRange)
{
    const RangeCase& c = GetParam();
    // StartedHost takes a function from the node's directory to the INI text, for texts that name
    // files in it. These rows name none and ignore the argument.
    StartedHost started([&](const std::filesystem::path&) { return WithNodeCall(c.ini); });
    EXPECT_EQ(started.host.form->Config().*c.field, c.used);
    const auto log = started.host.HostMessages();
    // An accepted value must be silent in the log and on standard error. The checks look for the
    // marks of a notice, not for empty output, as other lines may be there.
    if (c.line.empty()) {
        EXPECT_THAT(log, Not(Contains(HasSubstr("ERROR"))));
        EXPECT_THAT(started.err, Not(HasSubstr("Configuration:")));
        return;
    }
    // Guards front(), which is undefined on an empty vector.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.line);
    // Comparing the whole text proves that there was a single notice and nothing beside it.
    EXPECT_EQ(started.err, "Configuration: " + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationRange, ::testing::ValuesIn(rangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the way beyond the settings: MODE=BRUTUS creates the engine, and its own getters must
// show 20000 and 5 where the file asked for 1 and 2147483647.
TEST(Configuration, RefusedBrutusValuesReachTheEngineAsDefaults)
{
    StartedHost started(
        [](const std::filesystem::path&) { return "[KESTREL]\nMODE=BRUTUS\n[BRUTUS]\nTIMEOUT=1\nKEEP=2147483647\n"; });
    EXPECT_EQ(started.host.form->Brutus()->TimeOut(), 20000);
    EXPECT_EQ(started.host.form->Brutus()->KeepCount(), 5);
    EXPECT_THAT(started.host.HostMessages(), Contains("{KESTREL} TIMEOUT     =20000"));
    EXPECT_THAT(started.host.HostMessages(), Contains("{KESTREL} KEEPALIVE   =5"));
}

// Walks the settings table itself, so a new integer row is covered without a change here. A
// default outside its own range fails the test.
TEST(Configuration, DefaultsGivenWithTheFileLieInTheirRanges)
{
    for (const SettingRow& row : SettingsTable()) {
        // Other kinds hold text that std::stoi would throw on.
        if (row.kind != ValueKind::Integer)
            continue;
        // Building a std::string from a null pointer is undefined, so a row without a default has
        // to stop the test before the conversion.
        ASSERT_NE(row.withFile, nullptr) << row.key;
        EXPECT_TRUE(row.range.Holds(std::stoi(row.withFile))) << "[" << row.section << "] " << row.key;
    }
}

// A listener line joining a port the link does not have is ignored with one line naming it.
struct ListenerPortCase {
    const char* line;
    std::string refusal;  // empty: accepted
};

// The values 256 and 257 would turn into 0 and 1 if cut to eight bits, so they show that the range
// is checked on the full number. 99999999999 does not fit an int of 32 bits and must be logged
// digit for digit. The last two rows are accepted: 16 is the highest port, and a leading zero does
// no harm.
const ListenerPortCase listenerPortCases[] = {
    {"RELAY=1,300,RELAY",
     "{KESTREL} ERROR Port out of range (1 to 16): Listener #1 Alias(RELAY) Port(1)<->(300) Call(RELAY) is ignored"},
    {"A=256,1,RELAY",
     "{KESTREL} ERROR Port out of range (1 to 16): Listener #1 Alias(A) Port(256)<->(1) Call(RELAY) is ignored"},
    {"A=1,257,RELAY",
     "{KESTREL} ERROR Port out of range (1 to 16): Listener #1 Alias(A) Port(1)<->(257) Call(RELAY) is ignored"},
    {"A=17,1,RELAY",
     "{KESTREL} ERROR Port out of range (1 to 16): Listener #1 Alias(A) Port(17)<->(1) Call(RELAY) is ignored"},
    {"A=99999999999,2,RELAY,APRS", "{KESTREL} ERROR Port out of range (1 to 16): Listener #1 Alias(A) "
                                   "Port(99999999999)<->(2) Call(RELAY) is ignored"},
    {"A=16,1,RELAY", ""},
    {"A=016,1,RELAY", ""},
};

// The cases share one test, so the checks add the listener line to their message to tell which one
// failed.
TEST(Configuration, ListenerPortsOutsideTheLinksPortsAreIgnored)
{
    for (const ListenerPortCase& c : listenerPortCases) {
        const std::string ini = std::string("[LISTENER]\n") + c.line + "\n";
        auto host = startHost(ini);
        // Refers into the tables of this round's host, which lives until the end of the loop body.
        const Listener& entry = host->form->Tables().Listeners[0];
        const auto log = host->HostMessages();
        if (c.refusal.empty()) {
            EXPECT_EQ(entry.call, "RELAY") << c.line;
            EXPECT_THAT(log, Not(Contains(HasSubstr("ERROR")))) << c.line;
            continue;
        }
        EXPECT_EQ(entry.inPort, 0) << c.line << ": the entry stays free";
        // Counting, rather than searching, catches a refusal that is logged twice.
        EXPECT_EQ(std::count(log.begin(), log.end(), c.refusal), 1) << c.line;
        // The refused line was the sole listener, so the node must also warn that none is left.
        EXPECT_THAT(log, Contains("{KESTREL} WARNING No listener defined, no digipeating will take place")) << c.line;
    }
}

// A port out of range is treated like a conflict: the entry at index 1 stays free, and C keeps
// index 2 and number 3.
TEST(Configuration, ARefusedListenerLeavesTheOthersAlone)
{
    auto host = startHost("[LISTENER]\nA=1,2,RELAY\nB=3,300,WIDE\nC=3,4,OTHER\n");
    const auto& listeners = host->form->Tables().Listeners;
    EXPECT_EQ(listeners[0].call, "RELAY");
    EXPECT_EQ(listeners[1].inPort, 0);
    EXPECT_EQ(listeners[2].call, "OTHER");
    EXPECT_THAT(host->HostMessages(), Contains(HasSubstr("Listener #3 Alias(C) Port(3)<->(4) Call(OTHER)")));
}

// Something named KESTREL.INI that cannot be read: said so and why, never "not found", and the
// node runs on the values without the file. Made so that it fails for root too.
struct UnreadableCase {
    const char* name;
    const char* fileName;
    // Puts something other than a readable file at the path it is given.
    std::function<void(const std::filesystem::path&)> make;
    // The cause as it appears at the end of the notice. For a directory and a dangling link it is
    // the system's own error text; for a FIFO it is the node's wording.
    const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

// Opening a FIFO to read normally waits for a writer, so a node that opened it without looking
// first would hang the test and not fail it. The dangling link is present as a name while its
// target is absent, which must be told apart from having no file.
const UnreadableCase unreadableCases[] = {
    {"Directory", "KESTREL.INI", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
     "Is a directory"},
    {"DirectoryInAnotherCase", "Kestrel.ini",
     [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "Is a directory"},
    {"Fifo", "KESTREL.INI", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     "not a regular file"},
    {"DanglingLink", "KESTREL.INI",
     [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.parent_path() / "gone.ini", p); },
     "No such file or directory"},
};

class ConfigurationUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(ConfigurationUnreadable, SaysWhyAndRunsOnDefaults)
{
    // No INI text is given, so the object made below is the only candidate in the directory.
    HostFixture host(nullptr);
    const std::filesystem::path path = host.directory / GetParam().fileName;
    GetParam().make(path);
    ::testing::internal::CaptureStderr();
    host.form->Start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The notice has to give the name as it is on disk, Kestrel.ini in the second row, and an
    // exact comparison rules out a second notice.
    EXPECT_EQ(err, "Initialization Failure: INI File " + path.string() + " cannot be read: " + GetParam().reason +
                       ", running on defaults\n");
    EXPECT_FALSE(host.form->IniFound());
    EXPECT_EQ(host.form->Tables().NodeCall, "NOBODY-0");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationUnreadable, ::testing::ValuesIn(unreadableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two names differ in case alone, so the test needs a file system that tells them apart.
TEST(Configuration, ARegularFileIsReadBesideADirectoryOfTheName)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL\n";
    HostFixture host(&ini, "kestrel.ini");
    std::filesystem::create_directory(host.directory / "KESTREL.INI");
    ::testing::internal::CaptureStderr();
    host.form->Start();
    // The directory is passed over without a word, because a readable file was found.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(host.form->IniFound());
    EXPECT_EQ(host.form->Tables().NodeCall, "N0CALL");
}

// The log is only ever a regular file: a LOGFILE naming anything else is refused with one notice,
// the node logs to KESTREL.LOG of its directory, and the thing named is left as it was.
struct LogFileCase {
    const char* name;
    // Creates the object in the node's directory if it has to be made and returns its path.
    std::function<std::string(const std::filesystem::path&)> make;  // the LOGFILE value
};

void PrintTo(const LogFileCase& c, std::ostream* os)
{
    *os << c.name;
}

const LogFileCase logFileCases[] = {
    {"Fifo",
     [](const std::filesystem::path& dir) {
         const auto fifo = dir / "log.fifo";
         // An ASSERT cannot be used here: it returns without a value, and this lambda has to
         // return a string.
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
         return fifo.string();
     }},
    {"Directory",
     [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir / "logs");
         return (dir / "logs").string();
     }},
    {"Device", [](const std::filesystem::path&) { return std::string("/dev/null"); }},
};

class ConfigurationLogFile : public ::testing::TestWithParam<LogFileCase> {};

TEST_P(ConfigurationLogFile, OtherThanARegularFileIsRefused)
{
    // Declared outside the lambda because the path is known only once the directory exists, and
    // the expected line below needs it.
    std::string named;
    StartedHost started([&](const std::filesystem::path& dir) {
        named = GetParam().make(dir);
        return WithNodeCall("[KESTREL]\nLOGFILE=" + named + "\n");
    });
    const std::string line =
        "{KESTREL} ERROR Value " + named + " is not a regular file for [KESTREL] LOGFILE, default used";
    // The setting and the logger are checked apart, since a corrected setting would not help if
    // the logger had kept the refused name.
    EXPECT_EQ(started.host.form->Config().logFile, started.host.LogPath());
    EXPECT_EQ(started.host.form->Log().LogFileName, started.host.LogPath());
    EXPECT_EQ(started.err, "Configuration: " + line + "\n");
    const auto log = started.host.HostMessages();
    ASSERT_FALSE(log.empty());
    // The refusal stands first in the default log, so that log was already in use when the notice
    // was written.
    EXPECT_EQ(log.front(), line);
    EXPECT_THAT(log, Contains("{KESTREL} System Initial Setup Completed"));
    // Shows that the named object was not replaced by a log file.
    EXPECT_FALSE(std::filesystem::is_regular_file(named));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationLogFile, ::testing::ValuesIn(logFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Configuration, LogFileNamedByTheFileIsUsedWhenRegularOrNew)
{
    // An empty file and a missing one must give the same result: the node logs to the named path.
    for (const bool exists : {true, false}) {
        std::string named;
        StartedHost started([&](const std::filesystem::path& dir) {
            named = (dir / "node.log").string();
            if (exists)
                std::ofstream(named) << "";
            return "[KESTREL]\nLOGFILE=" + named + "\n";
        });
        EXPECT_EQ(started.host.form->Log().LogFileName, named) << exists;
        EXPECT_THAT(LoggedMessages(named), Contains("{KESTREL} System Initial Setup Completed")) << exists;
        // The default log must not be created beside the named one, not even for the first lines
        // of the start.
        EXPECT_FALSE(std::filesystem::exists(started.host.LogPath())) << exists;
    }
}

}  // namespace
}  // namespace kestrel::test
