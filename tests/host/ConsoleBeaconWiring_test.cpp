// The host wires the console and the beacon to the engine link and to its supervision.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Runs a started host whose engine link is a socket driven by the test. start() has to come first,
// because the other helpers use the host it makes.
class WiringTest : public ::testing::Test {
protected:
    // May be called again within a test. The new host is built before the old one is destroyed,
    // and from then on the helpers look at the new one.
    void start(const std::string& ini)
    {
        host = std::make_unique<HostFixture>(&ini);
        host->form->Start();
        // Completes the connection to the engine, so the tests begin with the link up.
        host->socket->Accept();
    }
    // Feeds the engine's answer to the port query: for 2 ports the text is "2;Port1;Port2;" with a
    // closing zero byte.
    void portList(int ports)
    {
        std::string text = std::to_string(ports) + ";";
        for (int port = 1; port <= ports; ++port)
            text += "Port" + std::to_string(port) + ";";
        host->socket->Feed(AgwMessage('G', 0, text + '\0'));
    }
    // The engine ports (0-based) of the beacon messages written since the last call.
    std::vector<int> beaconPorts()
    {
        // TakeWritten() hands over the bytes and empties the buffer, so a call whose result is
        // ignored serves to clear it.
        std::vector<int> ports;
        for (const AgwWire& message : AgwMessages(host->socket->TakeWritten()))
            if (message.kind == 'M' || message.kind == 'V')
                ports.push_back(message.portByte);
        return ports;
    }
    // Counts whole lines that are equal, over the log so far, so the expected numbers grow within
    // a test.
    int logged(const std::string& line) const
    {
        const auto log = host->Messages();
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    std::unique_ptr<HostFixture> host;
};

const std::string beaconIni = "[KESTREL]\nCALLSIGN=N0CALL-10\nRECONNECT=YES\n[BEACON]\nEVERY=60000\nTEXT=Hi\n";

// The beacon waits for the port list, as the number of ports comes from it. It then sends on the
// last port first: 2, 1, 0 for three ports.
TEST_F(WiringTest, PortListStartsTheBeaconOnceAndItKeepsItsPeriod)
{
    start(beaconIni);
    ASSERT_NE(host->form->UiBeacon(), nullptr);
    EXPECT_THAT(beaconPorts(), ElementsAre());
    portList(3);
    EXPECT_THAT(beaconPorts(), ElementsAre(2, 1, 0));
    host->loop.AdvanceMs(30000);
    portList(3);  // a refresh: nothing new starts
    EXPECT_THAT(beaconPorts(), ElementsAre());
    // The two steps of 30000 add up to one period since the first beacon. Had the refresh
    // restarted the timer, nothing would be sent yet.
    host->loop.AdvanceMs(30000);
    EXPECT_THAT(beaconPorts(), ElementsAre(2, 1, 0));
    EXPECT_EQ(logged("{L2Beacon} L2 BroadCast Object started"), 1);
}

TEST_F(WiringTest, EngineLostStopsTheBeaconAndTheNextPortListStartsItAtOnce)
{
    start(beaconIni);
    portList(2);
    // Clears the beacons of the first start so that they do not count in the checks below.
    beaconPorts();
    host->socket->PeerClose();
    EXPECT_EQ(logged("{L2Beacon} L2 BroadCast Object stopped"), 1);
    host->loop.AdvanceMs(1000);
    host->socket->Refuse(111);  // the first attempt fails: an error while stopped stops nothing more
    EXPECT_EQ(logged("{L2Beacon} L2 BroadCast Object stopped"), 1);
    // Two full periods pass, enough to show a timer that was left running.
    host->loop.AdvanceMs(120000);
    EXPECT_THAT(beaconPorts(), ElementsAre()) << "no beacon while the engine is away";
    host->socket->Accept();
    portList(2);
    // The beacon goes out with the port list itself; no time is advanced after the link is back.
    EXPECT_THAT(beaconPorts(), ElementsAre(1, 0));
    EXPECT_EQ(logged("{L2Beacon} L2 BroadCast Object started"), 2);
}

TEST_F(WiringTest, NoIntervalOrNoTextMeansNoBeaconObject)
{
    // The first text has an interval of 0, the second no TEXT.
    for (const char* section : {"[BEACON]\nEVERY=0\nTEXT=Hi\n", "[BEACON]\nEVERY=60000\n"}) {
        start(std::string("[KESTREL]\nCALLSIGN=N0CALL-10\n") + section);
        EXPECT_EQ(host->form->UiBeacon(), nullptr) << section;
        // The port list and the loss of the link are where a beacon would be started and stopped,
        // so the two paths must cope with having none.
        portList(2);
        host->socket->PeerClose();
        EXPECT_THAT(beaconPorts(), ElementsAre()) << section;
        for (const std::string& line : host->Messages())
            EXPECT_EQ(line.find("{L2Beacon}"), std::string::npos) << line;
    }
}

// The refused -5 is replaced by the default of 0, which means no beacon.
TEST_F(WiringTest, NegativeBeaconIntervalIsRefused)
{
    start("[KESTREL]\nCALLSIGN=N0CALL-10\n[BEACON]\nEVERY=-5\nTEXT=Hi\n");
    EXPECT_EQ(host->form->UiBeacon(), nullptr);
}

TEST_F(WiringTest, BeaconTakesTheNodeCallAndTheIdLine)
{
    start("[KESTREL]\nCALLSIGN=n0call-10\n[BEACON]\nEVERY=60000\nTEXT=Hi there\nID=beacon wide1-1 wide2-1\n");
    Beacon* beacon = host->form->UiBeacon();
    ASSERT_NE(beacon, nullptr);
    EXPECT_EQ(beacon->FromCall, "N0CALL-10");
    EXPECT_EQ(beacon->ID, "BEACON");
    EXPECT_EQ(beacon->Via, "WIDE1-1 WIDE2-1");
    EXPECT_EQ(beacon->Text, "Hi there");
    EXPECT_EQ(beacon->Interval, 60000u);
}

TEST_F(WiringTest, ConsoleUsersGetTheWelcomeAndAreEndedWithTheEngine)
{
    start("[KESTREL]\nCALLSIGN=N0CALL-10\nTRACE=4\n[CLI]\nACTIVE=YES\n");
    ASSERT_NE(host->form->Processor(), nullptr);
    EXPECT_EQ(host->form->Processor()->Commands[12].name, "RESET");
    // Drops what the node wrote while starting, so that the next read holds its answer to the
    // caller alone.
    host->socket->TakeWritten();
    host->socket->Feed(
        AgwMessage('C', 0, std::string("*** CONNECTED To Station STAT-1\r") + '\0', "STAT-1", "N0CALL-10"));
    const auto sent = AgwMessages(host->socket->TakeWritten());
    ASSERT_EQ(AgwKinds(sent), "D");
    // The welcome text ends in a carriage return of its own, and sending it adds another.
    EXPECT_EQ(sent[0].data, "** WELCOME TO KESTREL 0.97A BETA(N0CALL-10)\r\r");
    ASSERT_NE(host->form->Users()[0].timer, nullptr);
    host->socket->PeerClose();
    // A port of 0 marks a free user entry. The timer must go with it, or it could fire for a user
    // who has left.
    EXPECT_EQ(host->form->Users()[0].port, 0);
    EXPECT_EQ(host->form->Users()[0].timer, nullptr);
    EXPECT_EQ(logged("{KESTREL} Link terminated"), 5);
}

TEST_F(WiringTest, SysopSettingIsShownInTheConfigurationBlock)
{
    start("[KESTREL]\nCALLSIGN=N0CALL-10\n[CLI]\nACTIVE=YES\nSYSOP=op-1, op-2\n");
    EXPECT_EQ(logged("{KESTREL} SYSOP       =OP-1, OP-2"), 1);
    // Without the key the line is left out altogether, not shown with an empty value.
    start("[KESTREL]\nCALLSIGN=N0CALL-10\n[CLI]\nACTIVE=YES\n");
    for (const std::string& line : host->Messages())
        EXPECT_EQ(line.find("SYSOP"), std::string::npos) << line;
}

}  // namespace
}  // namespace kestrel::test
