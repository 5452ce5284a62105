/*
 * Takes a TunnelClient from switched off through connecting and connected to closed, and checks
 * what it writes, reports and logs. The fixture gives the client a socket factory and keeps a raw
 * pointer to the socket made, so a test plays the peer with Accept, Refuse, Feed and PeerClose.
 * Reports land as text in the router double and log lines in a capture file. The clock is manual,
 * so idle ticks and drop summaries come when a test advances it. SetActive has to come before
 * Open, which needs the socket that switching on makes.
 */
#include "worm/TunnelClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"
#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In milliseconds, as AdvanceMs takes it. The idle countdown goes down by one a minute, so a
// TimeOut of 10 needs ten of these.
constexpr std::int64_t Minute = 60000;

// The router as a test plays it: one text per report, in order.
struct RouterDouble : TunnelClientHandler {
    // Connection reports, frames, announcements and warnings share this one list, so a single
    // ElementsAre checks their order as well as their text.
    std::vector<std::string> events;
    // Runs first at each report of the connection ("connect", "disconnect", "error"); it may throw.
    std::function<void(const std::string& report)> onConnection;

    // The three connection reports go through one helper and so have one form: a word, the radio
    // port and the call, as in "connect 2 N1CALL-10". The hook is given the word alone.
    void OnRouteConnected(int port, const std::string& call) override { connection("connect", port, call); }
    void OnRouteClosed(int port, const std::string& call) override { connection("disconnect", port, call); }
    void OnRouteFailed(int port, const std::string& call) override { connection("error", port, call); }
    void OnRouteFrame(const std::string& from, const std::string& to, const std::string& frame) override
    {
        events.push_back("data <" + from + "><" + to + "> " + frame);
    }
    void OnRouteAnnouncement(const std::string& call, const std::string& address, int port) override
    {
        events.push_back("route " + call + " " + address + ":" + std::to_string(port));
    }
    void OnRouteWarning(const std::string& from, const std::string& text, int code) override
    {
        // The code is printed as a decimal number, so a warning whose data begins with the
        // character 7 shows up as 55.
        events.push_back("warning " + from + " " + std::to_string(code) + ":" + text);
    }

    void connection(const std::string& report, int port, const std::string& call)
    {
        // The hook runs before the event is stored, so a hook that throws leaves nothing in events
        // and its test has to look at the log instead. The exception passes up through the calling
        // On method into the client, which has to catch it.
        if (onConnection)
            onConnection(report);
        events.push_back(report + " " + std::to_string(port) + " " + call);
    }
};

// A client whose peer is played by the test through memory sockets, on the manual clock.
class WormClientTest : public ::testing::Test {
public:  // table rows act on the fixture too
    WormClientTest()
    {
        // At level 5 the send lines and their hex dumps are written too. Tests that list the log
        // exactly, or pick a line by its index, depend on this level.
        client.Log().Debug = "YES";
        client.Log().Trace = 5;
        client.Log().LogFileName = capture.FileName();
        client.Call = "N1CALL-10";
        client.Host = "192.0.2.7";
        client.TcpPort = 8022;
        client.RadioPort = 2;
        client.TimeOut = 10;
        // Notes how many writes the socket had when the connect report came. A client that wrote
        // its queue before reporting would leave 1 here instead of 0. A test that sets its own
        // hook loses this record.
        router.onConnection = [this](const std::string& report) {
            if (report == "connect")
                writesAtConnect = socket->Writes.size();
        };
    }

    // Switched on and connected, with the log and the events of getting there forgotten.
    void connect()
    {
        // The order matters: Open is refused without the socket that SetActive makes, and Accept
        // answers the attempt that Open started. Both records are cleared last, so an exact
        // ElementsAre lists only what the test itself caused.
        client.SetActive(true);
        client.Open();
        socket->Accept();
        events.clear();
        Logger::Truncate(capture.FileName());
    }

    bool sendFrame(const std::string& frame = "frame")
    {
        // Send takes the length apart from the data. Here the two agree; lengths that do not match
        // the data have a test of their own.
        return client.Send(0, "N1CALL-10", "N0CALL-10", 'D', frame.size(), frame);
    }

    // The two data bytes are a port number, low byte first: 0x56 + 0x1F * 256 = 86 + 7936 = 8022.
    bool sendAnnouncement() { return client.Send(0, "N1CALL-10", "N0CALL-10", 'Z', 2, std::string("\x56\x1f", 2)); }

    // Dump lines are included here. They begin with a space and a bar, while messages begin with a
    // brace, which is how loggedLines tells them apart.
    std::vector<std::string> logged() const { return capture.Messages(); }
    // The lines without the hex dumps.
    std::vector<std::string> loggedLines() const { return capture.MessagesStarting("{"); }

    // Members are destroyed in reverse order, so the client goes before the loop, the capture and
    // the router it was given. Keep it declared after them.
    EventLoop loop{EventLoop::Clock::Manual};
    test::LogCapture capture;
    MemoryClientSocket* socket = nullptr;  // the last one made, owned by the client
    int socketsMade = 0;
    RouterDouble router;
    std::vector<std::string>& events = router.events;
    // The factory notes the raw pointer before ownership moves to the client. The pointer is
    // therefore good only as long as the client keeps that socket.
    TunnelClient client{loop, router, [this] {
                            auto made = std::make_unique<MemoryClientSocket>();
                            socket = made.get();
                            ++socketsMade;
                            return made;
                        }};
    std::size_t writesAtConnect = 0;
};

TEST_F(WormClientTest, SendBeforeSwitchingOnFailsAndQueuesNothing)
{
    // SetActive has not been called, so there is no socket. Send returns false without queueing or
    // logging, even at level 5.
    EXPECT_FALSE(sendFrame());
    EXPECT_EQ(client.QueuedMessages(), 0u);
    EXPECT_EQ(client.Socket(), nullptr);
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WormClientTest, SwitchingOnMakesTheSocketWithoutConnecting)
{
    client.SetActive(true);
    EXPECT_TRUE(client.Active);
    EXPECT_EQ(socketsMade, 1);
    // Switching on makes the socket and fills the countdown from TimeOut, but leaves the
    // connection attempt to Open, hence a count of 0.
    EXPECT_EQ(socket->OpenCount, 0);
    EXPECT_EQ(client.IdleCountdown, 10u);
    EXPECT_THAT(logged(), ElementsAre("{L2WC} Trying to create a socket with 192.0.2.7:8022",
                                      "{L2WC} Listener Active at TCP(*.8022) Call(N1CALL-10)"));
}

TEST_F(WormClientTest, OpenIsRefusedUnlessItCanConnect)
{
    enum class State { Off, ActiveWithoutSocket, Connected };
    const struct {
        const char* name;
        State state;
        const char* line;
    } rows[] = {
        {"not switched on", State::Off, "{L2WC} Client Object not active"},
        {"no socket", State::ActiveWithoutSocket, "{L2WC} No TCP/IP Client Object available"},
        {"connected", State::Connected, "{L2WC} TCP/IP Client Object already active"},
    };
    // Each row needs a client in a known state, so it builds its own instead of using the
    // fixture's. The pointer is declared before the client because the factory writes through it,
    // and it stays null when no socket was asked for.
    for (const auto& row : rows) {
        MemoryClientSocket* made = nullptr;
        RouterDouble freshRouter;
        TunnelClient fresh(loop, freshRouter, [&made] {
            auto memory = std::make_unique<MemoryClientSocket>();
            made = memory.get();
            return memory;
        });
        fresh.Log().CopySettings(client.Log());
        // Setting the flag directly skips SetActive and with it the making of the socket, which is
        // how an active client without a socket comes about.
        if (row.state == State::ActiveWithoutSocket)
            fresh.Active = true;
        if (row.state == State::Connected) {
            fresh.SetActive(true);
            fresh.Open();
            made->Accept();
        }
        Logger::Truncate(capture.FileName());
        fresh.Open();
        EXPECT_THAT(logged(), ElementsAre(row.line)) << row.name;
        if (row.state == State::Connected) {
            // The refused second Open must leave the running connection alone: the count stays at
            // the 1 of the first Open.
            EXPECT_EQ(made->OpenCount, 1) << "nothing changes";
            EXPECT_TRUE(fresh.Connected());
        } else {
            EXPECT_EQ(made, nullptr) << row.name;
        }
    }
}

TEST_F(WormClientTest, MessagesSentWhileConnectingGoInOneWriteAfterOnConnect)
{
    client.SetActive(true);
    client.Open();
    EXPECT_EQ(socket->OpenCount, 1);
    EXPECT_EQ(socket->RemoteAddress(), "192.0.2.7");
    EXPECT_EQ(socket->RemotePort(), 8022);
    // Both messages are sent between Open and Accept, so a true result means queued, not written.
    ASSERT_TRUE(sendAnnouncement());
    ASSERT_TRUE(sendFrame("abc"));
    EXPECT_EQ(client.QueuedMessages(), 2u);
    EXPECT_TRUE(socket->Writes.empty());

    socket->Accept();
    EXPECT_THAT(events, ElementsAre("connect 2 N1CALL-10"));
    EXPECT_EQ(writesAtConnect, 0u) << "the queue is written after OnConnect";
    ASSERT_EQ(socket->Writes.size(), 1u);
    // One write holds both messages, and splitting it gives them in the order sent, the
    // announcement before the frame.
    const auto messages = test::AgwMessages(socket->Writes[0]);
    EXPECT_EQ(test::AgwKinds(messages), "ZD");
    EXPECT_EQ(test::Hex(messages[0].data), "56 1F");
    EXPECT_EQ(messages[1].data, "abc");
    EXPECT_EQ(messages[1].from, "N1CALL-10");
    EXPECT_EQ(messages[1].to, "N0CALL-10");
    EXPECT_EQ(client.QueuedMessages(), 0u);

    // The list is exact and read after Accept, so connecting and writing out the queue add no line
    // of their own. In the unfiltered log, entry 11 ends the frame's dump: 36 header bytes and 3
    // data bytes make 39, and the last line holds bytes 32 to 38, four header zeros and then
    // "abc".
    EXPECT_THAT(loggedLines(), ElementsAre("{L2WC} Trying to create a socket with 192.0.2.7:8022",
                                           "{L2WC} Listener Active at TCP(*.8022) Call(N1CALL-10)",
                                           "{L2WC} TCP/IP Socket CallSign(N1CALL-10) Opened IP(192.0.2.7:8022)",
                                           "{L2WC} <Send> Frame Header From(N1CALL-10) To(N0CALL-10) DK[Z] Len(2)",
                                           "{L2WC} <Send> Connection not established yet so data is being queued",
                                           "{L2WC} <Send> Frame Header From(N1CALL-10) To(N0CALL-10) DK[D] Len(3)",
                                           "{L2WC} <Send> Connection not established yet so data is being queued"));
    // Header and data dumped together: the frame's dump ends in its data.
    EXPECT_EQ(logged().at(11).substr(0, 22), " |00 00 00 00 61 62 63");
}

TEST_F(WormClientTest, MessagesSentWhenConnectedAreWrittenOneByOne)
{
    connect();
    ASSERT_TRUE(sendFrame("one"));
    // A length of 0 with empty data is a valid message, not a failed send, and still gets its own
    // write.
    ASSERT_TRUE(client.Send(0, "N1CALL-10", "N0CALL-10", 'D', 0, ""));
    ASSERT_EQ(socket->Writes.size(), 2u);
    EXPECT_EQ(test::AgwMessages(socket->Writes[0]).at(0).data, "one");
    EXPECT_EQ(socket->Writes[1].size(), 36u) << "no data: the header alone";
    EXPECT_EQ(client.QueuedMessages(), 0u);
}

TEST_F(WormClientTest, OpenDropsWhatAFailedAttemptLeftQueued)
{
    client.SetActive(true);
    client.Open();
    // The frame waits for a connection that is then refused. The refusal leaves it in the queue;
    // the next Open discards it, so the peer that finally accepts is sent nothing old.
    ASSERT_TRUE(sendFrame());
    socket->Refuse();
    EXPECT_EQ(client.QueuedMessages(), 1u) << "kept until the next Open";
    EXPECT_EQ(socket->LastErrorCode, 0) << "the error goes no further";
    client.Open();
    EXPECT_EQ(client.QueuedMessages(), 0u);
    socket->Accept();
    EXPECT_TRUE(socket->Writes.empty());
}

// A real connection attempt to a port where nothing listens.
TEST(WormClientRefused, ErrorLineHasNoAddressThenOnError)
{
    EventLoop loop(EventLoop::Clock::Manual);
    test::LogCapture capture;
    // The socket is bound but never listens. Binding to port 0 lets the system choose a free port,
    // and holding it for the whole test keeps another program from listening there, so the attempt
    // is sure to be refused.
    asio::ip::tcp::socket holder(loop.Context());
    holder.open(asio::ip::tcp::v4());
    holder.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    RouterDouble router;
    std::string lineAtError;
    // Takes the last log line at the moment of the report, which proves that the error line is
    // written before the router hears of it. The log must not be empty then, since back() needs an
    // element.
    router.onConnection = [&](const std::string&) { lineAtError = capture.Messages().back(); };
    TunnelClient client(loop, router);
    client.Log().Debug = "YES";
    client.Log().Trace = 3;
    client.Log().LogFileName = capture.FileName();
    client.Host = "127.0.0.1";
    client.TcpPort = holder.local_endpoint().port();
    client.RadioPort = 4;
    client.Call = "N1CALL-10";
    client.SetActive(true);
    client.Open();
    testing::internal::CaptureStderr();
    // The refusal comes from the system's network stack, so the loop has to run until the event
    // arrives, for up to five seconds. The manual clock does not bring it.
    ASSERT_TRUE(loop.RunUntil([&] { return !router.events.empty(); }, 5s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the error goes no further";
    EXPECT_EQ(lineAtError, "{L2WC} Error from (:0)");
    EXPECT_THAT(router.events, ElementsAre("error 4 N1CALL-10"));
    EXPECT_FALSE(client.Connected());
}

TEST_F(WormClientTest, PeerCloseIsReportedAndEmptiesTheQueue)
{
    connect();
    socket->PeerClose();
    EXPECT_THAT(events, ElementsAre("disconnect 2 N1CALL-10"));
    EXPECT_THAT(logged(), ElementsAre("{L2WC} Disconnection Detected from 192.0.2.7:8022"));
    // The client is still switched on after the peer has closed, so a send queues again. A count
    // of exactly 1 shows that nothing older was left in the queue.
    ASSERT_TRUE(sendFrame());
    EXPECT_EQ(client.QueuedMessages(), 1u);
}

TEST_F(WormClientTest, SwitchingOffClosesTheConnectionAsAClose)
{
    connect();
    // Switching off ends the connection through the same report as a close by the peer, so the
    // router needs no separate case for it.
    client.SetActive(false);
    EXPECT_FALSE(client.Active);
    EXPECT_FALSE(client.Connected());
    EXPECT_THAT(events, ElementsAre("disconnect 2 N1CALL-10"));
}

// Minutes of silence until the idle close, for each kind of traffic in the middle.
TEST_F(WormClientTest, IdleConnectionIsClosedAtTheTimeOutthTickAfterTheLastTraffic)
{
    const struct {
        const char* name;
        std::uint32_t timeOut;
        std::function<void(WormClientTest&)> traffic;  // at minute 5, when set
        int closedAtMinute;
    } rows[] = {
        {"no traffic", 10, nullptr, 10},
        {"the peer writes", 10, [](WormClientTest& t) { t.socket->Feed(test::AgwMessage('D', 0, "x", "A", "B")); }, 15},
        {"the client sends", 10, [](WormClientTest& t) { t.sendFrame(); }, 15},
        {"time-out 0", 0, nullptr, 1},
    };
    // The rows share one client. Each ends with its connection closed, so connect() can open the
    // next one, and TimeOut is set first because the countdown is filled from it.
    for (const auto& row : rows) {
        client.TimeOut = row.timeOut;
        connect();
        int minute = 0;
        // The counter goes up after each simulated minute, so it ends as the number of ticks
        // survived. Traffic at minute 5 refills the countdown to 10, and the close comes at 5 + 10
        // = 15. A time-out of 0 does not mean never: the first tick closes, giving 1. The limit of
        // 30 ends the loop if no close comes.
        for (; minute < 30 && client.Connected(); ++minute) {
            if (minute == 5 && row.traffic)
                row.traffic(*this);
            loop.AdvanceMs(Minute);
        }
        EXPECT_EQ(minute, row.closedAtMinute) << row.name;
        EXPECT_THAT(capture.MessagesStarting("{L2WC} Connection Timeout"),
                    ElementsAre("{L2WC} Connection Timeout with (192.0.2.7:8022)"))
            << row.name;
        EXPECT_EQ(events.back(), "disconnect 2 N1CALL-10") << row.name;
    }
}

TEST_F(WormClientTest, CountdownRunsDownWithoutAConnectionAndSendSetsItAgain)
{
    client.TimeOut = 3;
    client.SetActive(true);
    // Five ticks on a countdown of 3 must stop at 0. The field is unsigned, so counting on would
    // wrap to a huge number and put off the next idle close.
    loop.AdvanceMs(5 * Minute);
    EXPECT_EQ(client.IdleCountdown, 0u);
    sendFrame();
    EXPECT_EQ(client.IdleCountdown, 3u);
}

TEST_F(WormClientTest, QueueIsBoundedAndDropsAreCountedOnceASecond)
{
    client.SetActive(true);
    client.Open();
    for (std::size_t i = 0; i < TunnelClient::MaxQueuedMessages; ++i)
        ASSERT_TRUE(sendFrame(std::to_string(i)));
    Logger::Truncate(capture.FileName());
    // The queue is full, so both sends fail and the messages already waiting stay. The new message
    // is dropped, not the oldest, as the first and last texts checked at the end show.
    EXPECT_FALSE(sendFrame("late"));
    EXPECT_FALSE(sendFrame("later"));
    EXPECT_EQ(client.QueuedMessages(), TunnelClient::MaxQueuedMessages);
    EXPECT_THAT(logged(), IsEmpty()) << "nothing per dropped message";
    // The two drops come out as one line when the second ends. The five quiet seconds after it add
    // no line, so a summary is written only when there is something to count.
    loop.AdvanceMs(1000);
    EXPECT_THAT(logged(), ElementsAre("{L2WC} ERROR Connection with 192.0.2.7:8022 not established yet, 2 messages "
                                      "dropped in the last second"));
    loop.AdvanceMs(5000);
    EXPECT_EQ(logged().size(), 1u);

    socket->Accept();
    ASSERT_EQ(socket->Writes.size(), 1u);
    const auto messages = test::AgwMessages(socket->Writes[0]);
    ASSERT_EQ(messages.size(), TunnelClient::MaxQueuedMessages);
    EXPECT_EQ(messages.front().data, "0");
    EXPECT_EQ(messages.back().data, std::to_string(TunnelClient::MaxQueuedMessages - 1));
}

// A peer that accepts and never reads: what waits for it stays under the bound, in whole messages,
// and the drops are told once a second; once it reads again, messages flow.
TEST_F(WormClientTest, WhatWaitsForAPeerThatDoesNotReadIsBounded)
{
    connect();
    socket->PeerReads = false;
    // Sizes that do not divide the bound, so that the last message to fit leaves a remainder.
    const std::size_t sizes[] = {1, 255, 300, 4000};
    std::size_t accepted = 0;
    std::size_t refused = 0;
    // Each round of four messages takes 1 + 255 + 300 + 4000 data bytes and 4 * 36 header bytes,
    // 4700 in all. A hundred rounds offer 470000 bytes, enough to run into the bound. Small
    // messages may still fit after a large one was refused, so accepted and refused sends can
    // alternate.
    for (int i = 0; i < 400; ++i) {
        const std::size_t size = sizes[i % 4];
        const bool sent = sendFrame(std::string(size, static_cast<char>('a' + i % 26)));
        ++(sent ? accepted : refused);
        ASSERT_LE(socket->Pending(), TunnelClient::MaxPending) << "after message " << i;
    }
    EXPECT_GT(refused, 0u);
    // At the end not even the largest message, 36 + 4000 bytes, would fit. A client that refused
    // much too early would fail here.
    EXPECT_GT(socket->Pending() + 36 + 4000, TunnelClient::MaxPending) << "the bound is used, not undercut";
    // Splitting all written bytes must give exactly the accepted messages. A message cut off at
    // the bound would upset the count or the kinds.
    const auto messages = test::AgwMessages(socket->Written);
    ASSERT_EQ(messages.size(), accepted);
    for (const auto& message : messages)
        EXPECT_EQ(message.kind, 'D') << "only whole messages wait";

    EXPECT_THAT(loggedLines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("not reading"))))
        << "nothing per dropped message";
    loop.AdvanceMs(1000);
    EXPECT_THAT(capture.MessagesStarting("{L2WC} ERROR"),
                ElementsAre("{L2WC} ERROR Peer 192.0.2.7:8022 is not reading, " + std::to_string(refused) +
                            " messages dropped in the last second"));
    loop.AdvanceMs(5000);
    EXPECT_EQ(capture.MessagesStarting("{L2WC} ERROR").size(), 1u) << "a quiet second says nothing";

    socket->PeerReads = true;
    // Taking the written bytes empties what was waiting, which makes room under the bound, so the
    // next send is accepted again.
    socket->TakeWritten();
    EXPECT_TRUE(sendFrame("flowing"));
    EXPECT_EQ(test::AgwMessages(socket->TakeWritten()).at(0).data, "flowing");
}

// What a connection dropped is told when it ends, not a second later against the next one.
TEST_F(WormClientTest, DropsOfAConnectionAreToldWhenItEnds)
{
    connect();
    socket->PeerReads = false;
    const std::string big(60000, 'x');
    // The send that ends this loop is the first drop and the one after it the second, hence 2 in
    // the line. The clock has not moved by then, so the line comes from the close and not from the
    // one-second timer.
    while (sendFrame(big)) {
    }
    EXPECT_FALSE(sendFrame(big));
    socket->PeerClose();
    EXPECT_THAT(capture.MessagesStarting("{L2WC} ERROR"),
                ElementsAre("{L2WC} ERROR Peer 192.0.2.7:8022 is not reading, 2 messages dropped in the last second"));
    loop.AdvanceMs(1000);
    EXPECT_EQ(capture.MessagesStarting("{L2WC} ERROR").size(), 1u);
}

// While connecting, the queue is bounded by its bytes as well as by its count of messages.
TEST_F(WormClientTest, QueueWhileConnectingIsBoundedByItsBytes)
{
    client.SetActive(true);
    client.Open();
    const std::string big(60000, 'x');
    std::size_t queued = 0;
    // Each message takes 60036 bytes with its header, so the count that fits is MaxPending divided
    // by that, rounded down. The refused send that ends the loop is the one drop reported later.
    while (sendFrame(big))
        ++queued;
    EXPECT_EQ(queued, TunnelClient::MaxPending / (36 + big.size()));
    EXPECT_EQ(client.QueuedMessages(), queued);
    // Refusing a large message does not close the queue: this one needs only 36 + 5 = 41 bytes and
    // fits in what the division left over. It is the extra one in the final count.
    EXPECT_TRUE(sendFrame("small")) << "a message that still fits is queued";
    loop.AdvanceMs(1000);
    EXPECT_THAT(capture.MessagesStarting("{L2WC} ERROR"),
                ElementsAre("{L2WC} ERROR Connection with 192.0.2.7:8022 not established yet, 1 messages dropped in "
                            "the last second"));
    socket->Accept();
    ASSERT_EQ(socket->Writes.size(), 1u);
    EXPECT_LE(socket->Writes[0].size(), TunnelClient::MaxPending);
    EXPECT_EQ(test::AgwMessages(socket->Writes[0]).size(), queued + 1);
}

TEST_F(WormClientTest, WhatThePeerWritesIsReportedWithItsAddress)
{
    connect();
    // Three messages arrive in one piece and must be split again. Calls in small letters are
    // reported in capitals, the announcement's address is the connection's own, and the warning's
    // first character becomes the code, 7 giving 55.
    socket->Feed(test::AgwMessage('D', 0, "frame", "n0call-10", "n1call-10") +
                 test::AgwMessage('Z', 0, std::string("\x56\x1f", 2), "N0CALL-10") +
                 test::AgwMessage('W', 0, "7table full", "N0CALL-10"));
    EXPECT_THAT(events, ElementsAre("data <N0CALL-10><N1CALL-10> frame", "route N0CALL-10 192.0.2.7:8022",
                                    "warning N0CALL-10 55:table full"));
    EXPECT_EQ(logged().at(0), "{L2WC} Data Port(40000) from (192.0.2.7:8022)");
}

TEST_F(WormClientTest, NewConnectionForgetsAPartialMessage)
{
    connect();
    // The header promises 50 bytes and only 4 come. If the remainder were kept, the client would
    // still wait for 46 bytes and swallow the next message whole, as that has only 36 + 5 = 41.
    socket->Feed(test::AgwHeader('D', 0, 50, "A", "B") + "part");
    socket->PeerClose();
    client.Open();
    socket->Accept();
    events.clear();
    socket->Feed(test::AgwMessage('D', 0, "whole", "A", "B"));
    EXPECT_THAT(events, ElementsAre("data <A><B> whole"));
}

TEST_F(WormClientTest, LengthTheDataDoesNotHoldIsAFailedSend)
{
    connect();
    // Too little data and a length of 70000 both end as a false result with one log line. Nothing
    // is written, not even a header, so the peer's reading of the stream stays in step.
    EXPECT_FALSE(client.Send(0, "A", "B", 'D', 10, "short"));
    EXPECT_FALSE(client.Send(0, "A", "B", 'D', 70000, std::string(70000, 'x')));
    EXPECT_TRUE(socket->Writes.empty());
    EXPECT_THAT(logged(), ElementsAre("{L2WC} Exception on module Send", "{L2WC} Exception on module Send"));
}

TEST_F(WormClientTest, FailingHandlersAreCaughtWithTheirLines)
{
    const struct {
        const char* name;
        std::function<void(WormClientTest&)> act;
        const char* line;
    } rows[] = {
        {"connect", [](WormClientTest& t) { t.socket->Accept(); }, "{L2WC} Exception on Module OnConnect"},
        {"disconnect", [](WormClientTest& t) { t.socket->PeerClose(); }, "{L2WC} Exception on Module OnDisconnect"},
        {"error", [](WormClientTest& t) { t.socket->Refuse(); }, "{L2WC} Exception on Module OnError"},
    };
    router.onConnection = [](const std::string&) { throw std::runtime_error("router failed"); };
    client.SetActive(true);
    // The rows build on each other. The first leaves a connection for the second to close, so the
    // Open between them changes nothing, and the third then gets a new attempt to refuse. The log
    // is emptied after Open to keep its lines out of the check.
    for (const auto& row : rows) {
        client.Open();
        Logger::Truncate(capture.FileName());
        row.act(*this);
        EXPECT_THAT(logged(), ::testing::Contains(row.line)) << row.name;
    }
    EXPECT_EQ(socket->LastErrorCode, 0) << "a failed error handler still swallows the error";
}

TEST_F(WormClientTest, DestructionIsLogged)
{
    {
        // The inner block ends the client's life before the log is read. It was never switched on,
        // so the terminating line does not depend on a socket or a connection.
        TunnelClient doomed(loop, router);
        doomed.Log().CopySettings(client.Log());
        doomed.TcpPort = 8023;
        doomed.Call = "N2CALL-10";
    }
    EXPECT_THAT(logged(), ElementsAre("{L2WC} Listener Terminating TCP(*.8023) Call(N2CALL-10)"));
}

}  // namespace
}  // namespace kestrel
