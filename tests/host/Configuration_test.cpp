#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/HostFixture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Contains;
using ::testing::Not;

std::unique_ptr<HostFixture> startHost(const std::string& ini)
{
    auto host = std::make_unique<HostFixture>(&ini);
    host->form->FormCreate();
    return host;
}

TEST(Configuration, WritesTheWholeSequenceInOrder)
{
    const std::string ini =
        "[KESTREL]\r\n"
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
    EXPECT_THAT(host->HostMessages(), ElementsAreArray(expected));

    const TForm1& form = *host->form;
    EXPECT_EQ(form.Tables().Listeners[0].call, "RELAY");
    EXPECT_EQ(form.Tables().Listeners[1].inPort, 0) << "a rejected line leaves its entry free";
    EXPECT_EQ(form.Tables().Listeners[2].alias, "WIDE");
    EXPECT_EQ(form.Tables().Listeners[3].tcpPort, 8000);
    EXPECT_EQ(form.Tables().Listeners[3].auth, 255);
    EXPECT_EQ(form.Tables().AliasList[0], "RELAY");
    EXPECT_EQ(form.Tables().AliasSubst[0].alias, "RELAY");
    EXPECT_EQ(form.Tables().AliasSubst[0].replacement, "WIDE1-1");
    EXPECT_TRUE(form.Tables().Brutus);
    EXPECT_FALSE(form.Tables().Smart);
}

struct EdgeCase {
    const char* name;
    std::string ini;
    std::function<void(const TForm1&, const std::vector<std::string>&)> check;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

const EdgeCase edgeCases[] = {
    {"NoCallsignGivesEmptyCallAndWelcome", "[KESTREL]\n[CLI]\nACTIVE=YES\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().NodeCall, "");
         EXPECT_EQ(form.Config().welcome, "** WELCOME TO KESTREL 0.97A BETA()\r");
         EXPECT_THAT(log, Contains("{KESTREL} CALLSIGN    ="));
     }},
    {"LowerCaseYesTurnsDebugOnButNotSwitches", "[KESTREL]\nDEBUG=yes\n[CLI]\nACTIVE=yes\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Debug, "YES");
         EXPECT_FALSE(form.Config().cliActive);
         EXPECT_THAT(log, Not(Contains("{KESTREL} CLI         =TRUE")));
     }},
    {"DebugOtherThanYesLogsNothing", "[KESTREL]\nDEBUG=NO\n",
     [](const TForm1&, const std::vector<std::string>& log) { EXPECT_THAT(log, IsEmpty()); }},
    {"TraceZeroLogsNothing", "[KESTREL]\nTRACE=0\n",
     [](const TForm1&, const std::vector<std::string>& log) { EXPECT_THAT(log, IsEmpty()); }},
    {"ThirdListenerIsLoggedButUnreachable",
     "[LISTENER]\nA=1,2,RELAY\nB=2,3,RELAY\nC=3,4,OTHER\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().Listeners[0].call, "RELAY");
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 0);
         EXPECT_EQ(form.Tables().Listeners[2].call, "OTHER");
         EXPECT_THAT(log, Contains(HasSubstr("Listener #3 Alias(C) Port(3)<->(4) Call(OTHER)")));
         EXPECT_THAT(log, Contains(HasSubstr("ERROR Conflicting Listener #2 Alias(B) Port(2)<->(3) Call(RELAY)")));
     }},
    {"SameCallOnDisjointPortsIsAccepted", "[LISTENER]\nA=1,2,RELAY\nB=3,4,relay\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 3);
         EXPECT_EQ(form.Tables().Listeners[1].call, "RELAY");
     }},
    {"ConflictFoundOnCrossedPorts", "[LISTENER]\nA=1,2,RELAY\nB=3,1,RELAY\n",
     [](const TForm1& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().Listeners[1].inPort, 0); }},
    {"TcpListenerOnSamePortStopsTheScan", "[KESTREL]\nTRACE=5\n[LISTENER]\nA=1,1,GATE,TCP:8022:1\nB=1,1,GATE,TCP\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().Listeners[0].auth, 1);
         EXPECT_EQ(form.Tables().Listeners[1].inPort, 1) << "same TCP port ends the scan with no conflict";
         EXPECT_EQ(form.Tables().Listeners[1].tcpPort, 8022);
         EXPECT_EQ(form.Tables().Listeners[1].auth, 255);
         EXPECT_THAT(log, Contains("{KESTREL} Invalid Port, assumed 8022"));
     }},
    {"TcpTokenWithTextPort", "[KESTREL]\nTRACE=5\n[LISTENER]\nA=1,2,GATE,TCP:abc:7\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().Listeners[0].tcpPort, 8022);
         EXPECT_EQ(form.Tables().Listeners[0].auth, 7);
         EXPECT_THAT(log, Contains("{KESTREL} TCP Digipeater Listener at Port(abc) Auth(7)"));
         EXPECT_THAT(log, Contains("{KESTREL} Invalid Port, assumed 8022"));
     }},
    {"AprsAfterTheAuthWordInsideATcpToken", "[LISTENER]\nA=1,2,GATE,TCP:9000:300 APRS\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_EQ(form.Tables().Listeners[0].aprs, 1);
         EXPECT_EQ(form.Tables().Listeners[0].auth, 300 & 0xFF);
     }},
    {"NoListenerWarns", "[KESTREL]\nCALLSIGN=N0CALL\n",
     [](const TForm1&, const std::vector<std::string>& log) {
         EXPECT_THAT(log, Contains("{KESTREL} WARNING No listener defined, no digipeating will take place"));
     }},
    {"DenyStoredAsWrittenAndEmptyEntryKept", "[KESTREL]\nDENY=n0call,,XX0XX-3\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_EQ(form.Tables().DenyList[0], "n0call");
         EXPECT_EQ(form.Tables().DenyList[1], "");
         EXPECT_EQ(form.Tables().DenyList[2], "XX0XX");
     }},
    {"AliasesIgnoredWithoutAprsListener",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n[LISTENER]\nA=1,2,RELAY\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().AliasList[0], "");
         EXPECT_EQ(form.Tables().AliasSubst[0].alias, "");
         EXPECT_THAT(log, Not(Contains(HasSubstr("Created APRS Alias"))));
     }},
    {"SubstitutionsNeedSubalias", "[APRS]\nALIAS=RELAY\n[APRS_ALIAS]\nRELAY=WIDE1-1\n[LISTENER]\nA=1,2,RELAY,aprs\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_EQ(form.Tables().AliasList[0], "RELAY");
         EXPECT_EQ(form.Tables().AliasSubst[0].alias, "");
     }},
    {"AprsTokenOfARejectedLineStillCounts", "[APRS]\nALIAS=RELAY\n[LISTENER]\nA=0,2,RELAY,APRS\n",
     [](const TForm1& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().AliasList[0], "RELAY"); }},
    {"RouteWithoutPortGets8022", "[ROUTES]\nN0CALL-7=127.0.0.1\nN0CALL-9=,3,2m\n",
     [](const TForm1&, const std::vector<std::string>& log) {
         EXPECT_THAT(log, Contains("{KESTREL} Creating Route L2 Worm Digi Client Call(N0CALL-7) Address(127.0.0.1:8022)"));
         EXPECT_THAT(log, Contains("{KESTREL} Route Entry Found N0CALL-9=,3,2m"));
         EXPECT_THAT(log, Not(Contains(HasSubstr("Client Call(N0CALL-9)"))));
     }},
    {"ModeSmartAndUnknownMode", "[KESTREL]\nMODE=smart\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_TRUE(form.Tables().Smart);
         EXPECT_FALSE(form.Tables().Brutus);
     }},
    {"UnknownModeIsNormal", "[KESTREL]\nMODE=FAST\n",
     [](const TForm1& form, const std::vector<std::string>&) {
         EXPECT_FALSE(form.Tables().Smart);
         EXPECT_FALSE(form.Tables().Brutus);
     }},
    {"NonNumericIntegerUsesTheDefault", "[KESTREL]\nTCP_PORT=80x0\n[BRUTUS]\nKEEP=-3\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Config().tcpPort, 8000);
         EXPECT_EQ(form.Config().brutusKeep, -3);
         EXPECT_THAT(log, Contains("{KESTREL} ERROR Invalid integer value for [KESTREL] TCP_PORT, default used"));
     }},
    {"BeaconIdSplitIntoCallAndVia", "[BEACON]\nID=beacon wide1-1 wide2-1\nEVERY=600000\nTEXT=Hello there\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.BeaconVia, "WIDE1-1 WIDE2-1");
         EXPECT_THAT(log, Contains("{KESTREL} BEACON ID   =BEACON"));
         EXPECT_THAT(log, Contains("{KESTREL} BEACON TEXT =Hello there"));
     }},
    {"ListsBeyondTwentyEntriesWarn",
     "[KESTREL]\nALLOW=A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16,A17,A18,A19,A20,A21\n",
     [](const TForm1& form, const std::vector<std::string>& log) {
         EXPECT_EQ(form.Tables().AllowList[19], "A20");
         EXPECT_THAT(log, Not(Contains("{KESTREL} Callsign(A21) in allow list")));
         EXPECT_THAT(log, Contains("{KESTREL} WARNING Allow list holds more than 20 entries, the rest is ignored"));
     }},
    {"KeysAndSectionsMatchRegardlessOfCase", "[kestrel]\n  callsign =  n0call-2  \nCallSign=IGNORED\n",
     [](const TForm1& form, const std::vector<std::string>&) { EXPECT_EQ(form.Tables().NodeCall, "N0CALL-2"); }},
};

class ConfigurationEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ConfigurationEdge, Holds)
{
    auto host = startHost(GetParam().ini);
    GetParam().check(*host->form, host->HostMessages());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationEdge, ::testing::ValuesIn(edgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Configuration, WithoutTheFileRunsOnBuiltInValues)
{
    HostFixture host(nullptr);
    ::testing::internal::CaptureStderr();
    host.form->FormCreate();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Initialization Failure: INI File not found, running on defaults"));
    const TForm1& form = *host.form;
    EXPECT_FALSE(form.IniFound());
    EXPECT_EQ(form.Tables().NodeCall, "NOBODY-0");
    EXPECT_EQ(form.Debug, "NOT");
    EXPECT_EQ(form.Config().cliTimeout, 120000);
    EXPECT_EQ(form.Config().beaconEvery, 60000);
    EXPECT_EQ(form.Config().beaconText, "EXPERIMENTAL AGW X-PORT L2 DIGI");
    EXPECT_EQ(form.Config().uiFlood, "");
    EXPECT_EQ(form.Config().brutusTimeout, 0);
    EXPECT_EQ(form.Config().welcome, "");
    EXPECT_FALSE(std::filesystem::exists(host.LogPath())) << "logging is off without the file";
}

TEST(Configuration, IniFoundRegardlessOfNameCase)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL\n";
    HostFixture host(&ini, "kestrel.ini");
    host.form->FormCreate();
    EXPECT_TRUE(host.form->IniFound());
    EXPECT_EQ(host.form->Tables().NodeCall, "N0CALL");
}

TEST(Configuration, DebugOnEmptiesTheOldLog)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL\n";
    HostFixture host(&ini);
    std::ofstream(host.LogPath()) << "old run\r\n";
    host.form->FormCreate();
    const auto lines = host.Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines, Not(Contains(HasSubstr("old run"))));
}

TEST(Configuration, DebugOffLeavesTheOldLogAlone)
{
    const std::string ini = "[KESTREL]\nDEBUG=NOT\n";
    HostFixture host(&ini);
    std::ofstream(host.LogPath(), std::ios::binary) << "01/01/00 00:00:00 old run\r\n";
    host.form->FormCreate();
    EXPECT_THAT(host.Messages(), ElementsAreArray({"old run"}));
}

}  // namespace
}  // namespace kestrel::test
