// The host wires the digipeater, the policy and the activity light as the configuration says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Sent {
    int port;
    std::string text;
    bool operator==(const Sent&) const = default;
};

// Must stay in the namespace of Sent, where GoogleTest looks it up to print a frame in a failed
// match.
void PrintTo(const Sent& sent, std::ostream* out)
{
    *out << "port " << sent.port << ": " << sent.text;
}

// A host started from an INI text, connected to the engine the test plays.
class WiredNode {
public:
    // The sections text follows the [KESTREL] keys directly. A test that needs more of those keys
    // opens a second [KESTREL] section, and its MODE takes effect just as if it stood in the
    // first.
    explicit WiredNode(const std::string& sections)
        : ini_("[KESTREL]\nCALLSIGN=N0DIG-1\nTRACE=5\n" + sections), host(&ini_)
    {
        // The node starts before the link is accepted, and the messages written on connecting are
        // dropped, so that SentFrames begins with the test's own traffic.
        host.form->Start();
        host.socket->Accept();
        host.socket->TakeWritten();
    }

    // Turns the 1-based port into the 0-based byte of the wire. The log is left alone, so start-up
    // lines stay readable after a frame.
    void Hear(int port, const std::string& frame) { host.socket->Feed(AgwMessage('K', port - 1, frame)); }

    // Empties the socket's output with each call and keeps only raw frames, kind K.
    std::vector<Sent> SentFrames()
    {
        std::vector<Sent> frames;
        for (const AgwWire& message : AgwMessages(host.socket->TakeWritten()))
            if (message.kind == 'K')
                frames.push_back({message.portByte + 1, FrameText(message.data)});
        return frames;
    }

    kestrel::Node& Form() { return *host.form; }

private:
    // Declared before host, which holds a pointer to it; swapping the two would hand the host a
    // string not yet built.
    std::string ini_;

public:
    HostFixture host;
};

const std::string listeners = "[LISTENER]\nPLAIN=1,2,DIGI1\n";

TEST(DigiWiring, TheDigipeaterIsCreatedRightAfterTheLinkAndSwitchedOn)
{
    WiredNode node(listeners);
    const auto lines = node.host.Messages();
    const auto created = std::find(lines.begin(), lines.end(), "{KESTREL} AX.25 L2 Digipeater Object Created");
    // Stops here if the line is missing, since the iterator steps below need a real position.
    ASSERT_NE(created, lines.end());
    EXPECT_EQ(*std::prev(created), "{KESTREL} Communication with AGWPE Initiated");
    // The digipeater's own line, in the node's log file.
    EXPECT_EQ(*std::next(created), "{L2Digi} L2 Digi activated as N0DIG-1");
    BrutusCache* brutus = node.Form().Brutus();
    ASSERT_NE(brutus, nullptr);
    // The cache object exists in every mode tested here, but its timer only when the configuration
    // says BRUTUS.
    EXPECT_EQ(brutus->TickTimer(), nullptr) << "no re-sends outside mode BRUTUS";
}

TEST(DigiWiring, TheConfigurationBuildsThePolicysTables)
{
    WiredNode node(
        "[KESTREL]\n[APRS]\nALIAS=RELAY\nUIFLOOD=wide\nWIDEN-N=YES\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n"
        "[LISTENER]\nR=1,2,RELAY,APRS\n");
    const NodeTables& tables = node.Form().Tables();
    EXPECT_EQ(tables.NodeCall, "N0DIG-1");
    EXPECT_EQ(tables.Listeners[0].call, "RELAY");
    EXPECT_EQ(tables.AliasList[0], "RELAY");
    EXPECT_EQ(tables.AliasSubst[0].replacement, "WIDE1-1");
    // Written as wide in the configuration and stored in capitals, so the case used there does not
    // matter.
    EXPECT_EQ(tables.Aprs.uiFlood, "WIDE");
    // The configuration does not set this word, so TRACE is the default.
    EXPECT_EQ(tables.Aprs.uiTrace, "TRACE");
    EXPECT_TRUE(tables.Aprs.widenN);
    EXPECT_TRUE(tables.Aprs.subAlias);
    EXPECT_FALSE(tables.Aprs.tracenN);
    node.Hear(1, RawFrame("N0CALL>APRS,RELAY:hi"));
    // RELAY is replaced by WIDE1-1, whose only hop is then counted down to zero. With no hop to
    // hand on, the path keeps the alias as it was heard and marks it used.
    EXPECT_THAT(node.SentFrames(), ElementsAre(Sent{2, "N0CALL>APRS,RELAY*:hi"}));
}

// The frame without a listener comes first, while the idle icon can still show that nothing lit
// it.
TEST(DigiWiring, TheActivityLightShowsOnlyForFramesSent)
{
    WiredNode node(listeners);
    node.Hear(1, RawFrame("N0CALL>APRS,OTHER:hi"));
    EXPECT_EQ(node.Form().Tray().Current().hIcon, "KESTREL");
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    EXPECT_EQ(node.Form().Tray().Current().hIcon, "KESTRELTRX");
}

// KEEP=2 means two re-sends after the first transmission, one for each 10000 ms, and none on the
// third tick.
TEST(DigiWiring, ModeBrutusSendsEachFrameKeepMoreTimes)
{
    WiredNode node("[KESTREL]\nMODE=BRUTUS\n[BRUTUS]\nKEEP=2\nTIMEOUT=10000\n" + listeners);
    ASSERT_NE(node.Form().Brutus()->TickTimer(), nullptr);
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    const Sent repeated{2, "N0CALL>APRS,DIGI1*:hi"};
    EXPECT_THAT(node.SentFrames(), ElementsAre(repeated));
    std::vector<std::size_t> perTick;
    for (int i = 0; i < 3; ++i) {
        node.host.loop.AdvanceMs(10000);
        const auto sent = node.SentFrames();
        perTick.push_back(sent.size());
        for (const Sent& frame : sent)
            EXPECT_EQ(frame, repeated);
    }
    EXPECT_THAT(perTick, ElementsAre(1u, 1u, 0u));
}

TEST(DigiWiring, ModeBrutusChosenAtRunTimeStillSendsAgain)
{
    WiredNode node("[BRUTUS]\nKEEP=1\nTIMEOUT=10000\n" + listeners);
    ASSERT_EQ(node.Form().Brutus()->TickTimer(), nullptr);
    // Tables() gives access to the live settings, so the change holds for the next frame heard,
    // without a restart.
    node.Form().Tables().Brutus = true;  // console MODE BRUTUS
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    EXPECT_EQ(node.SentFrames().size(), 1u);
    node.host.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), ElementsAre(Sent{2, "N0CALL>APRS,DIGI1*:hi"}));
    node.host.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), IsEmpty());
}

// Whatever road the mode gives a frame (the plain repeat, the BRUTUS re-sends, the SMART circuits),
// one with a call that is not AX.25 never reaches the air; the same frame with sound calls does.
TEST(DigiWiring, AFrameWithACallThatIsNotAX25IsSentOnNoRoad)
{
    // DIGI1 lost its end mark: the information bytes read as two more addresses, the last ending the field.
    std::string garbage = RawFrame("N0CALL>APRS,DIGI1", 0x03, -1);
    // One byte stands before the addresses and each address takes seven, so index 21 is the last
    // byte of the third, DIGI1. Its low bit marks the end of the address field; with the bit
    // cleared, a reader goes on into the bytes appended below.
    garbage[21] = static_cast<char>(garbage[21] & ~0x01);
    for (int byte = 0x40; byte < 0x68; ++byte)
        garbage += static_cast<char>(byte);
    // The others have a lower-case source, a lower-case destination and a space inside the
    // destination. 0x3F is a connect request with the poll bit, sent without a protocol byte, so
    // that connected traffic is tried as well as UI frames.
    const std::string invalid[] = {garbage, RawFrame("n0call>APRS,DIGI1:hi"), RawFrame("N0CALL>aprs,DIGI1", 0x3F, -1),
                                   RawFrame("N0CALL>AP RS,DIGI1", 0x3F, -1)};
    for (const char* mode :
         {"", "[KESTREL]\nMODE=BRUTUS\n[BRUTUS]\nKEEP=2\nTIMEOUT=10000\n", "[KESTREL]\nMODE=SMART\n"}) {
        SCOPED_TRACE(mode);
        WiredNode node(mode + listeners);
        for (const std::string& frame : invalid)
            node.Hear(1, frame);
        // Six times the TIMEOUT of 10000 ms, more than the two re-sends of KEEP=2 need, so a bad
        // frame kept in the cache would show up here.
        node.host.loop.AdvanceMs(60000);
        EXPECT_THAT(node.SentFrames(), IsEmpty());
        // Proves that the silence came from the bad calls and not from a node that sends nothing
        // at all. The clock is not moved again, so BRUTUS too shows just the first transmission.
        node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
        EXPECT_THAT(node.SentFrames(), ElementsAre(Sent{2, "N0CALL>APRS,DIGI1*:hi"}));
    }
}

}  // namespace
}  // namespace kestrel::test
