/*
 * Runs a ServerSocket and real loopback clients on one EventLoop and checks what each end is told.
 * The fixture listens on a port the system picks, and its accept handler keeps a pointer to each
 * connection and routes that connection's events into a log under its id; a Peer records the
 * client end in the same way. Events arrive only while waitFor or drain runs the loop, so a test
 * acts, waits for a condition and then checks. Tests that need other behaviour replace a handler
 * before they run the loop again.
 */
#include "platform/ServerSocket.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/TcpClientSocket.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// A client on loopback with what it was told.
struct Peer {
    // The handlers capture this, so a Peer must stay at its address; the fixture holds peers by
    // unique_ptr for that reason, since a growing vector would otherwise move them.
    explicit Peer(EventLoop& loop) : socket(loop)
    {
        socket.OnConnect = [this] { connected = true; };
        socket.OnRead = [this](std::string_view bytes) { received.append(bytes); };
        socket.OnDisconnect = [this] { disconnected = true; };
        socket.OnError = [this](int& code) {
            errors.push_back(code);
            // Zero tells the socket that the error was dealt with.
            code = 0;
        };
    }
    TcpClientSocket socket;
    bool connected = false;
    bool disconnected = false;
    std::vector<int> errors;
    std::string received;
};

// What the server side of one connection was told.
struct ConnectionLog {
    std::string received;
    int disconnects = 0;
    std::vector<int> errors;
};

class ServerSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
        server.OnAccept = [this](ServerConnection& connection) {
            accepted.push_back(&connection);
            // Creates the log on first use. References into a std::map stay valid while other
            // entries are added, so the handlers below can hold this one.
            ConnectionLog& log = logs[connection.Id()];
            connection.OnRead = [&log](std::string_view bytes) { log.received.append(bytes); };
            connection.OnDisconnect = [&log] { ++log.disconnects; };
            connection.OnError = [&log](int& code) {
                log.errors.push_back(code);
                code = 0;
            };
        };
    }

    bool waitFor(const std::function<bool()>& done) { return loop.RunUntil(done, 5s); }

    // Runs the loop up to a marker posted now, so that work queued earlier has had its turn. Tests
    // call it last to catch an event that comes too late or twice.
    void drain()
    {
        bool marker = false;
        loop.Post([&] { marker = true; });
        ASSERT_TRUE(waitFor([&] { return marker; }));
    }

    // Connects n clients, one after the other, so their ids follow their order.
    void connectPeers(int n)
    {
        for (int i = 0; i < n; ++i) {
            peers.push_back(std::make_unique<Peer>(loop));
            peers.back()->socket.Open("127.0.0.1", server.LocalPort());
            // Taken before the loop runs, so it counts from the connections that exist now: with 3
            // accepted, want is 4. The client's connect and the server's accept may finish in
            // either order, so both are awaited.
            const std::size_t want = accepted.size() + 1;
            ASSERT_TRUE(waitFor([&] { return peers.back()->connected && accepted.size() == want; }));
        }
    }

    // Declared first because the server and the peers are built on it. Members are destroyed in
    // reverse order, so the loop outlives them.
    EventLoop loop{EventLoop::Clock::Manual};
    ServerSocket server{loop};
    // Not owned, and entries stay after their connection is closed, so such a pointer must not be
    // followed any more.
    std::vector<ServerConnection*> accepted;
    std::map<int, ConnectionLog> logs;
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(ServerSocketTest, PortZeroPicksAFreePort)
{
    EXPECT_TRUE(server.Listening());
    EXPECT_GT(server.LocalPort(), 0);
    EXPECT_TRUE(server.Connections().empty());
}

TEST_F(ServerSocketTest, ListenFailsOnABadAddressOrATakenPort)
{
    ServerSocket other(loop);
    // The fixture's server already holds this port.
    EXPECT_FALSE(other.Listen(server.LocalPort(), "127.0.0.1"));
    EXPECT_EQ(other.LastError(), EADDRINUSE);
    EXPECT_FALSE(other.Listening());
    // Addresses that don't parse, then ports on both sides of the range 0 to 65535.
    const struct {
        int port;
        const char* address;
    } bad[] = {{0, "not-an-address"}, {0, ""}, {0, "256.1.1.1"}, {70000, "127.0.0.1"}, {-1, "127.0.0.1"}};
    for (const auto& row : bad) {
        EXPECT_FALSE(other.Listen(row.port, row.address)) << row.address << " " << row.port;
        EXPECT_NE(other.LastError(), 0);
    }
    // A failed Listen leaves the object usable, and a successful one sets the last error back to
    // 0.
    EXPECT_TRUE(other.Listen(0, "127.0.0.1"));
    EXPECT_EQ(other.LastError(), 0);
}

TEST_F(ServerSocketTest, AcceptsSeveralConnectionsWithTheirOwnIdsAndEndpoints)
{
    connectPeers(3);
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(server.Connections(), accepted);
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        // Ids start at 1, so index 0 has id 1 and index 2 has id 3.
        EXPECT_EQ(accepted[i]->Id(), static_cast<int>(i) + 1);
        EXPECT_TRUE(accepted[i]->Active());
        EXPECT_EQ(accepted[i]->LocalPort(), server.LocalPort());
        EXPECT_EQ(accepted[i]->RemoteAddress(), "127.0.0.1");
        // The two ends mirror each other: the remote port seen here is the local port of the
        // client.
        EXPECT_EQ(accepted[i]->RemotePort(), peers[i]->socket.LocalPort());
        EXPECT_EQ(server.Connection(accepted[i]->Id()), accepted[i]);
    }
}

TEST_F(ServerSocketTest, ClosingOneConnectionKeepsTheOthersWorking)
{
    const char* const ways[] = {"CloseConnection", "Close"};
    for (const char* way : ways) {
        connectPeers(3);
        // Index of this round's first connection. In the second round accepted holds 6 entries, so
        // first is 3 and the one to close is at 4, with a live neighbour on either side.
        const std::size_t first = accepted.size() - 3;
        ServerConnection* middle = accepted[first + 1];
        // Saved now, because the connection must not be read through its pointer once it is
        // closed.
        const int middleId = middle->Id();
        if (std::string(way) == "CloseConnection") {
            EXPECT_TRUE(server.CloseConnection(middleId));
        } else {
            middle->Close();
        }
        EXPECT_EQ(server.Connection(middleId), nullptr) << way;
        EXPECT_FALSE(server.CloseConnection(middleId)) << way;
        Peer& closed = *peers[first + 1];
        ASSERT_TRUE(waitFor([&] { return closed.disconnected; })) << way;
        EXPECT_EQ(logs[middleId].disconnects, 0) << "a close raises nothing on its own side";

        for (std::size_t i : {first, first + 2}) {
            const std::string text = std::string(way) + " still open " + std::to_string(i);
            ASSERT_TRUE(peers[i]->socket.Write(text));
            // An exact match needs a log with nothing from the round before, so ids have to go on
            // counting after Close and Listen instead of starting again at 1.
            ASSERT_TRUE(waitFor([&] { return logs[accepted[i]->Id()].received == text; })) << way;
            ASSERT_TRUE(accepted[i]->Write("reply"));
            ASSERT_TRUE(waitFor([&] { return peers[i]->received == "reply"; })) << way;
        }
        EXPECT_EQ(server.Connections(), (std::vector<ServerConnection*>{accepted[first], accepted[first + 2]}));
        server.Close();
        ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    }
}

TEST_F(ServerSocketTest, PeerCloseRaisesOnDisconnectAndReleasesTheConnectionAfterwards)
{
    connectPeers(2);
    ServerConnection& first = *accepted[0];
    bool sawItself = false;
    // Replaces the fixture's handler, which is why the count is raised by hand.
    first.OnDisconnect = [&] {
        ++logs[1].disconnects;
        // Still a whole object here, but no longer one of the live connections.
        sawItself = first.Id() == 1 && !first.Active() && first.RemoteAddress() == "127.0.0.1";
        EXPECT_EQ(server.Connections(), std::vector<ServerConnection*>{accepted[1]});
    };
    peers[0]->socket.Close();
    ASSERT_TRUE(waitFor([&] { return logs[1].disconnects == 1; }));
    EXPECT_TRUE(sawItself);
    EXPECT_TRUE(logs[1].errors.empty());
    // Gives the release of the closed connection time to happen; the other one must still be
    // listed after it.
    drain();
    EXPECT_EQ(server.Connections(), std::vector<ServerConnection*>{accepted[1]});
}

TEST_F(ServerSocketTest, ConnectionMayCloseItselfInsideItsOwnRead)
{
    connectPeers(1);
    ServerConnection& connection = *accepted[0];
    int idAfterClose = 0;
    // The connection has to survive its own Close until this handler returns: its id is still
    // readable, while Write already refuses.
    connection.OnRead = [&](std::string_view) {
        connection.Close();
        idAfterClose = connection.Id();
        EXPECT_FALSE(connection.Write("too late"));
    };
    peers[0]->socket.Write("quit");
    ASSERT_TRUE(waitFor([&] { return peers[0]->disconnected; }));
    EXPECT_EQ(idAfterClose, 1);
    EXPECT_TRUE(server.Connections().empty());
}

TEST_F(ServerSocketTest, ResetByThePeerIsAnErrorOnThatConnection)
{
    asio::ip::tcp::socket raw(loop.Context());
    // This blocking connect returns without the loop running, since the kernel completes the
    // handshake for a listening socket.
    raw.connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.LocalPort())));
    ASSERT_TRUE(waitFor([&] { return accepted.size() == 1; }));
    // With linger on and a timeout of 0, close sends a reset instead of an orderly end of stream.
    raw.set_option(asio::socket_base::linger(true, 0));
    raw.close();
    ASSERT_TRUE(waitFor([&] { return !logs[1].errors.empty(); }));
    EXPECT_EQ(logs[1].errors, std::vector<int>{ECONNRESET});
    // A reset is reported as an error in place of a disconnect, not as both.
    EXPECT_EQ(logs[1].disconnects, 0);
    EXPECT_TRUE(server.Connections().empty());
}

TEST_F(ServerSocketTest, ManyWritesFromTheServerArriveInOrder)
{
    connectPeers(1);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        // The number shows any reordering and the padding varies the length: 300 dots at i = 300,
        // none at 301. Together the pieces make about 3.1 MB, written without running the loop in
        // between.
        const std::string piece = "<" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 301), '.') + ">";
        expected += piece;
        ASSERT_TRUE(accepted[0]->Write(piece));
    }
    ASSERT_TRUE(waitFor([&] { return peers[0]->received.size() >= expected.size(); }));
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(peers[0]->received == expected);
}

TEST_F(ServerSocketTest, CloseStopsListeningAndClosesEveryConnectionSilently)
{
    connectPeers(2);
    // Read before Close, as the late client below needs the port of a server that has stopped.
    const int port = server.LocalPort();
    server.Close();
    EXPECT_FALSE(server.Listening());
    EXPECT_TRUE(server.Connections().empty());
    ASSERT_TRUE(waitFor([&] { return peers[0]->disconnected && peers[1]->disconnected; }));
    EXPECT_EQ(logs[1].disconnects + logs[2].disconnects, 0);

    Peer late(loop);
    late.socket.Open("127.0.0.1", port);
    // Waiting for either outcome lets an unexpected connect fail at the next check instead of
    // running into the timeout.
    ASSERT_TRUE(waitFor([&] { return !late.errors.empty() || late.connected; }));
    EXPECT_EQ(late.errors, std::vector<int>{ECONNREFUSED});
}

TEST_F(ServerSocketTest, ServerMayBeDestroyedWhileItsConnectionsAreBusy)
{
    auto owned = std::make_unique<ServerSocket>(loop);
    ASSERT_TRUE(owned->Listen(0, "127.0.0.1"));
    int accepts = 0;
    owned->OnAccept = [&](ServerConnection& connection) {
        ++accepts;
        // Destroys the server, this connection and the running handler itself, so the code that
        // called the handler must touch none of them afterwards.
        connection.OnRead = [&](std::string_view) { owned.reset(); };
    };
    Peer peer(loop);
    peer.socket.Open("127.0.0.1", owned->LocalPort());
    ASSERT_TRUE(waitFor([&] { return peer.connected && accepts == 1; }));
    peer.socket.Write("go away");
    ASSERT_TRUE(waitFor([&] { return owned == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return peer.disconnected; }));
    // Lets completions left over from the destroyed server run, which must not reach it.
    drain();
}

TEST_F(ServerSocketTest, ConnectionClosedInOnAcceptNeverReports)
{
    server.OnAccept = [&](ServerConnection& connection) {
        accepted.push_back(&connection);
        connection.OnRead = [&](std::string_view) { ADD_FAILURE() << "read after close"; };
        connection.OnDisconnect = [&] { ADD_FAILURE() << "disconnect after close"; };
        connection.Close();
    };
    Peer peer(loop);
    peer.socket.Open("127.0.0.1", server.LocalPort());
    // The client still sees a connect, because the handshake was complete before the server
    // accepted and closed.
    ASSERT_TRUE(waitFor([&] { return peer.connected && accepted.size() == 1; }));
    peer.socket.Write("ignored");
    // Closing a socket while the peer is still sending can end in an orderly close or in a reset,
    // so both are accepted.
    ASSERT_TRUE(waitFor([&] { return peer.disconnected || !peer.errors.empty(); }));
    drain();
    EXPECT_TRUE(server.Connections().empty());
}

}  // namespace
}  // namespace kestrel
