// Sends against the engine's port list: once the list is in, a frame or an unproto for a port the
// engine does not have is not sent but told and counted; before it, everything goes as asked.
// And whoever shows the traffic hears of each message the engine builds a frame from.
#include "agw/EngineLink.h"

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using test::AgwMessage;
using test::LinkFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The length is passed because the frame starts with a zero byte: built from the literal alone,
// the string would be empty. The \x61 is an escape because a plain letter a would be read as one
// more hex digit of the \x98 before it.
const std::string rawFrame("\0\x82\xA0\xA4\xA6@@\xE0\x9C`\x86\x82\x98\x98\x61\x03\xF0hi", 19);
// The explicit lengths, 15 here and 27 below, keep the zero byte that ends the list.
const std::string onePort = std::string("1;Port1 radio;\0", 15);
const std::string twoPorts = std::string("2;Port1 radio;Port2 radio;\0", 27);

// What the link told of one send: the kind, the port, or none.
struct Told {
    char kind = 0;
    int port = 0;
    // ElementsAre compares the recorded sends with this.
    bool operator==(const Told&) const = default;
};

// Makes a failed comparison readable: a raw frame on port 2 prints as K@2.
void PrintTo(const Told& told, std::ostream* out)
{
    *out << told.kind << '@' << told.port;
}

class EngineLinkPorts : public LinkFixture {
protected:
    EngineLinkPorts()
    {
        // The hook for raw frames passes no kind, so K is filled in here; that way raw frames and
        // built messages can share one list.
        hooks.sent = [this](int port, std::string_view) { sent.push_back({'K', port}); };
        hooks.messageSent = [this](int port, char kind, const std::string&, const std::string&, std::string_view) {
            sent.push_back({kind, port});
        };
        hooks.noSuchPort = [this](int port, char kind, const std::string&, const std::string&, std::string_view) {
            refused.push_back({kind, port});
        };
    }

    std::vector<Told> sent;
    std::vector<Told> refused;
};

struct PortCase {
    const char* name;
    // The port list the engine gave, if any.
    std::string list;
    // K goes through SendFrame and M through SendUnproto; other kinds take the SendUnprotoVia
    // branch.
    char kind;
    int port;
    bool goes;
};

void PrintTo(const PortCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineLinkPortCases : public EngineLinkPorts, public ::testing::WithParamInterface<PortCase> {};

TEST_P(EngineLinkPortCases, SendsOnlyToPortsTheEngineHas)
{
    const PortCase& c = GetParam();
    Connect();
    if (!c.list.empty())
        Engine(AgwMessage('G', 0, c.list));
    // Drops what was written up to here, so that Sent() below shows just the send under test.
    socket->TakeWritten();
    switch (c.kind) {
    case 'K':
        link->SendFrame(c.port, rawFrame);
        break;
    case 'M':
        link->SendUnproto(c.port, 0xF0, "N0NODE", "BEACON", "hello");
        break;
    default:
        link->SendUnprotoVia(c.port, 0xF0, "N0NODE", "BEACON", "\x01WIDE1-1\0\0\0hello");
        break;
    }
    const std::vector<test::AgwWire> written = Sent();
    if (c.goes) {
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].kind, c.kind);
        // The node counts ports from 1 and the header from 0, so port 2 travels as byte 1.
        EXPECT_EQ(written[0].portByte, c.port - 1);
        EXPECT_THAT(sent, ElementsAre(Told{c.kind, c.port}));
        EXPECT_THAT(refused, IsEmpty());
        EXPECT_EQ(link->NotSentNoSuchPort(), 0);
    } else {
        // A refusal has to show in three places: nothing written, nothing told as sent, and the
        // refusal told and counted once.
        EXPECT_THAT(written, IsEmpty());
        EXPECT_THAT(sent, IsEmpty());
        EXPECT_THAT(refused, ElementsAre(Told{c.kind, c.port}));
        EXPECT_EQ(link->NotSentNoSuchPort(), 1);
    }
}

// The port must lie between 1 and the number listed. With one port listed, 2 and 3 are refused;
// with two listed, 2 goes but 0 does not. The rows with an empty list send to port 2 before the
// link knows of any port, and there it goes.
INSTANTIATE_TEST_SUITE_P(Cases, EngineLinkPortCases,
                         ::testing::Values(PortCase{"FrameBeforeTheListGoes", "", 'K', 2, true},
                                           PortCase{"UnprotoBeforeTheListGoes", "", 'M', 2, true},
                                           PortCase{"FrameOnAPortListedGoes", onePort, 'K', 1, true},
                                           PortCase{"FrameBeyondTheListIsRefused", onePort, 'K', 2, false},
                                           PortCase{"UnprotoBeyondTheListIsRefused", onePort, 'M', 2, false},
                                           PortCase{"UnprotoViaBeyondTheListIsRefused", onePort, 'V', 3, false},
                                           PortCase{"FrameOnThePortOnceListedGoes", twoPorts, 'K', 2, true},
                                           PortCase{"PortZeroIsRefusedOnceListed", twoPorts, 'K', 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A later list replaces the earlier one: the same frame to port 2 is refused under the first list
// and goes under the second, so each hook list ends with exactly one entry.
TEST_F(EngineLinkPorts, APortTheEngineListsLaterIsSentTo)
{
    Connect();
    Engine(AgwMessage('G', 0, onePort));
    link->SendFrame(2, rawFrame);
    Engine(AgwMessage('G', 0, twoPorts));
    socket->TakeWritten();
    link->SendFrame(2, rawFrame);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_THAT(refused, ElementsAre(Told{'K', 2}));
    EXPECT_THAT(sent, ElementsAre(Told{'K', 2}));
}

// Port 2 would be refused if the one-port list outlived the old connection. As no new list arrives
// after the second Connect, the frame goes unchecked.
TEST_F(EngineLinkPorts, ANewConnectionForgetsTheListUntilItComesAgain)
{
    Connect();
    Engine(AgwMessage('G', 0, onePort));
    link->Close();
    link->Reset();
    Connect();
    link->SendFrame(2, rawFrame);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_THAT(refused, IsEmpty());
}

// Refusals are collected and reported when the second is over: five frames give no line at first,
// then one line with the count 5 and the number of ports the engine has.
TEST_F(EngineLinkPorts, AFloodOfRefusalsIsLoggedOnceASecondWithItsCount)
{
    Connect();
    Engine(AgwMessage('G', 0, onePort));
    Logger::Truncate(capture.FileName());
    for (int i = 0; i < 5; ++i)
        link->SendFrame(2, rawFrame);
    EXPECT_THAT(LoggedStarting("{L2} WARNING"), IsEmpty());
    loop.AdvanceMs(1000);
    EXPECT_THAT(LoggedStarting("{L2} WARNING"),
                ElementsAre("{L2} WARNING 5 frames not sent in the last second: the engine has no such port (it "
                            "reports 1)"));
    // Writing the line does not reset this total.
    EXPECT_EQ(link->NotSentNoSuchPort(), 5);
}

TEST_F(EngineLinkPorts, MessagesTheEngineBuildsAreToldWithTheirCallsAndData)
{
    std::vector<std::string> told;
    // Replaces the fixture's own messageSent recorder, since this test also needs the calls and
    // the data.
    hooks.messageSent = [&](int port, char kind, const std::string& from, const std::string& to,
                            std::string_view data) {
        told.push_back(std::to_string(port) + kind + " " + from + ">" + to + " " + std::string(data));
    };
    Connect("N0NODE");
    // SendData goes out only for a link the engine has reported, so the station has to connect
    // first.
    StationConnects("N0CALL");
    link->SendUnproto(1, 0xF0, "N0NODE", "BEACON", "hello");
    link->SendData(1, 0xF0, "N0CALL", "reply");
    // Asking the engine and ending a link send no frame of the node's to show.
    link->AskOutstanding(1, "N0CALL");
    link->Disconnect(1, "N0CALL");
    // SendData is given no sender; the N0NODE in the second entry is the call the link was
    // connected with.
    EXPECT_THAT(told, ElementsAre("1M N0NODE>BEACON hello", "1D N0NODE>N0CALL reply"));
}

}  // namespace
}  // namespace kestrel
