// The real node's UI beacon through the AGWPE simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// Gives each test its own event loop and its own node, named after the running test. The tests
// start the node with an inline configuration, turn the loop until the simulator or the log shows
// what they wait for, then compare the recorded messages as text.
class BeaconOnSimulator : public ::testing::Test {
protected:
    // The beacon messages the node sent so far, as "kind port from>to data".
    std::vector<std::string> beacons() const
    {
        // Rebuilt on each call from everything the current simulator recorded, so counts are
        // cumulative. A new simulator put in node.sim starts its own record. This reads through
        // node.sim, so it must not be called while that pointer is reset.
        std::vector<std::string> texts;
        for (const sim::SimMessage& message : node.sim->Sent())
            if (message.kind == 'M' || message.kind == 'V')
                texts.push_back(std::string(1, message.kind) + " " + std::to_string(message.port) + " " + message.from +
                                ">" + message.to + " " + message.data);
        return texts;
    }
    // Succeeds on at least count messages, so a test that needs an exact number must check the
    // size itself afterwards. False means the limit ran out first.
    bool waitForBeacons(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        return RunUntil(
            context, [&] { return beacons().size() >= count; }, limit);
    }

    // Declared before node, which is constructed with it and destroyed before it.
    asio::io_context context;
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// The first cycle goes out as soon as the engine told its ports; the cycles after it, a minute
// or more apart, are followed on the manual clock (tests/host/ConsoleBeaconWiring_test.cpp).
TEST_F(BeaconOnSimulator, OneFramePerPortHighestFirstAtStart)
{
    node.Start("CALLSIGN=N0CALL-10\n[BEACON]\nEVERY=60000\nTEXT=Hello air\n");
    ASSERT_TRUE(waitForBeacons(2)) << node.node->Stderr();
    // The condition is never true, so this just runs the loop for 300 ms and its result is
    // ignored. A surplus beacon would arrive here and break the exact count below.
    RunUntil(
        context, [] { return false; }, 300ms);
    const auto sent = beacons();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "M 2 N0CALL-10>ID Hello air");
    EXPECT_EQ(sent[1], "M 1 N0CALL-10>ID Hello air");
    for (const sim::SimMessage& message : node.sim->Sent()) {
        if (message.kind == 'M') {
            EXPECT_EQ(message.pid, 0xF0);
        }
    }
    EXPECT_EQ(node.CountLogged("{L2Beacon} L2 BroadCast Object started"), 1);
}

TEST_F(BeaconOnSimulator, ViaPathGivesTheViaFormWithItsBlock)
{
    node.Start("CALLSIGN=N0CALL-10\n[BEACON]\nEVERY=60000\nTEXT=Hi\nID=beacon wide1-1 wide2-2\n");
    ASSERT_TRUE(waitForBeacons(2)) << node.node->Stderr();
    // The via block is a count byte, here 2, then ten bytes per digipeater: the seven characters
    // of WIDE1-1 and three NULs. The padding is built by length because a literal converted to
    // std::string would end at its first NUL. The lower-case ID also comes out in capitals, its
    // first word as the destination.
    std::string block(1, '\x02');
    block += std::string("WIDE1-1") + std::string(3, '\0') + "WIDE2-2" + std::string(3, '\0');
    EXPECT_EQ(beacons()[0], "V 2 N0CALL-10>BEACON " + block + "Hi");
    EXPECT_EQ(beacons()[1], "V 1 N0CALL-10>BEACON " + block + "Hi");
}

TEST_F(BeaconOnSimulator, VerboseBeaconCarriesTheListenerTable)
{
    node.Start("CALLSIGN=N0CALL-10\n[BEACON]\nEVERY=60000\nTEXT=Hi\nVERBOSE=YES\n"
               "[LISTENER]\nRELAY=1,2,RELAY,APRS\nWORM=1,1,WORM-1,TCP:8022,ROUTER\n");
    // One beacon is enough, since ports go highest first and only the one on port 2 is compared.
    // Listener order follows the configuration, and TCP:8022 shows as TCP/IP without its number.
    ASSERT_TRUE(waitForBeacons(1)) << node.node->Stderr();
    EXPECT_EQ(beacons()[0], "M 2 N0CALL-10>ID Hi\rRELAY Ports(1<->2) APRS \rWORM-1 Ports(1<->1) TCP/IP ROUTER\r");
}

TEST_F(BeaconOnSimulator, NoIntervalOrNoTextMeansNoBeacon)
{
    // The text is set, so the zero interval alone keeps the beacon off. The port event is waited
    // for because a first cycle would follow it at once; silence before that would prove nothing.
    node.Start("CALLSIGN=N0CALL-10\nTRACE=2\n[BEACON]\nEVERY=0\nTEXT=Hi\n");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Event <OnPort> AGWPE(N0CALL-10)"); }, 10s));
    RunUntil(
        context, [] { return false; }, 300ms);
    EXPECT_TRUE(beacons().empty());
    for (const std::string& line : node.Log())
        EXPECT_EQ(line.find("{L2Beacon}"), std::string::npos) << line;
}

TEST_F(BeaconOnSimulator, AnIntervalBelowAMinuteIsRefusedAndNoBeaconGoes)
{
    node.Start("CALLSIGN=N0CALL-10\nTRACE=2\n[BEACON]\nEVERY=1\nTEXT=Hi\n");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Event <OnPort> AGWPE(N0CALL-10)"); }, 10s));
    RunUntil(
        context, [] { return false; }, 300ms);
    EXPECT_TRUE(beacons().empty());
    const std::string line =
        "{KESTREL} ERROR Value 1 out of range for [BEACON] EVERY (0 or at least 60000), default used";
    // The refusal is logged exactly once, and the same text goes to stderr behind "Configuration:
    // ". The default it falls back to sends no beacon.
    EXPECT_EQ(node.CountLogged(line), 1);
    EXPECT_THAT(node.node->Stderr(), ::testing::HasSubstr("Configuration: " + line + "\n"));
}

TEST_F(BeaconOnSimulator, StoppedWhenTheEngineGoesAndStartedByTheNextPortList)
{
    node.Start("CALLSIGN=N0CALL-10\nRECONNECT=YES\n[BEACON]\nEVERY=60000\nTEXT=Hi\n");
    ASSERT_TRUE(waitForBeacons(2)) << node.node->Stderr();
    // Read before the reset destroys the simulator; the replacement must listen on the same port
    // for the node's reconnect to find it.
    const unsigned short port = node.sim->Port();
    node.sim.reset();  // the engine ends: its connection closes, later attempts are refused
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{L2Beacon} L2 BroadCast Object stopped"); }, 10s));
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Link with AGWPE is broken"); }, 10s))
        << node.node->Stderr();
    node.StartSimulator(port);
    // An immediate cycle on the new connection, long before the interval.
    ASSERT_TRUE(waitForBeacons(2, 15s)) << node.node->Stderr();
    // The log covers both connections: one start for the first port list and one for the second.
    EXPECT_EQ(node.CountLogged("{L2Beacon} L2 BroadCast Object started"), 2);
}

}  // namespace
}  // namespace kestrel::test
