#include "digi/Repeater.h"

#include <functional>
#include <string_view>

#include "digi/PolicyFixture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;

// The raw frames the link sent, byte for byte.
std::vector<std::string> SentBytes(PolicyFixture& node)
{
    std::vector<std::string> frames;
    for (const AgwWire& message : node.Sent())
        if (message.kind == 'K')
            frames.push_back(message.data);
    return frames;
}

TEST(Repeater, SendsOnTheOutPortThroughTheLink)
{
    PolicyFixture node;
    PlainListeners(node.tables);
    node.Hear(1, RawFrame("N0CALL-7>APRS,DIGI1:hi"));
    EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{2, "N0CALL-7>APRS,DIGI1*:hi"}));
    EXPECT_TRUE(node.WasLogged("{L2DIGI} <Send> Frame Port(2) From(N0CALL-7) To(APRS) Digi(DIGI1) L2(N0DIG)"));
}

// A rewrite the path editor refuses leaves the frame as it was heard: only the hop's mark is new.
// The frame carries bits a re-encoded address would lose: it is a response, and its source has
// the reserved bits clear.
TEST(Repeater, ARefusedRewriteSendsTheFrameAsHeardWithOnlyTheHopMarked)
{
    struct Case {
        const char* name;
        std::function<void(NodeTables&)> setup;
        const char* heard;
        int hop;
    };
    const auto longNodeCall = [](NodeTables& tables) { tables.NodeCall = "N0DIGIT"; };
    const Case cases[] = {
        {"AlreadyThroughThisNode", AprsRulesOn, "N0CALL>APRS,N0DIG-1*,WIDE2-2:hi", 1},
        {"NodeCallTooLongForAnAddress", With(AprsRulesOn, longNodeCall), "N0CALL>APRS,WIDE2-2:hi", 0},
        {"LastHopAlreadyThroughThisNode", With(AprsRulesOn, CallOnLastHop), "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi", 1},
        {"LastHopNodeCallTooLong", With(AprsRulesOn, CallOnLastHop, longNodeCall), "N0CALL>APRS,WIDE2-1:hi", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyFixture node;
        c.setup(node.tables);
        std::string heard = RawFrame(c.heard, 0x13);
        const auto ssid = [](std::string& frame, int address) -> char& {
            return frame[ax25::FrameView::AddressAt(address) + ax25::AddressSize - 1];
        };
        ssid(heard, 0) = static_cast<char>(ssid(heard, 0) & 0x7F);
        ssid(heard, 1) = static_cast<char>((ssid(heard, 1) & 0x1F) | 0x80);
        std::string expected = heard;
        ssid(expected, 2 + c.hop) = static_cast<char>(ssid(expected, 2 + c.hop) | ax25::RepeatedBit);
        node.Hear(1, heard);
        EXPECT_EQ(node.lastResult, DigiResult::Repeated);
        EXPECT_THAT(SentBytes(node), ElementsAre(expected));
    }
}

// The frame with its new path is the one the circuits are offered, the cache keeps and the link sends.
TEST(Repeater, TheRewrittenFrameGoesEveryWayTheFrameGoes)
{
    PolicyFixture node;
    AprsRulesOn(node.tables);
    node.tables.Smart = true;
    node.tables.Brutus = true;
    std::vector<std::string> offered;
    node.offers.circuits = [&](int, int, const ax25::FrameView& frame) {
        offered.push_back(FrameText(frame.Bytes()));
        EXPECT_EQ(frame.Digipeaters(), 2);
        EXPECT_EQ(frame.Info(), "hi");
        EXPECT_EQ(frame.Pid(), 0xF0);
        return false;
    };
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2-2:hi"));
    const std::string rewritten = "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi";
    EXPECT_THAT(offered, ElementsAre(rewritten));
    ASSERT_EQ(node.cache.Entries().size(), 1u);
    EXPECT_EQ(FrameText(node.cache.Entries().front().frame), rewritten);
    EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{2, rewritten}));
}

}  // namespace
}  // namespace kestrel::test
