#include "host/EngineSupervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "agw/BrokenLengths.h"
#include "host/HostFixture.h"
#include "support/AgwBytes.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine's port list: count;name;name;...
std::string portList(int ports)
{
    std::string data = std::to_string(ports) + ";";
    for (int port = 1; port <= ports; ++port)
        data += "Port" + std::to_string(port) + " radio;";
    return AgwMessage('G', 0, data + std::string(1, '\0'));
}

std::vector<std::string> warnings(const HostFixture& host)
{
    std::vector<std::string> lines;
    for (const std::string& line : host.HostMessages())
        if (line.rfind("{KESTREL} WARNING Listener", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A listener joining a port beyond the engine's is said once per port count the engine reports,
// in the log and on standard error; the port lists of the minute's refresh say nothing again.
TEST(EngineSupervisorPorts, ListenersBeyondTheEnginesPortsAreWarnedOfOncePerCount)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\nFAR=1,9,WIDE\nTHREE=3,3,HOP\n";
    HostFixture host(&ini);
    host.form->Start();
    host.socket->Accept();
    const std::string far = "{KESTREL} WARNING Listener #2 Alias(FAR) Port(1)<->(9) Call(WIDE): the engine has no "
                            "port 9 (it reports 2)";
    const std::string three = "{KESTREL} WARNING Listener #3 Alias(THREE) Port(3)<->(3) Call(HOP): the engine has no "
                              "port 3 (it reports 2)";

    ::testing::internal::CaptureStderr();
    host.socket->Feed(portList(2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: " + far + "\nConfiguration: " + three + "\n");
    EXPECT_THAT(warnings(host), ElementsAre(far, three));

    ::testing::internal::CaptureStderr();
    host.loop.AdvanceMs(60000);
    host.socket->Feed(portList(2));
    host.socket->Feed(portList(3));  // port 3 is there now
    const std::string farOfThree = "{KESTREL} WARNING Listener #2 Alias(FAR) Port(1)<->(9) Call(WIDE): the engine has "
                                   "no port 9 (it reports 3)";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: " + farOfThree + "\n");
    EXPECT_THAT(warnings(host), ElementsAre(far, three, farOfThree));
}

TEST(EngineSupervisorPorts, ListenersWithinTheEnginesPortsSayNothing)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\nTOP=16,16,TOP\n";
    HostFixture host(&ini);
    host.form->Start();
    host.socket->Accept();
    ::testing::internal::CaptureStderr();
    host.socket->Feed(portList(16));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(warnings(host), IsEmpty());
}

// The status line's text follows the engine's state: connecting until the engine has told its
// ports, the ports it told, the wait before the next try counted down, a close without reconnecting.
TEST(EngineSupervisorStatus, TheTextSaysTheEnginesState)
{
    struct Step {
        const char* name;
        std::function<void(HostFixture&)> act;
        std::string text;
    };
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\nRECONNECT=YES\n";
    HostFixture host(&ini);
    const Step steps[] = {
        {"Started", [](HostFixture&) {}, "engine: connecting"},
        {"Accepted", [](HostFixture& h) { h.socket->Accept(); }, "engine: connecting"},
        {"PortsTold", [](HostFixture& h) { h.socket->Feed(portList(2)); }, "engine: connected 2 ports"},
        {"OnePortTold", [](HostFixture& h) { h.socket->Feed(portList(1)); }, "engine: connected 1 port"},
        {"Lost", [](HostFixture& h) { h.socket->Refuse(ECONNRESET); }, "engine: retry in 1 s"},
        {"Trying", [](HostFixture& h) { h.loop.AdvanceMs(1000); }, "engine: connecting"},
        {"Refused", [](HostFixture& h) { h.socket->Refuse(ECONNREFUSED); }, "engine: retry in 2 s"},
        {"Refused again",
         [](HostFixture& h) {
             h.loop.AdvanceMs(2000);
             h.socket->Refuse(ECONNREFUSED);
         },
         "engine: retry in 4 s"},
        {"ASecondOfTheWait", [](HostFixture& h) { h.loop.AdvanceMs(1000); }, "engine: retry in 3 s"},
        {"ThreeSeconds", [](HostFixture& h) { h.loop.AdvanceMs(2000); }, "engine: retry in 1 s"},
        {"Back",
         [](HostFixture& h) {
             h.loop.AdvanceMs(1000);
             h.socket->Accept();
             h.socket->Feed(portList(3));
         },
         "engine: connected 3 ports"},
    };
    host.form->Start();
    for (const Step& step : steps) {
        step.act(host);
        EXPECT_EQ(host.form->Tray().Current().Tip(), step.text) << step.name;
    }
}

// Without a call the link is never opened: the status line says why instead of waiting for ever.
TEST(EngineSupervisorStatus, ANodeWithoutACallSaysSo)
{
    for (const std::string ini : {"[KESTREL]\nRECONNECT=YES\n", "[KESTREL]\nCALLSIGN=\n"}) {
        HostFixture host(&ini);
        host.form->Start();
        host.loop.AdvanceMs(5000);
        EXPECT_EQ(host.form->Tray().Current().Tip(), "engine: not opened, no CALLSIGN") << ini;
    }
}

TEST(EngineSupervisorStatus, AnEngineThatClosesWithoutReconnectingIsClosed)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\n";
    HostFixture host(&ini);
    host.form->Start();
    host.socket->Accept();
    host.socket->Feed(portList(2));
    host.socket->PeerClose();
    EXPECT_EQ(host.form->Tray().Current().Tip(), "engine: closed");
}

// The console on a node that outlives its engine, with no time-out: only the end of the engine's
// connection frees the entries of the stations that were on when it went.
class EngineEndsTheConsole : public ::testing::Test {
protected:
    EngineEndsTheConsole()
    {
        host.form->Start();
        host.socket->Accept();
        host.socket->TakeWritten();
    }
    // The station connects; the kinds of what the node wrote back.
    std::string connects(const std::string& call)
    {
        host.socket->Feed(AgwMessage('C', 0, "*** CONNECTED To Station " + call + "\r" + '\0', call, "N0CALL-10"));
        return AgwKinds(AgwMessages(host.socket->TakeWritten()));
    }
    // The node's answer to I, with the users it lists.
    std::string info(const std::string& call)
    {
        host.socket->Feed(AgwMessage('D', 0, "I\r", call, "N0CALL-10", 0xF0));
        std::string reply;
        for (const AgwWire& message : AgwMessages(host.socket->TakeWritten()))
            reply += message.data;
        return reply;
    }
    // The next connection attempt, once its wait is over, is accepted.
    void engineBack()
    {
        ASSERT_GT(host.form->ReconnectDelayMs(), 0);
        host.loop.AdvanceMs(host.form->ReconnectDelayMs());
        host.socket->Accept();
        host.socket->TakeWritten();
    }
    int logged(const std::string& line) const
    {
        const auto log = host.Messages();
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    int usersOn() const
    {
        return static_cast<int>(std::count_if(host.form->Users().begin(), host.form->Users().end(),
                                              [](const ConsoleUser& user) { return user.port != 0; }));
    }

    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\nRECONNECT=YES\nTRACE=4\n[CLI]\nACTIVE=YES\nTIMEOUT=0\n";
    HostFixture host{&ini};
};

// Every way the connection can end, as the link reports it.
struct EngineEnd {
    const char* name;
    void (*end)(HostFixture& host);
};

const EngineEnd engineEnds[] = {
    {"EngineCloses", [](HostFixture& host) { host.socket->PeerClose(); }},
    {"ConnectionReset", [](HostFixture& host) { host.socket->Refuse(ECONNRESET); }},
    {"BrokenStream", [](HostFixture& host) { host.socket->Feed(HeaderAnnouncing('D', 100000000)); }},
    // No answer to the port list asked for on connecting.
    {"SilentEngine", [](HostFixture& host) { host.loop.AdvanceMs(121000); }},
};

TEST_F(EngineEndsTheConsole, EveryEndOfTheConnectionEndsTheUsersAsACloseDoes)
{
    for (const EngineEnd& way : engineEnds) {
        SCOPED_TRACE(way.name);
        const int terminatedBefore = logged("{KESTREL} Link terminated");
        ASSERT_EQ(connects("OLD-1"), "D");
        ASSERT_EQ(connects("OLD-2"), "D");
        way.end(host);
        EXPECT_EQ(usersOn(), 0);
        for (const ConsoleUser& user : host.form->Users()) {
            EXPECT_EQ(user.timer, nullptr);
            EXPECT_EQ(user.call, "");
        }
        EXPECT_EQ(logged("{KESTREL} Link terminated") - terminatedBefore, MaxUsers);
        engineBack();
        ASSERT_EQ(connects("NEW-1"), "D");
        const std::string listed = info("NEW-1");
        EXPECT_NE(listed.find("Current Logged Users\rPort(1) Call(NEW-1)\rCurrent Defined"), std::string::npos)
            << listed;
        // The engine is left as a station would leave it, for the next way.
        host.socket->Feed(
            AgwMessage('d', 0, std::string("*** DISCONNECTED From Station NEW-1\r") + '\0', "NEW-1", "N0CALL-10"));
        EXPECT_EQ(usersOn(), 0);
    }
}

TEST_F(EngineEndsTheConsole, FiveResetsLeaveTheConsoleOpen)
{
    for (int reset = 1; reset <= 5; ++reset) {
        ASSERT_EQ(connects("OLD-" + std::to_string(reset)), "D");
        host.socket->Refuse(ECONNRESET);
        engineBack();
    }
    for (int user = 1; user <= MaxUsers; ++user)
        EXPECT_EQ(connects("NEW-" + std::to_string(user)), "D") << user;
    EXPECT_EQ(logged("{KESTREL} Maximum Users Reached"), 0);
    const std::string listed = info("NEW-1");
    EXPECT_EQ(listed.find("OLD-"), std::string::npos) << listed;
}

// An engine that cannot be reached had no users: its refusals end nothing, and say so nowhere.
TEST_F(EngineEndsTheConsole, RefusedAttemptsEndNoUsers)
{
    host.socket->Refuse(ECONNRESET);
    const int terminated = logged("{KESTREL} Link terminated");
    for (int attempt = 0; attempt < 3; ++attempt) {
        host.loop.AdvanceMs(host.form->ReconnectDelayMs());
        host.socket->Refuse(ECONNREFUSED);
    }
    EXPECT_EQ(logged("{KESTREL} Link terminated"), terminated);
}

}  // namespace
}  // namespace kestrel::test
