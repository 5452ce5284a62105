// Stations on the real node's console through the AGWPE simulator: every reply byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// Serves both as the configured callsign and as the address stations connect to. Several expected
// replies and log lines spell the call out, so changing it means changing those too.
const std::string Node = "N0CALL-10";

// Plays remote stations against one node. The connect and send helpers each act for a station and
// return the node's next message to it as a string, so a test reads as a dialogue. Messages pass
// from the simulator's record through fromNode() into a queue per station, from which next() takes
// them in order.
class ConsoleOnSimulator : public ::testing::Test {
protected:
    // cli is the body of the [CLI] section and must end in a newline, because the [LISTENER]
    // header is appended straight after it. Returns only when the node has seen its ports and its
    // call is registered with the simulator, so that stations can call it.
    void start(const std::string& cli = "ACTIVE=YES\n")
    {
        node.Start("CALLSIGN=" + Node + "\nTRACE=4\n[CLI]\n" + cli + "[LISTENER]\nRELAY=1,2,RELAY,APRS\n");
        ASSERT_TRUE(RunUntil(
            context,
            [&] { return node.Logged("{KESTREL} Event <OnPort> AGWPE(" + Node + ")") && node.sim->Registered(Node); },
            10s))
            << node.node->Stderr();
    }
    // The messages the node sent for the station since the last call: kind and data.
    std::vector<sim::SimMessage> fromNode(const std::string& station)
    {
        // Starts from the whole record each time, filtered to connected data ('D') and disconnects
        // ('d') for this station. The port is not looked at, so a test should use a callsign on
        // one port only.
        std::vector<sim::SimMessage> messages;
        for (const sim::SimMessage& message : node.sim->Sent())
            if ((message.kind == 'D' || message.kind == 'd') && message.to == station)
                messages.push_back(message);
        // An unknown station starts at 0. The min keeps the start inside the list if the record is
        // shorter than at the last call, as with a new simulator.
        std::vector<sim::SimMessage> fresh(messages.begin() + std::min(seen_[station], messages.size()),
                                           messages.end());
        seen_[station] = messages.size();
        return fresh;
    }
    // Waits for the next message to the station and gives its kind and data ("D:text", "d:").
    std::string next(const std::string& station)
    {
        // After 5 s without a message the result is "<nothing>", which matches no expected reply
        // and so shows up plainly in the failed comparison.
        while (pending_[station].empty()) {
            if (!RunUntil(
                    context,
                    [&] {
                        // fromNode() hands out each message once, so whatever it returns must go
                        // into the queue here; a message merely looked at would be lost to later
                        // calls.
                        auto fresh = fromNode(station);
                        pending_[station].insert(pending_[station].end(), fresh.begin(), fresh.end());
                        return !pending_[station].empty();
                    },
                    5s))
                return "<nothing>";
        }
        sim::SimMessage message = pending_[station].front();
        pending_[station].erase(pending_[station].begin());
        EXPECT_TRUE(message.kind != 'D' || message.pid == 0xF0);
        if (message.kind == 'D') {
            // A long reply leaves in pieces, one right after the other.
            RunUntil(
                context, [] { return false; }, 100ms);
            auto fresh = fromNode(station);
            pending_[station].insert(pending_[station].end(), fresh.begin(), fresh.end());
            // Another piece is joined only while the text so far is a non-empty multiple of 255
            // bytes. A 600-byte reply grows from 255 to 510 to 600 and stops there. A shorter
            // reply is complete, so a following message, such as the disconnect after a goodbye,
            // stays queued for the next call.
            while (!pending_[station].empty() && pending_[station].front().kind == 'D' &&
                   message.data.size() % 255 == 0 && !message.data.empty()) {
                message.data += pending_[station].front().data;
                pending_[station].erase(pending_[station].begin());
            }
        }
        return std::string(1, message.kind) + ":" + message.data;
    }
    // The answer is the welcome text when the node accepts the station, or "d:" when it refuses
    // it.
    std::string connect(const std::string& station, int port = 1)
    {
        EXPECT_TRUE(node.sim->ConnectStation(port, station, Node));
        return next(station);
    }
    // A station that connected on port 2 must pass 2 here as well. An empty data message comes
    // back as "D:", which is different from no answer at all.
    std::string send(const std::string& station, const std::string& text, int port = 1)
    {
        EXPECT_TRUE(node.sim->StationSend(port, station, Node, text));
        return next(station);
    }
    // Nothing more reaches the station for a moment.
    bool quiet(const std::string& station)
    {
        // Both places are checked, since next() may already have queued a message while it
        // gathered pieces. Anything fromNode() finds here is dropped, so use this as the last look
        // at a station.
        RunUntil(
            context, [] { return false; }, 300ms);
        return fromNode(station).empty() && pending_[station].empty();
    }

    asio::io_context context;
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // How many of a station's messages fromNode() has already handed out.
    std::map<std::string, std::size_t> seen_;
    // Messages handed out but not yet returned by next(), oldest first.
    std::map<std::string, std::vector<sim::SimMessage>> pending_;
};

TEST_F(ConsoleOnSimulator, StationRunsEveryCommand)
{
    start();
    EXPECT_EQ(connect("STAT-1"), "D:** WELCOME TO KESTREL 0.97A BETA(N0CALL-10)\r\r");
    // The order matters because all lines run on one connection: MODE b changes the mode, the bare
    // MODE reads it back and MODE S restores it. The replies to L and FRACK are empty data
    // messages, not silence. The help text is over 255 bytes, so it relies on next() joining
    // pieces.
    const std::pair<const char*, std::string> exchanges[] = {
        {"?\r", "D:\rL List of Hop-To-Hop Connections\rA AX.25 Parameters of Port \rP List of Ports\r"
                "J Stations Heard on Port\rI Digipeater Info\rW TCP Listeners\rK Brutus Keep Alive\r"
                "T Brutus TimeOut\rFRACK FRACK of Virtual TNC (mSecs)\rT3 T3 of Virtual TNC (mSecs)\r"
                "MAXFRAME MaxFrame of Virtual TNC\rMODE Mode of Digipeater\rRESET Reset a Hop-To-Hop into NORMAL\r\r"},
        {"P\r", "D:P(001) Port1 simulated radio\rP(002) Port2 simulated radio\r"},
        {"I\r", "D:KESTREL Version 0.97A Beta Build(03) Cross-port AX.25 digipeater and packet node for AGWPE "
                "engines\rDigipeater Node(N0CALL-10)\rCurrent Logged Users\rPort(1) Call(STAT-1)\r"
                "Current Defined Listeners\r Ports(1:2) Call(RELAY) APRS(TRUE) Route(FALSE) TCP(FALSE:0)\r"
                "Current Operating Mode\r Mode: NORMAL\r"},
        {"W\r", "D:No TCP Listeners active\r"},
        {"L\r", "D:"},
        {"MODE b\r", "D:MODE now BRUTUS\r"},
        {"MODE\r", "D:MODE is BRUTUS\r"},
        {"MODE S\r", "D:MODE now NORMAL\r"},
        {"K 7\r", "D:Brutus Keep Alive is now 7 mSec\r"},
        {"K x\r", "D:*** ERROR, Invalid parameter\r"},
        {"T 30000\r", "D:Brutus TimeOut is now 30000 mSec\r"},
        {"RESET 250\r", "D:*** Connection #250 terminated\r"},
        {"RESET 2x\r", "D:*** ERROR, invalid connection number\r"},
        {"RESET\r", "D:*** Invalid or missing argument\r"},
        {"J 9\r", "D:ERROR Port <9> not defined, use P to see valid ports \r"},
        {"J x\r", "D:ERROR Non numeric port <x> provided\r"},
        {"A 1\r", "D:Parameters for Port (001) Port1 simulated radio\rOnAirBaud    (000000)\rTraffic Level(000001)\r"
                  "TxDelay      (000025)\rTxTail       (000004)\rPersist      (000200)\rSlotTime     (000004)\r"
                  "MaxFrame     (000007)\rAX25Channel  (000000)\rHowManyBytes (000001)\r"},
        {"A\r", "D:*** Invalid or missing argument\r"},
        {"FRACK\r", "D:"},
        {"XYZ\r", "D:*** Error, command XYZ not valid, type ? for help\r"},
        {"\r", "D:KESTREL:\r"},
        {"\r\n", "D:** WELCOME TO KESTREL 0.97A BETA(N0CALL-10)\r\r"},
    };
    for (const auto& [line, reply] : exchanges)
        EXPECT_EQ(send("STAT-1", line), reply) << line;
}

TEST_F(ConsoleOnSimulator, CommandSplitOverTwoDataMessages)
{
    start();
    connect("STAT-1");
    // The unfinished line is answered with an empty data message, and its two letters are kept
    // until the carriage return completes MODE.
    EXPECT_EQ(send("STAT-1", "MO"), "D:");
    EXPECT_EQ(send("STAT-1", "DE\r"), "D:MODE is NORMAL\r");
}

// The goodbye goes first: an engine drops the data queued behind a disconnect request.
TEST_F(ConsoleOnSimulator, ByeSendsTheGoodbyeThenAsksForTheDisconnect)
{
    start();
    connect("STAT-1");
    EXPECT_EQ(send("STAT-1", "BYE\r"), "D:\r** GOODBYE!\r");
    EXPECT_EQ(next("STAT-1"), "d:");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Link terminated"); }, 5s));
    EXPECT_TRUE(node.sim->Violations().empty());
}

TEST_F(ConsoleOnSimulator, SilentStationIsDroppedAfterTheTimeOut)
{
    start("ACTIVE=YES\nTIMEOUT=400\n");
    connect("STAT-1");
    // The station says nothing after connecting, so this disconnect comes from the timeout alone.
    EXPECT_EQ(next("STAT-1"), "d:");
    EXPECT_FALSE(node.sim->StationConnected(1, "STAT-1", Node));
    EXPECT_TRUE(node.sim->Violations().empty());
}

TEST_F(ConsoleOnSimulator, SixthUserIsRefused)
{
    start();
    for (int user = 1; user <= 5; ++user)
        EXPECT_THAT(connect("STAT-" + std::to_string(user)), ::testing::StartsWith("D:** WELCOME"));
    // The five earlier users are still connected. The refusal is a bare disconnect with no welcome
    // before it.
    EXPECT_EQ(connect("LATE-1"), "d:");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Maximum Users Reached"); }, 5s));
    EXPECT_TRUE(quiet("LATE-1"));
}

TEST_F(ConsoleOnSimulator, InactiveConsoleRefusesEveryone)
{
    start("ACTIVE=NOT\n");
    EXPECT_EQ(connect("STAT-1"), "d:");
    // Tried on the second port too; each refusal logs its own line, hence the count of 2 below.
    EXPECT_EQ(connect("STAT-2", 2), "d:");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.CountLogged("{KESTREL} Connects not Allowed at this time") == 2; }, 5s));
}

TEST_F(ConsoleOnSimulator, EngineClosingEndsEveryUser)
{
    start();
    connect("STAT-1");
    connect("STAT-2", 2);
    node.sim->DropClients();
    // Five lines are expected with only two stations connected, the same number as the user limit
    // in SixthUserIsRefused.
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.CountLogged("{KESTREL} Link terminated") == 5; }, 5s));
    EXPECT_TRUE(node.Logged("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"));
}

TEST_F(ConsoleOnSimulator, SysopListGuardsTheChanges)
{
    start("ACTIVE=YES\nSYSOP=OP-1\n");
    connect("STAT-1");
    connect("OP-1", 2);
    EXPECT_EQ(send("STAT-1", "MODE B\r"), "D:*** ERROR, not authorized\r");
    // Reading the mode stays open to everyone, and the answer shows that the refused command
    // changed nothing.
    EXPECT_EQ(send("STAT-1", "MODE\r"), "D:MODE is NORMAL\r");
    EXPECT_EQ(send("OP-1", "MODE B\r", 2), "D:MODE now BRUTUS\r");
}

TEST_F(ConsoleOnSimulator, HeardListOfTheNodesOwnWhenTheEngineKeepsNone)
{
    start();
    connect("STAT-1");
    ASSERT_TRUE(node.Inject(1, "HEARD-1>APRS:one"));
    ASSERT_TRUE(node.Inject(1, "HEARD-2>APRS:two"));
    // The station heard last is listed first, so HEARD-2 precedes HEARD-1. Date and time vary, so
    // the pattern accepts digits with dashes and digits with colons. It must match the whole
    // reply, so an additional station in the list would fail the test.
    const std::string reply = send("STAT-1", "J 1\r");
    EXPECT_THAT(reply, ::testing::MatchesRegex("D:Stations Heard on Port \\(001\\) Port1 simulated radio\r"
                                               "HEARD-2   [-0-9]+ [:0-9]+\rHEARD-1   [-0-9]+ [:0-9]+\r"));
}

}  // namespace
}  // namespace kestrel::test
