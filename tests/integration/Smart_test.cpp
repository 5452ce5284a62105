// Mode SMART on the real node: two stations on two ports of the AGWPE simulator, a connection
// through the node acknowledged hop by hop, followed in the console's L listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "integration/NodeFixture.h"
#include "support/FrameText.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string Node = "N0CALL-10";

// A frame as the station sends it: the frame of RawFrame without its leading byte. Responses have
// the command/response bits the other way round.
std::string StationFrame(const std::string& text, std::uint8_t control, bool response = false, int pid = 0xF0)
{
    std::string frame = RawFrame(text, control, pid).substr(1);
    if (response) {
        frame[6] = static_cast<char>(frame[6] & 0x7F);
        frame[13] = static_cast<char>(frame[13] | 0x80);
    }
    return frame;
}

class SmartOnSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        node.Start("CALLSIGN=" + Node + "\nMODE=SMART\nTRACE=3\n[CLI]\nACTIVE=YES\n[LISTENER]\nRELAY=1,2,RELAY\n" +
                   extraIni);
        ASSERT_TRUE(RunUntil(
            context,
            [&] { return node.Logged("{KESTREL} Event <OnPort> AGWPE(" + Node + ")") && node.sim->Registered(Node); },
            10s))
            << node.node->Stderr();
        ASSERT_TRUE(node.sim->ConnectStation(1, "OP", Node));
        ASSERT_TRUE(RunUntil(
            context, [&] { return !replies().empty(); }, 5s));
        seenReplies_ = replies().size();
    }
    // The frames the node sent since the last call, as "port:SRC>DST,PATH ctl=XX info".
    std::vector<std::string> sent()
    {
        RunUntil(
            context, [] { return false; }, 150ms);
        std::vector<std::string> frames;
        const auto& all = node.sim->Sent();
        for (std::size_t at = seenSent_; at < all.size(); ++at) {
            const sim::SimMessage& message = all[at];
            if (message.kind != 'K' || message.data.size() < 2)
                continue;
            const std::string frame = message.data.substr(1);
            const auto parsed = sim::ParseFrame(frame);
            char control[8];
            std::snprintf(control, sizeof control, "%02X", parsed ? parsed->control : 0);
            std::string path = parsed->source + ">" + parsed->destination;
            for (const auto& digi : parsed->digipeaters)
                path += "," + digi.call + (digi.repeated ? "*" : "");
            frames.push_back(std::to_string(message.port) + ":" + path + " ctl=" + control +
                             (parsed->info.empty() ? "" : " " + parsed->info));
        }
        seenSent_ = all.size();
        return frames;
    }
    std::vector<std::string> replies() const
    {
        std::vector<std::string> texts;
        for (const sim::SimMessage& message : node.sim->Sent())
            if (message.kind == 'D' && message.to == "OP")
                texts.push_back(message.data);
        return texts;
    }
    // The console's L listing.
    std::string circuits()
    {
        EXPECT_TRUE(node.sim->StationSend(1, "OP", Node, "L\r"));
        EXPECT_TRUE(RunUntil(
            context, [&] { return replies().size() > seenReplies_; }, 5s));
        RunUntil(
            context, [] { return false; }, 100ms);
        std::string text;
        const auto all = replies();
        for (std::size_t at = seenReplies_; at < all.size(); ++at)
            text += all[at];
        seenReplies_ = all.size();
        return text;
    }
    std::string command(const std::string& line)
    {
        EXPECT_TRUE(node.sim->StationSend(1, "OP", Node, line + "\r"));
        EXPECT_TRUE(RunUntil(
            context, [&] { return replies().size() > seenReplies_; }, 5s));
        const std::string reply = replies().back();
        seenReplies_ = replies().size();
        return reply;
    }
    void hear(int port, const std::string& frame) { ASSERT_TRUE(node.sim->InjectFrame(port, frame)); }

    std::string extraIni;  // lines after the listeners, set before SetUp
    asio::io_context context;
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::size_t seenSent_ = 0;
    std::size_t seenReplies_ = 0;
};

TEST_F(SmartOnSimulator, ConnectionThroughTheNodeIsAcknowledgedHopByHop)
{
    hear(1, StationFrame("STA>STB,RELAY:", 0x3F, false, -1));  // SABM with P
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=3F"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(1) From[S0 R0-FALSE) To[S0 R0-FALSE) \r");

    hear(2, StationFrame("STB>STA,RELAY:", 0x73, true, -1));  // UA with F
    EXPECT_THAT(sent(), ElementsAre("1:STB>STA,RELAY* ctl=73"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S0 R0-FALSE) To[S0 R0-FALSE) \r");

    // STA's I-frame N(S)=0 N(R)=0: the node hands it on unchanged and acknowledges it itself.
    hear(1, StationFrame("STA>STB,RELAY:hello", 0x00));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=00 hello", "1:STB>STA,RELAY* ctl=21"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S0 R1-FALSE) To[S0 R0-FALSE) \r");

    // STB answers with its own I-frame N(S)=0 N(R)=1, which acknowledges hello on its hop.
    hear(2, StationFrame("STB>STA,RELAY:world", 0x20));
    EXPECT_THAT(sent(), ElementsAre("1:STB>STA,RELAY* ctl=20 world", "2:STA>STB,RELAY* ctl=21"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S0 R1-FALSE) To[S1 R1-FALSE) \r");

    // STA acknowledges world with RR N(R)=1.
    hear(1, StationFrame("STA>STB,RELAY:", 0x21, true, -1));
    EXPECT_THAT(sent(), ElementsAre("1:STB>STA,RELAY* ctl=21"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S1 R1-FALSE) To[S1 R1-FALSE) \r");

    // DISC ends the circuit and is repeated.
    hear(1, StationFrame("STA>STB,RELAY:", 0x53, false, -1));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=53"));
    EXPECT_EQ(circuits(), "");
}

TEST_F(SmartOnSimulator, RejectAndBusyFromTheCalledStation)
{
    hear(1, StationFrame("STA>STB,RELAY:", 0x3F, false, -1));
    hear(2, StationFrame("STB>STA,RELAY:", 0x73, true, -1));
    sent();
    hear(1, StationFrame("STA>STB,RELAY:one", 0x00));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=00 one", "1:STB>STA,RELAY* ctl=21"));
    // Every hand-over sends again from the first frame not acknowledged.
    hear(1, StationFrame("STA>STB,RELAY:two", 0x02));
    EXPECT_THAT(sent(),
                ElementsAre("2:STA>STB,RELAY* ctl=00 one", "2:STA>STB,RELAY* ctl=02 two", "1:STB>STA,RELAY* ctl=41"));
    // REJ N(R)=0: both again.
    hear(2, StationFrame("STB>STA,RELAY:", 0x09, true, -1));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=00 one", "2:STA>STB,RELAY* ctl=02 two"));
    // RNR N(R)=2: both taken, STB busy: nothing more goes to it but an RR.
    hear(2, StationFrame("STB>STA,RELAY:", 0x45, true, -1));
    EXPECT_THAT(sent(), IsEmpty());
    hear(1, StationFrame("STA>STB,RELAY:three", 0x04));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=01", "1:STB>STA,RELAY* ctl=61"));
    // RR N(R)=2 from STB: not busy any more, three goes out.
    hear(2, StationFrame("STB>STA,RELAY:", 0x41, true, -1));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=04 three"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S0 R3-FALSE) To[S2 R0-FALSE) \r");
}

class SmartAx25OnSimulator : public SmartOnSimulator {
protected:
    SmartAx25OnSimulator() { extraIni = "[SMART]\nHANDOVER=AX25\n"; }
};

TEST_F(SmartAx25OnSimulator, EachFrameGoesOnceAndAnRRIsAnsweredOnlyWhenItPolls)
{
    hear(1, StationFrame("STA>STB,RELAY:", 0x3F, false, -1));
    hear(2, StationFrame("STB>STA,RELAY:", 0x73, true, -1));
    sent();
    hear(1, StationFrame("STA>STB,RELAY:one", 0x00));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=00 one", "1:STB>STA,RELAY* ctl=21"));
    // The next frame goes alone.
    hear(1, StationFrame("STA>STB,RELAY:two", 0x02));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=02 two", "1:STB>STA,RELAY* ctl=41"));
    // RR N(R)=1 from STB only acknowledges.
    hear(2, StationFrame("STB>STA,RELAY:", 0x21, true, -1));
    EXPECT_THAT(sent(), IsEmpty());
    // REJ N(R)=1: two again, from its N(R).
    hear(2, StationFrame("STB>STA,RELAY:", 0x29, true, -1));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=02 two"));
    // RR N(R)=2 as a poll: answered with F=1.
    hear(2, StationFrame("STB>STA,RELAY:", 0x51, false, -1));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=11"));
    EXPECT_EQ(circuits(), "Pid(1) (1:STA)->(2:STB) St(4) From[S0 R2-FALSE) To[S2 R0-FALSE) \r");
}

TEST_F(SmartOnSimulator, ResetFromTheConsoleEndsACircuit)
{
    hear(1, StationFrame("STA>STB,RELAY:", 0x3F, false, -1));
    hear(2, StationFrame("STB>STA,RELAY:", 0x73, true, -1));
    sent();
    EXPECT_THAT(circuits(), ::testing::StartsWith("Pid(1) (1:STA)->(2:STB) St(4)"));
    EXPECT_EQ(command("RESET 1"), "*** Connection #1 terminated\r");
    EXPECT_EQ(circuits(), "");
    // The connection's frames are now repeated as they come.
    hear(1, StationFrame("STA>STB,RELAY:again", 0x02));
    EXPECT_THAT(sent(), ElementsAre("2:STA>STB,RELAY* ctl=02 again"));
}

TEST_F(SmartOnSimulator, UIFramesAndTheHundredAndFirstCircuitPassPlainly)
{
    hear(1, StationFrame("STA>APRS,RELAY:beacon", 0x03));
    EXPECT_THAT(sent(), ElementsAre("2:STA>APRS,RELAY* ctl=03 beacon"));
    for (int circuit = 1; circuit <= 101; ++circuit)
        hear(1, StationFrame("S" + std::to_string(circuit) + ">STB,RELAY:", 0x3F, false, -1));
    // Every SABM is repeated; on a busy machine the last ones may take a moment.
    const std::size_t before = seenSent_;
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            std::size_t count = 0;
            for (std::size_t at = before; at < node.sim->Sent().size(); ++at)
                count += node.sim->Sent()[at].kind == 'K';
            return count >= 101;
        },
        10s));
    EXPECT_EQ(sent().size(), 101u);
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{L2D} <SABM> Can not create Virtual TNCs <PassThru>"); }, 5s));
    // The 101st calling station's frames go through as they are.
    hear(2, StationFrame("STB>S101,RELAY:", 0x73, true, -1));
    hear(1, StationFrame("S101>STB,RELAY:data", 0x00));
    EXPECT_THAT(sent(), ElementsAre("1:STB>S101,RELAY* ctl=73", "2:S101>STB,RELAY* ctl=00 data"));
}

}  // namespace
}  // namespace kestrel::test
