/*
 * Drives a TunnelServer through real loopback connections and checks what it reports to its
 * handler, what it logs and which control blocks it holds. The fixture ties these together: peers
 * write raw messages, the server's reports become short texts in one list, and its log goes to a
 * capture that the tests also use to see that a read has happened. Sockets make progress while the
 * event loop runs, so a test acts, waits on a condition and then compares. The loop's clock is
 * manual, so idle times of many minutes pass by explicit steps. Settings such as the time-out or
 * the allowed peers are made before the server is activated, and the port is known only after
 * that.
 */
#include "worm/TunnelServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/TcpClientSocket.h"
#include "support/AgwBytes.h"
#include "support/LogCapture.h"
#include "worm/TunnelClient.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A worm client played by a plain socket on loopback.
struct Peer {
    // The callbacks capture this, so a Peer must stay at one address for as long as its socket
    // lives.
    explicit Peer(EventLoop& loop) : socket(loop)
    {
        socket.OnConnect = [this] { connected = true; };
        socket.OnDisconnect = [this] { closed = true; };
        // An error counts as closed too, so a wait on closed ends whichever way the connection is
        // lost. The code comes in by reference and is handed back as zero.
        socket.OnError = [this](int& code) {
            closed = true;
            code = 0;
        };
    }
    TcpClientSocket socket;
    bool connected = false;
    bool closed = false;
};

// One text per report of a server, in order.
struct ServerEvents : TunnelServerHandler {
    std::vector<std::string> events;

    void OnListening(TunnelServer&) override { events.push_back("ready"); }
    // Connections reported open and not yet reported gone. Closed and failed both count down, so a
    // connection must end in exactly one of the two for the number to stay right.
    int held = 0;
    int mostHeld = 0;

    void OnPeerConnected(TunnelServer&, int id) override
    {
        events.push_back("connect " + std::to_string(id));
        // The increment comes before the comparison, so the peak includes the newcomer. If a fifth
        // connection were reported before the evicted one's end, the peak would read 5 and not 4.
        mostHeld = std::max(mostHeld, ++held);
    }
    void OnPeerClosed(TunnelServer&, int id) override
    {
        events.push_back("disconnect " + std::to_string(id));
        --held;
    }
    void OnPeerFailed(TunnelServer&, int id) override
    {
        events.push_back("error " + std::to_string(id));
        --held;
    }
    void OnPeerFrame(TunnelServer&, int id, int radioPort, const std::string& from, const std::string& to,
                     const std::string& frame) override
    {
        // Gives texts such as "data 7 port 2 <A><B> hello". The first "> " stands right before the
        // payload, which the full table test uses to cut the payload out.
        events.push_back("data " + std::to_string(id) + " port " + std::to_string(radioPort) + " <" + from + "><" + to +
                         "> " + frame);
    }
    void OnPeerAnnouncement(TunnelServer&, int id, const std::string& call, const std::string& address,
                            int port) override
    {
        events.push_back("route " + std::to_string(id) + " " + call + " " + address + ":" + std::to_string(port));
    }
};

// A worm client's router that notes only that the client got connected.
struct ClientUp : TunnelClientHandler {
    bool up = false;

    void OnRouteConnected(int, const std::string&) override { up = true; }
    void OnRouteClosed(int, const std::string&) override {}
    void OnRouteFailed(int, const std::string&) override {}
    void OnRouteFrame(const std::string&, const std::string&, const std::string&) override {}
    void OnRouteAnnouncement(const std::string&, const std::string&, int) override {}
    void OnRouteWarning(const std::string&, const std::string&, int) override {}
};

class WormServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Log().Debug = "YES";
        server.Log().Trace = 5;
        server.Log().LogFileName = capture.FileName();
        server.Call = "N0CALL-10";
        server.RadioPort = 2;
        // Zero lets the system pick a free port, so parallel runs do not collide. Tests must ask
        // port() for the real one after activate().
        server.TcpPort = 0;
        server.BindAddress = "127.0.0.1";
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded. The same holds for the other void helpers and lambdas here.
    void activate()
    {
        server.SetActive(true);
        ASSERT_TRUE(server.Socket().Listening());
    }

    // Runs the loop until the condition holds and returns false when it did not within the limit.
    // Callers assert on the result, since the checks after it make no sense on a time-out.
    bool waitFor(const std::function<bool()>& done) { return loop.RunUntil(done, 5s); }

    // Runs the loop until a freshly posted marker has had its turn. Used after an awaited report
    // to give an unwanted second one the chance to show up.
    void drain()
    {
        bool marker = false;
        loop.Post([&] { marker = true; });
        ASSERT_TRUE(waitFor([&] { return marker; }));
    }

    int port() { return server.Socket().LocalPort(); }

    // Starts a client; from is the local address it connects from (any when empty).
    Peer& open(const std::string& from = {})
    {
        // Held by pointer so that the vector can grow without moving a Peer: the references given
        // out and the this in its callbacks stay valid.
        peers.push_back(std::make_unique<Peer>(loop));
        // The local address has to be set before Open, as it is part of making the connection.
        // Different 127.x addresses make peers on one machine look like different hosts to the
        // server.
        peers.back()->socket.SetBindAddress(from);
        peers.back()->socket.Open("127.0.0.1", port());
        return *peers.back();
    }

    // A client the server has taken up: its connection has a block, or it was closed.
    Peer& connect(const std::string& from = {})
    {
        // Counted before the connection starts, so the server's report of it is sure to raise the
        // number. The client's own connected is not enough: the system completes the handshake
        // before the server accepts. Any new report satisfies the wait, an eviction's too, so
        // tests that evict wait for the closing separately.
        const std::size_t before = events.size();
        Peer& peer = open(from);
        EXPECT_TRUE(waitFor([&] { return peer.closed || (peer.connected && events.size() > before); }));
        return peer;
    }

    // The connection ids the blocks hold, block 1 first, up to the last taken one.
    std::vector<int> blocks() const
    {
        std::vector<int> taken;
        for (const auto& block : server.Blocks)
            taken.push_back(block->connection);
        // A block with connection 0 is free. Only free blocks at the end are dropped, so a gap
        // stays visible: 0, 8, 0, 0 becomes 0, 8.
        while (!taken.empty() && taken.back() == 0)
            taken.pop_back();
        return taken;
    }

    std::size_t linesStarting(const std::string& prefix) const { return capture.MessagesStarting(prefix).size(); }

    // The reports that begin so.
    std::size_t count(const std::string& prefix) const
    {
        std::size_t n = 0;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        for (const std::string& event : events)
            n += event.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Counts closings as the clients saw them, which may come later than the server's own report.
    std::size_t closedPeers() const
    {
        std::size_t n = 0;
        for (const auto& peer : peers)
            n += peer->closed ? 1 : 0;
        return n;
    }

    // The most connections the server held at one time, from its reports.
    int mostHeld() const { return router.mostHeld; }

    // Writes bytes and waits until the server has read them in one more read.
    void writeRead(Peer& peer, const std::string& bytes)
    {
        // The server logs a line with this prefix for a read, so a higher count means the bytes
        // arrived. Lines of all connections count, so no other peer may have bytes under way at
        // that time.
        const std::size_t reads = linesStarting("{L2WS} Data Port(");
        ASSERT_TRUE(peer.socket.Write(bytes));
        ASSERT_TRUE(waitFor([&] { return linesStarting("{L2WS} Data Port(") > reads; }));
    }

    // The order of these members matters. The server is built from the loop and the router, events
    // refers into the router, and destruction runs backwards: peers go first, then the server,
    // while the router, capture and loop still exist.
    EventLoop loop{EventLoop::Clock::Manual};
    test::LogCapture capture;
    ServerEvents router;
    std::vector<std::string>& events = router.events;
    TunnelServer server{loop, router};
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(WormServerTest, ListensOnItsPortAndSaysSo)
{
    activate();
    EXPECT_THAT(events, ElementsAre("ready"));
    // The socket's line carries the port the system picked, the server's line the configured one,
    // which is still 0.
    EXPECT_THAT(capture.Messages(), ElementsAre("{L2WS} <OnListen> Socket(*." + std::to_string(port()) + ") Ready",
                                                "{L2WS} Listener Active at TCP(*.0) Port(2) Call(N0CALL-10)"));
}

TEST_F(WormServerTest, PortInUseIsLoggedAndNothingListens)
{
    activate();
    // A handler of its own keeps the second server's reports apart from the "ready" of the first.
    ServerEvents secondRouter;
    TunnelServer second(loop, secondRouter);
    second.Log().CopySettings(server.Log());
    second.TcpPort = port();
    second.BindAddress = "127.0.0.1";
    second.SetActive(true);
    EXPECT_FALSE(second.Socket().Listening());
    EXPECT_THAT(secondRouter.events, IsEmpty()) << "not ready";
    EXPECT_TRUE(capture.Logged("{L2WS} ERROR Can not listen at TCP(127.0.0.1." + std::to_string(port()) + ") Error(" +
                               std::to_string(EADDRINUSE) + ")"));
}

TEST_F(WormServerTest, DestructionIsLogged)
{
    {
        // The inner scope ends the server before the log is read. It was never activated, yet the
        // line with its settings must appear, and it must be the only one, as the fixture's server
        // has logged nothing yet.
        TunnelServer doomed(loop, router);
        doomed.Log().CopySettings(server.Log());
        doomed.TcpPort = 8022;
        doomed.RadioPort = 3;
        doomed.Call = "N0CALL-11";
    }
    EXPECT_THAT(capture.Messages(), ElementsAre("{L2WS} Listener Terminating TCP(*.8022) Port(3) Call(N0CALL-11)"));
}

TEST_F(WormServerTest, ClientThatSendsNothingGivesConnectAndDisconnectOnly)
{
    activate();
    Peer& peer = connect();
    // The id is read while the connection is open, because the server's list no longer holds it
    // after the disconnect.
    const int id = server.Socket().Connections().at(0)->Id();
    const int peerPort = peer.socket.LocalPort();
    peer.socket.Close();
    ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));
    EXPECT_THAT(events, ElementsAre("ready", "connect " + std::to_string(id), "disconnect " + std::to_string(id)));
    const std::string text = std::to_string(port()) + ") from (127.0.0.1:" + std::to_string(peerPort) + ")";
    EXPECT_THAT(capture.MessagesStarting("{L2WS} Accepting"), ElementsAre("{L2WS} Accepting Connection Port(" + text));
    EXPECT_THAT(capture.MessagesStarting("{L2WS} Disconnection"), ElementsAre("{L2WS} Disconnection Port(" + text));
    EXPECT_THAT(blocks(), IsEmpty());
}

TEST_F(WormServerTest, BlocksGoFirstFreeAndAReusedOneStartsEmpty)
{
    activate();
    Peer& first = connect();
    connect();
    const auto connections = server.Socket().Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_THAT(blocks(), ElementsAre(connections[0]->Id(), connections[1]->Id()));

    // The first leaves in the middle of a message.
    writeRead(first, test::AgwHeader('D', 0, 10, "A", "B") + "abc");
    const int second = connections[1]->Id();
    // The header promised 10 bytes and 3 came, so the block is left waiting for 7 more. If that
    // state survived, the next owner's bytes would be taken as the rest of this message.
    first.socket.Close();
    // Waits for the gap itself: block 1 free while the second connection keeps block 2.
    ASSERT_TRUE(waitFor([&] { return blocks().size() == 2 && blocks()[0] == 0; }));

    Peer& third = connect();
    const int thirdId = server.Socket().Connections().back()->Id();
    // The newcomer fills the gap in block 1 and does not go behind the second connection.
    EXPECT_THAT(blocks(), ElementsAre(thirdId, second));
    events.clear();
    writeRead(third, test::AgwMessage('D', 0, "fresh", "C", "D"));
    EXPECT_THAT(events, ElementsAre("data " + std::to_string(thirdId) + " port 2 <C><D> fresh"));
}

TEST_F(WormServerTest, SplitFrameRaisesOnDataOnceWithTheServersRadioPort)
{
    activate();
    Peer& peer = connect();
    const int id = server.Socket().Connections().at(0)->Id();
    // Port byte 6 in the header: the frame still goes out on the server's own radio port.
    const std::string message = test::AgwMessage('D', 6, "\x82\xa0hello", "n0call-10", "n1call-10");
    events.clear();
    // Sends the message in pieces of 13 bytes, each read on its own. The check stands before each
    // write, so a report raised before the last piece went out fails the test.
    for (std::size_t at = 0; at < message.size(); at += 13) {
        EXPECT_THAT(events, IsEmpty()) << "after " << at << " bytes";
        writeRead(peer, message.substr(at, 13));
    }
    // The calls were sent in small letters and are reported in capitals, while the payload bytes
    // above 0x7F come through unchanged.
    EXPECT_THAT(events, ElementsAre("data " + std::to_string(id) + " port 2 <N0CALL-10><N1CALL-10> \x82\xa0hello"));
}

TEST_F(WormServerTest, AnnouncementGivesTheRouteWithThePeersAddress)
{
    activate();
    Peer& peer = connect();
    const int id = server.Socket().Connections().at(0)->Id();
    events.clear();
    // Three messages in one write, of which one gives a route. The first announcement has a single
    // byte, too short for a port. The second has two, low byte first: 0x56 + 0x1F * 256 = 86 +
    // 7936 = 8022. The 'W' message raises no report.
    writeRead(peer, test::AgwMessage('Z', 0, "V", "N1CALL-10") +
                        test::AgwMessage('Z', 0, std::string("\x56\x1f", 2), "n1call-10", "N0CALL-10") +
                        test::AgwMessage('W', 0, "5warn", "N1CALL-10"));
    // The payload holds only the port; the address is the one the peer connected from.
    EXPECT_THAT(events, ElementsAre("route " + std::to_string(id) + " N1CALL-10 127.0.0.1:8022"));
    EXPECT_THAT(capture.MessagesStarting("{L2WS} Routing"),
                ElementsAre("{L2WS} Routing Frame from Addr(127.0.0.1:8022) is Call(N1CALL-10)"));
}

TEST_F(WormServerTest, PeerThatVanishesInTheMiddleOfAMessageFreesItsBlock)
{
    activate();
    const struct {
        const char* name;
        bool reset;
        const char* event;
    } rows[] = {{"closed", false, "disconnect "}, {"reset", true, "error "}};
    for (const auto& row : rows) {
        // A bare socket is used here because the reset row needs the linger option. The blocking
        // connect returns without the loop running, as the system finishes the handshake by
        // itself.
        asio::ip::tcp::socket raw(loop.Context());
        raw.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())));
        const std::size_t reads = linesStarting("{L2WS} Data Port(");
        asio::write(raw, asio::buffer(test::AgwHeader('D', 0, 100, "A", "B") + "part"));
        ASSERT_TRUE(waitFor([&] { return linesStarting("{L2WS} Data Port(") > reads; })) << row.name;
        const int id = server.Socket().Connections().back()->Id();
        EXPECT_THAT(blocks(), ElementsAre(id)) << row.name;
        events.clear();
        // Linger switched on with a time of zero makes close send a reset instead of an orderly
        // end, which the server must report as an error.
        if (row.reset)
            raw.set_option(asio::socket_base::linger(true, 0));
        raw.close();
        ASSERT_TRUE(waitFor([&] { return !events.empty(); })) << row.name;
        // Lets a second report for the same connection arrive, so that the check below proves
        // there is exactly one.
        drain();
        EXPECT_THAT(events, ElementsAre(row.event + std::to_string(id))) << row.name;
        EXPECT_THAT(blocks(), IsEmpty()) << row.name;
    }
    // Counted over both rows: the reset logs one error line and the orderly close none.
    EXPECT_EQ(linesStarting("{L2WS} Error Port("), 1u);
}

// A flood of silent connections from one host: it holds four slots at most, its oldest given up
// first, and a peer from another address still gets its frames through.
TEST_F(WormServerTest, SilentFloodFromOneAddressHoldsFourSlotsAndARealPeerGetsThrough)
{
    activate();
    for (int i = 0; i < 150; ++i)
        open("127.0.0.1");
    // 150 connections less the 4 that may stay makes 146 closed. Waiting for the clients' view as
    // well makes sure the evictions really reached them.
    ASSERT_TRUE(waitFor([&] { return count("connect ") == 150 && closedPeers() == 146; }))
        << count("connect ") << " " << closedPeers();
    EXPECT_EQ(linesStarting("{L2WS} Connection evicted, too many from its address Port("), 146u);
    // The peak, not the final number, is checked: an old connection must be reported gone before
    // its replacement is reported connected.
    EXPECT_LE(mostHeld(), TunnelServer::MaxConnectionsPerAddress) << "never more at any time";
    // The four kept are the four accepted last.
    std::vector<int> ids;
    for (const ServerConnection* connection : server.Socket().Connections())
        ids.push_back(connection->Id());
    ASSERT_EQ(ids.size(), 4u);
    std::vector<int> held = blocks();
    // Evictions may leave free blocks between taken ones, and the order of blocks need not follow
    // the order of acceptance, so zeros go and the comparison ignores order.
    std::erase(held, 0);
    EXPECT_THAT(held, ::testing::UnorderedElementsAreArray(ids));
    // Four different ids whose highest is 3 above the lowest form an unbroken run, such as 147 to
    // 150. A gap would mean that an older connection outlived a newer one.
    EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), *std::max_element(ids.begin(), ids.end()) - 3);

    Peer& real = connect("127.0.0.2");
    ASSERT_FALSE(real.closed);
    events.clear();
    writeRead(real, test::AgwMessage('D', 0, "through", "A", "B"));
    EXPECT_THAT(events, ElementsAre("data " + std::to_string(server.Socket().Connections().back()->Id()) +
                                    " port 2 <A><B> through"));
}

// With every block taken, a newcomer takes the slot of the longest idle connection: one never
// heard before any that spoke, then the one heard from longest ago. Every peer kept is read.
TEST_F(WormServerTest, FullTableGivesANewcomerTheSlotOfTheLongestIdle)
{
    activate();
    // 25 addresses of four connections each fill the table.
    for (int i = 0; i < TunnelServer::MaxConnections; ++i)
        open("127.0.1." + std::to_string(1 + i / TunnelServer::MaxConnectionsPerAddress));
    ASSERT_TRUE(waitFor([&] { return count("connect ") == 100; }));
    // Lets the given peers each send one message and returns when as many new frames have been
    // reported, so a round is complete before the clock moves on.
    auto say = [&](const std::vector<std::size_t>& speakers, const std::string& word) {
        const std::size_t before = count("data ");
        for (const std::size_t i : speakers)
            peers[i]->socket.Write(test::AgwMessage('D', 0, word + " " + std::to_string(i), "A", "B"));
        ASSERT_TRUE(waitFor([&] { return count("data ") == before + speakers.size(); }));
    };
    std::vector<std::size_t> all(peers.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    say(all, "first");
    // The clock stands still by itself. Without this step both rounds would carry the same time
    // and no peer would be the longest idle.
    loop.AdvanceMs(1000);
    constexpr std::size_t quiet = 37;  // the one heard from longest ago
    std::vector<std::size_t> others = all;
    std::erase(others, quiet);
    say(others, "second");

    // Comes from a new address, so the limit per address plays no part and the full table alone
    // forces an eviction.
    Peer& silent = connect("127.0.2.1");
    ASSERT_TRUE(waitFor([&] { return peers[quiet]->closed; }));
    EXPECT_FALSE(silent.closed);
    Peer& speaker = connect("127.0.2.2");
    // The silent newcomer is the youngest connection, yet it goes before the 99 that have spoken.
    ASSERT_TRUE(waitFor([&] { return silent.closed; })) << "the newcomer that said nothing goes first";
    EXPECT_EQ(linesStarting("{L2WS} Connection evicted, every control block taken Port("), 2u);
    EXPECT_EQ(count("disconnect "), 2u);

    std::vector<std::string> sent;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (peers[i]->closed)
            continue;
        sent.push_back("third " + std::to_string(i));
        peers[i]->socket.Write(test::AgwMessage('D', 0, sent.back(), "A", "B"));
    }
    // 102 peers were opened and two evicted, which leaves the 100 that fill the table.
    ASSERT_EQ(sent.size(), 100u);
    // The loop has not run since the writes, so this drops older reports and none of the third
    // round.
    events.clear();
    ASSERT_TRUE(waitFor([&] { return count("data ") == 100; }));
    std::vector<std::string> received;
    for (const std::string& event : events)
        received.push_back(event.substr(event.find("> ") + 2));
    EXPECT_THAT(received, ::testing::UnorderedElementsAreArray(sent));
    EXPECT_FALSE(speaker.closed);
}

struct TimeOutCase {
    // Becomes the end of the test's name, for which GoogleTest accepts only letters and digits,
    // and no two cases may share one.
    const char* name;
    std::int32_t timeOut;             // [L2WORM] TIMEOUT, minutes
    std::vector<std::int64_t> sends;  // when the peer writes a message, ms after it was accepted
    bool partial;                     // the messages are cut short: none is complete
    std::int64_t closedAt;            // when the server closes it; 0: not within the horizon
    std::int64_t horizon;             // how long the case watches when it is not closed
    // Start of the log line expected at the closing; for a case that stays open, a line that must
    // not appear.
    const char* line;
};

class WormServerTimeOut : public WormServerTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(WormServerTimeOut, SilentAndIdleConnectionsAreClosedAndSpeakersKept)
{
    const TimeOutCase& c = GetParam();
    server.TimeOut = c.timeOut;
    activate();
    Peer& peer = connect();
    const int id = server.Socket().Connections().at(0)->Id();
    std::int64_t now = 0;
    // Turns a time counted from acceptance into a step of the clock. Times must not go backwards,
    // so the sends are listed in rising order and closedAt or horizon lies after the last. The
    // clock does not move during connect(), so zero is the moment of acceptance.
    auto advanceTo = [&](std::int64_t at) {
        loop.AdvanceMs(at - now);
        now = at;
    };
    for (const std::int64_t at : c.sends) {
        advanceTo(at);
        ASSERT_THAT(blocks(), ElementsAre(id)) << "at " << at;
        const std::string message = test::AgwMessage('D', 0, "alive", "A", "B");
        // Cut to 10 bytes, the message is read but never complete, so it must not count as the
        // peer having spoken.
        writeRead(peer, c.partial ? message.substr(0, 10) : message);
    }
    const std::string closedPrefix = c.line;
    if (c.closedAt == 0) {
        advanceTo(c.horizon);
        EXPECT_THAT(blocks(), ElementsAre(id));
        EXPECT_EQ(linesStarting(closedPrefix), 0u);
        return;
    }
    // Checking one millisecond before and then at the time itself pins the limit exactly. The
    // block has to be free as soon as the clock has been advanced, with no further wait.
    advanceTo(c.closedAt - 1);
    EXPECT_THAT(blocks(), ElementsAre(id)) << "one millisecond early";
    advanceTo(c.closedAt);
    EXPECT_THAT(blocks(), IsEmpty());
    EXPECT_THAT(capture.MessagesStarting(closedPrefix),
                ElementsAre(closedPrefix + std::to_string(port()) +
                            ") from (127.0.0.1:" + std::to_string(peer.socket.LocalPort()) + ")"));
    EXPECT_EQ(count("disconnect "), 1u);
    ASSERT_TRUE(waitFor([&] { return peer.closed; }));
    EXPECT_TRUE(server.Socket().Connections().empty());
}

constexpr std::int64_t Minute = 60000;
const char* const SilentLine = "{L2WS} Silent Connection closed Port(";
const char* const IdleLine = "{L2WS} Idle Connection closed Port(";

// The expected times follow from the last complete message plus the time-out. A message at 1000
// with 10 minutes gives 601000; a last one at minute 4 with 3 minutes gives minute 7; a time-out
// of 0 is treated as 1 minute, so 10 + 60000 = 60010. The peer that stays sends every 9 minutes,
// under its limit of 10. After its last message at minute 36 it would be closed at minute 46, so
// the horizon stops one millisecond earlier.
INSTANTIATE_TEST_SUITE_P(
    Clock, WormServerTimeOut,
    ::testing::Values(
        TimeOutCase{"SilentPastTheFirstMessageLimit", 10, {}, false, TunnelServer::FirstMessageMs, 0, SilentLine},
        TimeOutCase{"PartOfAMessageIsNoMessage", 10, {100, 4000}, true, TunnelServer::FirstMessageMs, 0, SilentLine},
        TimeOutCase{"IdlePastTheTimeOut", 10, {1000}, false, 1000 + 10 * Minute, 0, IdleLine},
        TimeOutCase{"IdleCountsFromTheLastMessage", 3, {1000, 2 * Minute, 4 * Minute}, false, 7 * Minute, 0, IdleLine},
        TimeOutCase{"TimeOutBelowAMinuteIsOne", 0, {10}, false, 10 + Minute, 0, IdleLine},
        TimeOutCase{"PeerThatKeepsSendingStays",
                    10,
                    {10, 9 * Minute, 18 * Minute, 27 * Minute, 36 * Minute},
                    false,
                    0,
                    46 * Minute - 1,
                    IdleLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WormServerTest, PeerOutsideTheAllowedListIsRefused)
{
    server.AllowedPeers = {"127.0.0.1"};
    activate();
    // A refused peer raises no report, so connect() returns here because the peer was closed.
    Peer& stranger = connect("127.0.0.2");
    ASSERT_TRUE(waitFor([&] { return stranger.closed; }));
    EXPECT_THAT(capture.MessagesStarting("{L2WS} Connection from"),
                ElementsAre("{L2WS} Connection from (127.0.0.2:" + std::to_string(stranger.socket.LocalPort()) +
                            ") refused, not in [L2WORM] ALLOW"));
    EXPECT_EQ(linesStarting("{L2WS} Accepting"), 0u);
    EXPECT_THAT(blocks(), IsEmpty());

    Peer& friendly = connect("127.0.0.1");
    EXPECT_TRUE(friendly.connected);
    EXPECT_FALSE(friendly.closed);
    EXPECT_EQ(blocks().size(), 1u);
    // One "connect" in the whole list shows that the refused peer was never reported to the
    // handler.
    EXPECT_THAT(events, ElementsAre("ready", "connect " + std::to_string(server.Blocks[0]->connection)));
}

// A worm client of this node connecting from another local address: the announcement and the frame
// it queued while connecting arrive in order, and the route carries the client's address.
TEST_F(WormServerTest, WormClientFromAnAllowedAddressCarriesAnnouncementThenFrame)
{
    server.AllowedPeers = {"127.0.0.2"};
    activate();
    ClientUp clientRouter;
    TunnelClient client(loop, clientRouter);
    client.Host = "127.0.0.1";
    client.TcpPort = port();
    client.BindAddress = "127.0.0.2";
    client.Call = "N0CALL-10";
    client.SetActive(true);
    client.Open();
    // The port goes low byte first, as the server reads it. Building the string from two
    // characters keeps its length at 2 even if one of them is zero.
    const std::string announced = {static_cast<char>(port() & 0xFF), static_cast<char>(port() >> 8)};
    // The loop has not run since Open, so the client cannot be connected yet and must accept both
    // messages for later. The number before the payload is its length, 2 here and 3 for "abc".
    ASSERT_TRUE(client.Send(0, "N1CALL-10", "N0CALL-10", 'Z', 2, announced));
    ASSERT_TRUE(client.Send(0, "N1CALL-10", "N0CALL-10", 'D', 3, "abc"));
    // Four reports are due: ready, connect, route and data.
    ASSERT_TRUE(waitFor([&] { return events.size() == 4; }));
    const std::string id = std::to_string(server.Blocks[0]->connection);
    EXPECT_TRUE(clientRouter.up);
    EXPECT_THAT(events,
                ElementsAre("ready", "connect " + id, "route " + id + " N1CALL-10 127.0.0.2:" + std::to_string(port()),
                            "data " + id + " port 2 <N1CALL-10><N0CALL-10> abc"));
}

}  // namespace
}  // namespace kestrel
