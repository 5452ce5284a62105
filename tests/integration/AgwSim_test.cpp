// The AGWPE simulator driven by plain client sockets on one io_context, as the node's tests use it.
#include "agwsim/AgwSim.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agwsim/FrameText.h"
#include "log/Logger.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"

namespace kestrel::sim {
namespace {

using test::AgwMessage;
using test::AgwWire;

// A client of the simulator: writes requests, collects the simulator's messages.
class Peer {
public:
    // The connect blocks although the simulator runs on this same thread. That works because the
    // system completes the handshake from the listen queue; the simulator accepts later, once the
    // context runs. The first read is started here, so no answer is missed.
    Peer(asio::io_context& context, unsigned short port) : socket_(context)
    {
        socket_.connect({asio::ip::address_v4::loopback(), port});
        read();
    }

    // Returns when the system has taken the bytes, not when the simulator has read them. The
    // simulator sees them only once the context runs, so callers go through Request to wait.
    void Write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    void Close()
    {
        // The overload with an error code keeps a failing close from throwing.
        asio::error_code ignored;
        socket_.close(ignored);
    }

    // The complete messages received so far.
    std::vector<AgwWire> Messages() const
    {
        // Parses the whole stream again on each call, so message 0 is the first one since
        // connecting and indexes stay the same as more arrive. A last entry of kind '?' stands for
        // a message still incomplete; it is dropped here and appears once its remaining bytes are
        // in.
        std::vector<AgwWire> messages = test::AgwMessages(bytes_);
        if (!messages.empty() && messages.back().kind == '?')
            messages.pop_back();
        return messages;
    }
    bool PeerClosed() const { return closed_; }

private:
    // Keeps one read pending at a time, each handler starting the next. The handler holds this, so
    // a Peer must stay at one address while the context runs.
    void read()
    {
        socket_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t count) {
            // Any error ends the chain, both the simulator closing the connection and the cancel
            // caused by this client's own Close.
            if (error) {
                closed_ = true;
                return;
            }
            bytes_.append(buffer_.data(), count);
            read();
        });
    }

    asio::ip::tcp::socket socket_;
    std::array<char, 4096> buffer_{};
    std::string bytes_;
    bool closed_ = false;
};

// Simulator, clients and test share one thread and one context. Nothing moves unless a helper runs
// the context, so a test can look at the simulator's state between two calls without locks.
class AgwSimTest : public ::testing::Test {
protected:
    AgwSimTest()
    {
        // The hook runs after a message is handled, so once the count has risen the effects of
        // that message can be checked. A test that replaces the hook must count for itself.
        sim.OnReceived = [this](int, const SimMessage&) { ++handled; };
    }

    // Runs handlers until the condition holds, and gives false after 5 s. The condition is tested
    // first, so nothing runs when it holds already.
    bool RunUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // A context that ran out of work stays stopped, and run_one_for would then return at
            // once without doing anything.
            if (context.stopped())
                context.restart();
            // The 50 ms limit brings the loop back to the condition and the deadline even when no
            // event comes.
            context.run_one_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Waits until the simulator has accepted the client, so sim.Clients() lists clients in the
    // order of the Connect calls; the violation tests pick a client by that index. The reference
    // stays valid when more clients are added, because the vector holds pointers and the Peer
    // itself does not move.
    Peer& Connect()
    {
        const std::size_t before = sim.Clients().size();
        peers.push_back(std::make_unique<Peer>(context, sim.Port()));
        EXPECT_TRUE(RunUntil([&] { return sim.Clients().size() > before; }));
        return *peers.back();
    }

    // Writes the bytes and waits until the simulator has handled count more messages.
    void Request(Peer& peer, const std::string& bytes, int count = 1)
    {
        // Taken before the write and relative to the present count, so earlier messages do not
        // matter. With several requests in one write, count must be their number, or the test goes
        // on before the last one is handled.
        const int target = handled + count;
        peer.Write(bytes);
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_TRUE(RunUntil([&] { return handled >= target; }));
    }

    // Waits for at least count messages and may return more, which is why callers check the exact
    // size as well.
    std::vector<AgwWire> WaitMessages(Peer& peer, std::size_t count)
    {
        EXPECT_TRUE(RunUntil([&] { return peer.Messages().size() >= count; }))
            << "messages: " << peer.Messages().size();
        return peer.Messages();
    }

    // Waits for the success byte, so the call is in force on return. It also leaves one message in
    // the client's list, which later checks have to count: after one Register, the next message
    // has index 1.
    void Register(Peer& peer, const std::string& call)
    {
        const std::size_t before = peer.Messages().size();
        Request(peer, AgwMessage('X', 0, {}, call));
        ASSERT_EQ(WaitMessages(peer, before + 1).back().data, std::string(1, '\x01'));
    }

    // Proves that nothing came before the answer to R: the answers go out in order.
    void ExpectNothingBeforeVersion(Peer& peer, std::size_t before)
    {
        // The version request is answered for any client, so it serves as a marker. If before is
        // 2, the list must grow to exactly 3 with R last; a stray message sent earlier would make
        // it 4. The marker itself stays in the list and counts from then on.
        Request(peer, AgwMessage('R'));
        const auto messages = WaitMessages(peer, before + 1);
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().kind, 'R');
    }

    // The text must be one that FrameFromText accepts, since the result is dereferenced unchecked.
    static std::string Frame(std::string_view text) { return *FrameFromText(text); }

    // Must be declared before the simulator and the clients. Members are destroyed in reverse
    // order, so the sockets go while their context still exists.
    asio::io_context context;
    AgwSim sim{context};
    int handled = 0;
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(AgwSimTest, ListensOnAPortOfItsOwn)
{
    EXPECT_NE(sim.Port(), 0);
    EXPECT_EQ(sim.RadioPorts(), 2);
}

// agwPort is the port byte as sent, counting from 0, while the simulator's own calls count radio
// ports from 1.
struct RequestCase {
    const char* name;
    int radioPorts;
    char kind;
    int agwPort;
    std::string answer;
};

void PrintTo(const RequestCase& row, std::ostream* out)
{
    *out << row.name;
}

class AgwSimRequests : public AgwSimTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AgwSimRequests, AnswersLikeDireWolf)
{
    const RequestCase& row = GetParam();
    // The fixture's simulator has the default two radio ports, so a second one is made with the
    // row's number. It needs its own hook to raise the shared count, or Request would wait in
    // vain.
    AgwSim other(context, row.radioPorts);
    other.OnReceived = [this](int, const SimMessage&) { ++handled; };
    // Built directly, as Connect would join the fixture's simulator instead.
    Peer peer(context, other.Port());
    Request(peer, AgwMessage(row.kind, row.agwPort));
    const auto messages = WaitMessages(peer, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, row.kind);
    EXPECT_EQ(messages[0].portByte, row.agwPort);
    EXPECT_EQ(test::Hex(messages[0].data), test::Hex(row.answer));
    // The length in the header must agree with the data that follows it.
    EXPECT_EQ(messages[0].announced, row.answer.size());
}

// The lengths are given because the answers hold zero bytes. For two ports it is 2 for "2;", 22
// for each port's text and 1 for the closing zero: 2 + 44 + 1 = 47. One port gives 25 and three
// give 69.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AgwSimRequests,
    ::testing::Values(
        RequestCase{"Version", 2, 'R', 0, std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8)},
        RequestCase{"PortsTwo", 2, 'G', 0, std::string("2;Port1 simulated radio;Port2 simulated radio;\0", 47)},
        RequestCase{"PortsOne", 1, 'G', 0, std::string("1;Port1 simulated radio;\0", 25)},
        RequestCase{"PortsThree", 3, 'G', 0,
                    std::string("3;Port1 simulated radio;Port2 simulated radio;Port3 simulated radio;\0", 69)},
        RequestCase{"ParametersPort1", 2, 'g', 0, std::string("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12)},
        RequestCase{"ParametersPort2", 2, 'g', 1, std::string("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12)}),
    [](const auto& info) { return std::string(info.param.name); });

struct RegisterCase {
    const char* name;
    std::string call;
    int agwPort;
    char result;
    bool registered;
};

void PrintTo(const RegisterCase& row, std::ostream* out)
{
    *out << row.name;
}

class AgwSimRegister : public AgwSimTest, public ::testing::WithParamInterface<RegisterCase> {};

// Each request gets an answer, refused or not, and the answer repeats the call. The result byte
// must agree with what the simulator remembers afterwards.
TEST_P(AgwSimRegister, AnswersWithOneResultByte)
{
    const RegisterCase& row = GetParam();
    Peer& peer = Connect();
    Request(peer, AgwMessage('X', row.agwPort, {}, row.call));
    const auto messages = WaitMessages(peer, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 'X');
    EXPECT_EQ(messages[0].from, row.call);
    EXPECT_EQ(messages[0].data, std::string(1, row.result));
    EXPECT_EQ(sim.Registered(row.call), row.registered);
}

// Port byte 5 would be the sixth radio, and this simulator has two.
INSTANTIATE_TEST_SUITE_P(Calls, AgwSimRegister,
                         ::testing::Values(RegisterCase{"NodeCall", "KESTREL", 0, '\x01', true},
                                           RegisterCase{"WithSsid", "N0CALL-7", 0, '\x01', true},
                                           RegisterCase{"EmptyCall", "", 0, '\x00', false},
                                           RegisterCase{"NotARadioPort", "KESTREL", 5, '\x00', false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwSimTest, RegisteringTwiceIsAcceptedAgainAndUnregisterForgetsTheCall)
{
    Peer& peer = Connect();
    Register(peer, "KESTREL");
    Register(peer, "KESTREL");
    Request(peer, AgwMessage('x', 0, {}, "KESTREL"));
    EXPECT_FALSE(sim.Registered("KESTREL"));
    // The two messages are the answers to the two registrations; the unregister adds none.
    ExpectNothingBeforeVersion(peer, 2);
}

class AgwSimSilent : public AgwSimTest, public ::testing::WithParamInterface<char> {};

TEST_P(AgwSimSilent, GivesNoAnswer)
{
    Peer& peer = Connect();
    // Only the unregister request needs a call to be meaningful. 'H' belongs in this group because
    // no heard list has been set.
    Request(peer, AgwMessage(GetParam(), 0, {}, GetParam() == 'x' ? "KESTREL" : ""));
    ExpectNothingBeforeVersion(peer, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AgwSimSilent, ::testing::Values('H', 'x', 'k', 'm', 'K', 'M', 'V'));

TEST_F(AgwSimTest, AnswersSeveralRequestsInOneWriteInOrder)
{
    Peer& peer = Connect();
    // The three requests may arrive in a single read, so the simulator has to split the stream by
    // itself.
    Request(peer, AgwMessage('G') + AgwMessage('R') + AgwMessage('g', 1), 3);
    EXPECT_EQ(test::AgwKinds(WaitMessages(peer, 3)), "GRg");
}

TEST_F(AgwSimTest, HeardListWhenSetAnswersOneMessagePerEntry)
{
    // Port 1 here is port byte 0 in the request below. The sender call in each answer is the
    // entry's text up to the first blank.
    sim.SetHeard(1, {"N0CALL-1 Mon,18Dec2023,10:00:00", "W1AW Mon,18Dec2023,09:00:00"});
    Peer& peer = Connect();
    Request(peer, AgwMessage('H', 0));
    const auto messages = WaitMessages(peer, 2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].kind, 'H');
    EXPECT_EQ(messages[0].from, "N0CALL-1");
    EXPECT_EQ(messages[0].data, std::string("N0CALL-1 Mon,18Dec2023,10:00:00") + '\0');
    EXPECT_EQ(messages[1].from, "W1AW");
    // The second port has no list, so the total stays at the two messages from before.
    Request(peer, AgwMessage('H', 1));
    ExpectNothingBeforeVersion(peer, 2);
}

TEST_F(AgwSimTest, RawFramesReachOnlyClientsThatSwitchedThemOn)
{
    Peer& raw = Connect();
    Peer& quiet = Connect();
    Request(raw, AgwMessage('k'));
    const std::string frame = Frame("N0CALL-1>APRS,RELAY,WIDE2-1:hello");
    // Radio port 2 goes out as port byte 1. The data is the frame with one zero byte in front.
    ASSERT_TRUE(sim.InjectFrame(2, frame));

    const auto messages = WaitMessages(raw, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 'K');
    EXPECT_EQ(messages[0].portByte, 1);
    EXPECT_EQ(messages[0].from, "N0CALL-1");
    EXPECT_EQ(messages[0].to, "APRS");
    EXPECT_EQ(messages[0].data, '\0' + frame);
    EXPECT_EQ(test::FrameText(messages[0].data), "N0CALL-1>APRS,RELAY,WIDE2-1:hello");
    // The marker proves silence without waiting for a timeout.
    ExpectNothingBeforeVersion(quiet, 0);
}

TEST_F(AgwSimTest, SecondRawSwitchTurnsRawFramesOff)
{
    Peer& peer = Connect();
    // The same message switches raw frames on and off again, so two of them leave the client where
    // it began. Both must be handled before the frame is injected.
    Request(peer, AgwMessage('k') + AgwMessage('k'), 2);
    ASSERT_TRUE(sim.InjectFrame(1, Frame("A>B:x")));
    ExpectNothingBeforeVersion(peer, 0);
}

// Radio ports count from 1, so with two radios both 0 and 3 lie just outside.
TEST_F(AgwSimTest, InjectRefusesAPortThatIsNotARadio)
{
    EXPECT_FALSE(sim.InjectFrame(0, Frame("A>B:x")));
    EXPECT_FALSE(sim.InjectFrame(3, Frame("A>B:x")));
}

TEST_F(AgwSimTest, MonitoringClientGetsALineTheNodeCanRead)
{
    Peer& peer = Connect();
    Request(peer, AgwMessage('m'));
    ASSERT_TRUE(sim.InjectFrame(1, Frame("N0CALL-1>APRS,RELAY*,WIDE2-1:hello")));
    const auto messages = WaitMessages(peer, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 'U');
    EXPECT_EQ(messages[0].from, "N0CALL-1");
    EXPECT_EQ(messages[0].to, "APRS");

    // The engine's monitor text: port, calls, path, kind, PID and length, its clock, then the information.
    const std::string& text = messages[0].data;
    // The clock between the brackets changes with each run, so the text is compared up to '[' and
    // again from ']'. Len=5 is the length of "hello".
    EXPECT_EQ(text.substr(0, text.find('[')), " 1:Fm N0CALL-1 To APRS Via RELAY*,WIDE2-1 <UI pid=F0 Len=5 >");
    EXPECT_EQ(text.substr(text.find(']')), std::string("]\rhello\r\0", 9));
}

struct RecordCase {
    const char* name;
    char kind;
    int agwPort;
    std::uint8_t pid;
    std::string from;
    std::string to;
    std::string data;
};

void PrintTo(const RecordCase& row, std::ostream* out)
{
    *out << row.name;
}

class AgwSimRecords : public AgwSimTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(AgwSimRecords, KeepsWhatTheNodeSends)
{
    const RecordCase& row = GetParam();
    Peer& peer = Connect();
    Request(peer, AgwMessage(row.kind, row.agwPort, row.data, row.from, row.to, row.pid));
    ASSERT_EQ(sim.Sent().size(), 1u);
    // The port is kept counting from 1, so port byte 1 is recorded as port 2. The other fields are
    // kept as sent.
    EXPECT_EQ(sim.Sent()[0], (SimMessage{row.kind, row.agwPort + 1, row.pid, row.from, row.to, row.data}));
}

// The path data is a count byte and a field of 10 bytes for each digipeater: 1 + 7 for "WIDE1-1" +
// 3 zeros = 11. The escape \x01 ends there only because 'W' is no hex digit; a call starting with
// a digit or A to F would be drawn into it. Link messages without a link are recorded too.
INSTANTIATE_TEST_SUITE_P(Kinds, AgwSimRecords,
                         ::testing::Values(RecordCase{"RawFrame", 'K', 1, 0, "", "",
                                                      test::RawFrame("N0CALL-1>APRS,RELAY*,WIDE2-1:hello")},
                                           RecordCase{"Unproto", 'M', 0, 0xF0, "KESTREL", "BEACON", "hello"},
                                           RecordCase{"UnprotoVia", 'V', 1, 0xF0, "KESTREL", "BEACON",
                                                      std::string("\x01WIDE1-1\0\0\0", 11) + "hi"},
                                           RecordCase{"DataUnconnected", 'D', 0, 0xF0, "KESTREL", "USER-1", "hi\r"},
                                           RecordCase{"DisconnectUnconnected", 'd', 0, 0, "KESTREL", "USER-1", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwSimTest, ArrivalHookRunsBeforeTheMessageIsHandledAndReceivedHookAfter)
{
    std::vector<std::size_t> recorded;
    sim.OnArrived = [&](int, const SimMessage&) { recorded.push_back(sim.Sent().size()); };
    // Replaces the fixture's hook, so it must raise the count itself or Request below would time
    // out.
    sim.OnReceived = [&](int, const SimMessage&) {
        recorded.push_back(sim.Sent().size());
        ++handled;
    };
    Peer& peer = Connect();
    Request(peer, AgwMessage('K', 0, test::RawFrame("A>B:x")));
    // Nothing recorded on arrival, one message once handled.
    EXPECT_EQ(recorded, (std::vector<std::size_t>{0, 1}));
}

TEST_F(AgwSimTest, RequestsAreNotRecordedAsSent)
{
    Peer& peer = Connect();
    // Asking or switching something on the simulator is not sending, so none of these four may
    // show up in Sent().
    Request(peer, AgwMessage('G') + AgwMessage('R') + AgwMessage('k') + AgwMessage('X', 0, {}, "KESTREL"), 4);
    EXPECT_TRUE(sim.Sent().empty());
}

TEST_F(AgwSimTest, SentFramesShowAsTransmittedToMonitorsOnlyWhenEchoIsOn)
{
    Peer& node = Connect();
    Peer& monitor = Connect();
    Request(monitor, AgwMessage('m'));
    Request(node, AgwMessage('K', 0, test::RawFrame("N0NODE>APRS:one")));
    // Echo is off at first, so the monitor gets only the version answer. That answer stays at
    // index 0, which is why the echoed frames below are messages 1 and 2.
    ExpectNothingBeforeVersion(monitor, 0);

    sim.SetEchoTransmitted(true);
    Request(node, AgwMessage('K', 1, test::RawFrame("N0NODE>APRS,WIDE1-1:two")));
    Request(node, AgwMessage('V', 0, std::string("\x01WIDE2-1\0\0\0", 11) + "three", "KESTREL", "ID", 0xF0));
    const auto messages = WaitMessages(monitor, 3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].kind, 'T');
    EXPECT_EQ(messages[1].portByte, 1);
    EXPECT_EQ(messages[1].from, "N0NODE");
    const std::string& text = messages[2].data;
    // No star follows WIDE2-1, as a path just sent has not been repeated by anyone yet.
    EXPECT_EQ(text.substr(0, text.find('[')), " 1:Fm KESTREL To ID Via WIDE2-1 <UI pid=F0 Len=5 >");
    EXPECT_EQ(text.substr(text.find(']')), std::string("]\rthree\r\0", 9));
    // The sender did not switch monitoring on, so it does not see its own frames.
    EXPECT_TRUE(node.Messages().empty());
}

TEST_F(AgwSimTest, StationConnectsSendsAndDisconnects)
{
    Peer& node = Connect();
    Register(node, "KESTREL");
    ASSERT_TRUE(sim.ConnectStation(1, "USER-1", "KESTREL"));
    // The text comes from the station, so the node receives it with USER-1 as sender. The node's
    // reply below names the calls the other way round.
    ASSERT_TRUE(sim.StationSend(1, "USER-1", "KESTREL", "help\r"));
    // Request returns once the reply is handled. If the station hung up before that, the reply
    // would meet a link already ended.
    Request(node, AgwMessage('D', 0, "Commands: ?\r", "KESTREL", "USER-1", 0xF0));
    ASSERT_TRUE(sim.DisconnectStation(1, "USER-1", "KESTREL"));

    // The four messages are the registration answer, the connect, the station's data and the
    // disconnect.
    const auto messages = WaitMessages(node, 4);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1].kind, 'C');
    EXPECT_EQ(messages[1].portByte, 0);
    EXPECT_EQ(messages[1].from, "USER-1");
    EXPECT_EQ(messages[1].to, "KESTREL");
    // The texts end in a carriage return and a zero byte, both counted: 31 + 2 = 33 here and 36 +
    // 2 = 38 for the disconnect.
    EXPECT_EQ(messages[1].data, std::string("*** CONNECTED To Station USER-1\r\0", 33));
    EXPECT_EQ(messages[2].kind, 'D');
    EXPECT_EQ(messages[2].pid, 0xF0);
    EXPECT_EQ(messages[2].from, "USER-1");
    EXPECT_EQ(messages[2].data, "help\r");
    EXPECT_EQ(messages[3].kind, 'd');
    EXPECT_EQ(messages[3].data, std::string("*** DISCONNECTED From Station USER-1\r\0", 38));
    EXPECT_TRUE(sim.Violations().empty());
    EXPECT_FALSE(sim.StationConnected(1, "USER-1", "KESTREL"));
    ASSERT_EQ(sim.Sent().size(), 1u);
    EXPECT_EQ(sim.Sent()[0].data, "Commands: ?\r");
}

TEST_F(AgwSimTest, NodeDisconnectIsAnsweredAndEndsTheLink)
{
    Peer& node = Connect();
    Register(node, "KESTREL");
    ASSERT_TRUE(sim.ConnectStation(2, "USER-1", "KESTREL"));
    // Port byte 1 is the radio port 2 that the station used. The answer comes back with the calls
    // swapped, as if the station had sent it.
    Request(node, AgwMessage('d', 1, {}, "KESTREL", "USER-1"));
    const auto messages = WaitMessages(node, 3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].kind, 'd');
    EXPECT_EQ(messages[2].portByte, 1);
    EXPECT_EQ(messages[2].from, "USER-1");
    EXPECT_EQ(messages[2].to, "KESTREL");
    EXPECT_EQ(messages[2].data, std::string("*** DISCONNECTED From Station USER-1\r\0", 38));
    EXPECT_FALSE(sim.StationConnected(2, "USER-1", "KESTREL"));
    EXPECT_TRUE(sim.Violations().empty());

    // Data right after the end is only dropped, as Dire Wolf does; a station never connected is a fault.
    Request(node, AgwMessage('D', 1, "late\r", "KESTREL", "USER-1", 0xF0));
    Request(node, AgwMessage('D', 1, "never\r", "KESTREL", "USER-9", 0xF0));
    ASSERT_EQ(sim.Violations().size(), 1u);
    EXPECT_EQ(sim.Violations()[0].message.to, "USER-9");
}

TEST_F(AgwSimTest, StationReachesTheClientThatRegisteredItsCall)
{
    Peer& first = Connect();
    Peer& second = Connect();
    Register(first, "KESTREL");
    Register(second, "KESTREL-1");
    // The call is given in lower case and still finds the client that registered it in capitals.
    ASSERT_TRUE(sim.ConnectStation(1, "USER-1", "kestrel-1"));
    const auto messages = WaitMessages(second, 2);
    EXPECT_EQ(messages.back().kind, 'C');
    // The first client has its own registration answer and nothing else, although its call differs
    // only by the SSID.
    ExpectNothingBeforeVersion(first, 1);
}

struct StationRefusalCase {
    const char* name;
    int port;
    std::string toCall;
};

void PrintTo(const StationRefusalCase& row, std::ostream* out)
{
    *out << row.name;
}

class AgwSimStationRefused : public AgwSimTest, public ::testing::WithParamInterface<StationRefusalCase> {};

// As the connect is refused, there is no link, and so sending and disconnecting with a valid port
// and call must fail too.
TEST_P(AgwSimStationRefused, SendsNothing)
{
    Peer& node = Connect();
    Register(node, "KESTREL");
    EXPECT_FALSE(sim.ConnectStation(GetParam().port, "USER-1", GetParam().toCall));
    EXPECT_FALSE(sim.StationSend(1, "USER-1", "KESTREL", "x"));
    EXPECT_FALSE(sim.DisconnectStation(1, "USER-1", "KESTREL"));
    ExpectNothingBeforeVersion(node, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgwSimStationRefused,
                         ::testing::Values(StationRefusalCase{"CallNotRegistered", 1, "OTHER"},
                                           StationRefusalCase{"PortZero", 0, "KESTREL"},
                                           StationRefusalCase{"PortBeyondRadios", 3, "KESTREL"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The radio port is part of what identifies a link: the same pair of calls may be connected on
// port 2 while the link on port 1 stands.
TEST_F(AgwSimTest, SecondConnectOfTheSameStationIsRefused)
{
    Peer& node = Connect();
    Register(node, "KESTREL");
    EXPECT_TRUE(sim.ConnectStation(1, "USER-1", "KESTREL"));
    EXPECT_FALSE(sim.ConnectStation(1, "USER-1", "KESTREL"));
    EXPECT_TRUE(sim.ConnectStation(2, "USER-1", "KESTREL"));
}

// from and to are as the node would write them, its own call first. fromOtherClient sends the
// message over a second connection that has no link.
struct ViolationCase {
    const char* name;
    char kind;
    int agwPort;
    std::string from;
    std::string to;
    bool fromOtherClient;
};

void PrintTo(const ViolationCase& row, std::ostream* out)
{
    *out << row.name;
}

class AgwSimViolations : public AgwSimTest, public ::testing::WithParamInterface<ViolationCase> {};

// USER-1 is connected to KESTREL on port 1 of the first client; every row misses that link.
TEST_P(AgwSimViolations, LinkMessageForNoLinkIsFlagged)
{
    const ViolationCase& row = GetParam();
    Peer& node = Connect();
    Peer& other = Connect();
    Register(node, "KESTREL");
    ASSERT_TRUE(sim.ConnectStation(1, "USER-1", "KESTREL"));
    Peer& sender = row.fromOtherClient ? other : node;
    Request(sender, AgwMessage(row.kind, row.agwPort, row.kind == 'D' ? "hi\r" : "", row.from, row.to, 0xF0));
    ASSERT_EQ(sim.Violations().size(), 1u);
    EXPECT_EQ(sim.Violations()[0].message.kind, row.kind);
    // The index works because Connect waits for each client to be accepted: 0 is node, 1 is other.
    EXPECT_EQ(sim.Violations()[0].client, sim.Clients()[row.fromOtherClient ? 1 : 0]);
    // A flagged message is still recorded as sent, and the link that exists is left alone.
    EXPECT_EQ(sim.Sent().size(), 1u);
    EXPECT_TRUE(sim.StationConnected(1, "USER-1", "KESTREL"));
}

// Each row departs from the valid KESTREL to USER-1 on port byte 0 in one respect: the station,
// the order of the calls, the port or the client.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgwSimViolations,
    ::testing::Values(ViolationCase{"DataToStationNeverConnected", 'D', 0, "KESTREL", "USER-2", false},
                      ViolationCase{"DataWithCallsNotSwapped", 'D', 0, "USER-1", "KESTREL", false},
                      ViolationCase{"DataOnAnotherPort", 'D', 1, "KESTREL", "USER-1", false},
                      ViolationCase{"DataFromAnotherClient", 'D', 0, "KESTREL", "USER-1", true},
                      ViolationCase{"DisconnectStationNeverConnected", 'd', 0, "KESTREL", "USER-2", false},
                      ViolationCase{"DisconnectFromAnotherClient", 'd', 0, "KESTREL", "USER-1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwSimTest, DataLongerThanTheEngineTakesIsFlagged)
{
    Peer& peer = Connect();
    // The limit itself is still accepted and one byte more is flagged. The data need not be a
    // valid frame for this check.
    Request(peer, AgwMessage('K', 0, std::string(AgwSim::MaxDataLength, 'x')));
    EXPECT_TRUE(sim.Violations().empty());
    Request(peer, AgwMessage('K', 0, std::string(AgwSim::MaxDataLength + 1, 'x')));
    ASSERT_EQ(sim.Violations().size(), 1u);
    EXPECT_EQ(sim.Violations()[0].message.data.size(), AgwSim::MaxDataLength + 1);
    // The message that is too long is flagged but also recorded, so both count.
    EXPECT_EQ(sim.Sent().size(), 2u);
}

TEST_F(AgwSimTest, DroppedClientSeesTheConnectionCloseAndLosesItsLinks)
{
    Peer& node = Connect();
    Register(node, "KESTREL");
    ASSERT_TRUE(sim.ConnectStation(1, "USER-1", "KESTREL"));
    sim.DropClient(sim.Clients().at(0));
    // The simulator forgets the client inside the call, before the context runs. The client learns
    // of it only when its pending read ends, hence the wait below.
    EXPECT_TRUE(sim.Clients().empty());
    EXPECT_FALSE(sim.StationConnected(1, "USER-1", "KESTREL"));
    EXPECT_FALSE(sim.Registered("KESTREL"));
    ASSERT_TRUE(RunUntil([&] { return node.PeerClosed(); }));

    Peer& again = Connect();
    Register(again, "KESTREL");
    // The same calls and port as before the drop, from a client that registered again. Compare a
    // link ended by a disconnect, after which late data is dropped without a violation.
    Request(again, AgwMessage('D', 0, "hi\r", "KESTREL", "USER-1", 0xF0));
    EXPECT_EQ(sim.Violations().size(), 1u) << "a link of an earlier connection is not a link";
}

TEST_F(AgwSimTest, ClientClosingItsEndIsForgotten)
{
    int closed = 0;
    sim.OnClientClosed = [&](int) { ++closed; };
    Peer& node = Connect();
    Register(node, "KESTREL");
    node.Close();
    // Waits for the hook, since the simulator notices the close only when the context runs.
    // Closing must release the registered call as well.
    ASSERT_TRUE(RunUntil([&] { return closed == 1; }));
    EXPECT_TRUE(sim.Clients().empty());
    EXPECT_FALSE(sim.Registered("KESTREL"));
}

TEST_F(AgwSimTest, CloseStopsListening)
{
    Peer& node = Connect();
    sim.Close();
    // Closing the simulator also ends the connections it already has.
    ASSERT_TRUE(RunUntil([&] { return node.PeerClosed(); }));
    asio::ip::tcp::socket socket(context);
    asio::error_code error;
    // A blocking connect, so the context need not run. Only the failure counts, not which error it
    // is.
    socket.connect({asio::ip::address_v4::loopback(), sim.Port()}, error);
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace kestrel::sim
