/*
 * Checks a TcpClientSocket against a real server, a refusing port, a raw asio peer and a slow
 * reader, all on one EventLoop. A ClientLog hooks the client's handlers and records what they are
 * told, while the fixture's server collects accepted connections and the bytes they receive. A
 * typical test watches the client, opens it, runs the loop with waitFor until an event shows up,
 * and then checks the log. Several tests end with drain, so that an event which should not come
 * has had its chance to.
 */
#include "platform/TcpClientSocket.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/ServerSocket.h"
#include "platform/SlowPeer.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// What a client socket told its handlers.
struct ClientLog {
    // Counts rather than flags, so that an event raised twice is noticed.
    int connects = 0;
    int disconnects = 0;
    std::vector<int> errors;
    std::string received;

    // The handlers capture this log, so it must stay in place for as long as they can run. Without
    // swallowErrors the code is left as it was, which makes the socket report it on standard
    // error.
    void watch(ClientSocket& socket, bool swallowErrors = true)
    {
        socket.OnConnect = [this] { ++connects; };
        socket.OnDisconnect = [this] { ++disconnects; };
        socket.OnRead = [this](std::string_view bytes) { received.append(bytes); };
        socket.OnError = [this, swallowErrors](int& code) {
            errors.push_back(code);
            if (swallowErrors)
                code = 0;
        };
    }
};

class TcpClientSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
        server.OnAccept = [this](ServerConnection& connection) {
            accepted.push_back(&connection);
            // All connections append to the same string, so tests that compare it exactly let only
            // one client send.
            connection.OnRead = [this](std::string_view bytes) { serverReceived.append(bytes); };
        };
    }

    bool waitFor(const std::function<bool()>& done) { return loop.RunUntil(done, 5s); }

    // Lets every completion that is already queued run, the aborted ones of a close included.
    void drain()
    {
        bool marker = false;
        loop.Post([&] { marker = true; });
        ASSERT_TRUE(waitFor([&] { return marker; }));
    }

    // Expects a fresh log, since it waits for a connect count of exactly 1. On return both ends
    // exist, and the new connection is the last entry of accepted.
    void connect(TcpClientSocket& client, ClientLog& log)
    {
        log.watch(client);
        client.Open("127.0.0.1", server.LocalPort());
        // May be read after Open because nothing is accepted until the loop runs in waitFor.
        const std::size_t before = accepted.size();
        ASSERT_TRUE(waitFor([&] { return log.connects == 1 && accepted.size() == before + 1; }));
    }

    // A port that refuses: bound, so nobody else takes it, but not listening.
    int refusingPort()
    {
        // Opening a socket that is already open throws, so holder must be closed before this is
        // called a second time in one test.
        holder.open(asio::ip::tcp::v4());
        holder.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        return holder.local_endpoint().port();
    }

    EventLoop loop{EventLoop::Clock::Manual};
    ServerSocket server{loop};
    std::vector<ServerConnection*> accepted;
    std::string serverReceived;
    asio::ip::tcp::socket holder{loop.Context()};
};

TEST_F(TcpClientSocketTest, RefusedConnectionRaisesOnErrorOnly)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    client.Open("127.0.0.1", refusingPort());
    EXPECT_TRUE(log.errors.empty()) << "nothing may be raised from inside Open";
    ASSERT_TRUE(waitFor([&] { return !log.errors.empty(); }));
    // Waits on for a second error or a stray disconnect, which the exact checks below would show.
    drain();
    EXPECT_EQ(log.errors, std::vector<int>{ECONNREFUSED});
    EXPECT_EQ(log.connects, 0);
    EXPECT_EQ(log.disconnects, 0);
    EXPECT_FALSE(client.Active());
    // No connection came about, so there is no endpoint to name.
    EXPECT_EQ(client.RemoteAddress(), "");
    EXPECT_EQ(client.RemotePort(), 0);
}

TEST_F(TcpClientSocketTest, ErrorCodeLeftByTheHandlerIsReportedOnStandardError)
{
    const struct {
        bool swallow;
        bool reported;
    } rows[] = {{true, false}, {false, true}};
    for (const auto& row : rows) {
        TcpClientSocket client(loop);
        ClientLog log;
        log.watch(client, row.swallow);
        testing::internal::CaptureStderr();
        client.Open("127.0.0.1", refusingPort());
        const bool raised = waitFor([&] { return !log.errors.empty(); });
        // Ends the capture before anything is asserted; an early return would leave standard error
        // captured.
        const std::string errors = testing::internal::GetCapturedStderr();
        // Frees holder for the next row, where refusingPort opens it again.
        holder.close();
        ASSERT_TRUE(raised);
        EXPECT_EQ(errors.find("Socket error " + std::to_string(ECONNREFUSED)) != std::string::npos, row.reported)
            << errors;
    }
}

TEST_F(TcpClientSocketTest, BadPortIsAnErrorFromTheLoop)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    // Above the largest port, 65535. Even an argument that can be rejected at once is reported
    // through OnError from the loop, not from inside Open.
    client.Open("127.0.0.1", 70000);
    EXPECT_TRUE(log.errors.empty());
    ASSERT_TRUE(waitFor([&] { return !log.errors.empty(); }));
    EXPECT_FALSE(client.Active());
}

TEST_F(TcpClientSocketTest, HostNameIsResolvedFirst)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    // localhost may resolve to ::1 first, where nothing listens; the next address is tried then.
    client.Open("localhost", server.LocalPort());
    // Stops on an error too, so that a failed lookup shows in the next check instead of as a
    // timeout.
    ASSERT_TRUE(waitFor([&] { return log.connects == 1 || !log.errors.empty(); }));
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
}

// Linux routes the whole of 127/8 on the loopback interface, so 127.0.0.2 is a local address.
TEST_F(TcpClientSocketTest, ConnectsFromTheBindAddress)
{
    // One host given as a literal and one that needs resolving, since the bind address must hold
    // on both paths.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TcpClientSocket client(loop);
        ClientLog log;
        log.watch(client);
        // Set before Open, which starts the connection that is to use it.
        client.SetBindAddress("127.0.0.2");
        client.Open(host, server.LocalPort());
        const std::size_t before = accepted.size();
        ASSERT_TRUE(waitFor([&] {
            return (log.connects == 1 && accepted.size() == before + 1) || !log.errors.empty();
        })) << host;
        ASSERT_TRUE(log.errors.empty()) << host;
        // The server's view is what proves the binding: without it the client would normally come
        // from 127.0.0.1.
        EXPECT_EQ(accepted.back()->RemoteAddress(), "127.0.0.2") << host;
        EXPECT_EQ(accepted.back()->RemotePort(), client.LocalPort()) << host;
        EXPECT_EQ(client.RemoteAddress(), "127.0.0.1") << host;
    }
}

TEST_F(TcpClientSocketTest, BindAddressThatCannotBeUsedIsAnErrorFromTheLoop)
{
    // Not an address; an address of no interface here (TEST-NET-1); one of the other family.
    for (const char* bind : {"no-such-address", "192.0.2.1", "::1"}) {
        TcpClientSocket client(loop);
        ClientLog log;
        log.watch(client);
        client.SetBindAddress(bind);
        client.Open("127.0.0.1", server.LocalPort());
        EXPECT_TRUE(log.errors.empty()) << "nothing may be raised from inside Open";
        ASSERT_TRUE(waitFor([&] { return !log.errors.empty(); })) << bind;
        // Each bad address must give one error in all, so any further one is given time to arrive.
        drain();
        EXPECT_EQ(log.errors.size(), 1u) << bind;
        EXPECT_EQ(log.connects, 0) << bind;
        EXPECT_FALSE(client.Active()) << bind;
    }
    // No attempt may fall back to connecting without the requested address.
    EXPECT_TRUE(accepted.empty());
}

TEST_F(TcpClientSocketTest, ReopensAfterAFailedConnect)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    client.Open("127.0.0.1", refusingPort());
    ASSERT_TRUE(waitFor([&] { return log.errors.size() == 1; }));
    // The same socket is opened again with no Close in between: a failed connect must leave it
    // ready for that.
    client.Open("127.0.0.1", server.LocalPort());
    ASSERT_TRUE(waitFor([&] { return log.connects == 1; }));
    EXPECT_TRUE(client.Active());
    EXPECT_TRUE(client.Write("after retry"));
    ASSERT_TRUE(waitFor([&] { return serverReceived == "after retry"; }));
}

TEST_F(TcpClientSocketTest, ReopensFromInsideItsErrorHandler)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    const int serverPort = server.LocalPort();
    // Open is called while the socket is still raising the error of the first attempt. It must
    // therefore be done with that attempt before it calls the handler, and must not disturb the
    // new one when the handler returns.
    client.OnError = [&](int& code) {
        log.errors.push_back(code);
        code = 0;
        client.Open("127.0.0.1", serverPort);
    };
    client.Open("127.0.0.1", refusingPort());
    ASSERT_TRUE(waitFor([&] { return log.connects == 1; }));
    // A leftover of the failed attempt would show up here as a second error.
    EXPECT_EQ(log.errors.size(), 1u);
    EXPECT_TRUE(client.Active());
}

TEST_F(TcpClientSocketTest, ConnectsWritesReadsAndSeesThePeerClose)
{
    TcpClientSocket client(loop);
    ClientLog log;
    connect(client, log);
    EXPECT_TRUE(client.Active());

    EXPECT_TRUE(client.Write("hello"));
    ASSERT_TRUE(waitFor([&] { return serverReceived == "hello"; }));
    ASSERT_TRUE(accepted[0]->Write("world"));
    ASSERT_TRUE(waitFor([&] { return log.received == "world"; }));

    accepted[0]->Close();
    ASSERT_TRUE(waitFor([&] { return log.disconnects == 1; }));
    EXPECT_FALSE(client.Active());
    // After the peer has closed, Write refuses even though this side never called Close.
    EXPECT_FALSE(client.Write("late"));
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(TcpClientSocketTest, EndpointsAreThoseOfTheConnectionAndOutliveIt)
{
    TcpClientSocket client(loop);
    ClientLog log;
    connect(client, log);
    ServerConnection& peer = *accepted[0];
    EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(client.RemotePort(), server.LocalPort());
    EXPECT_NE(client.LocalPort(), 0);
    EXPECT_EQ(client.LocalPort(), peer.RemotePort());
    EXPECT_EQ(peer.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(peer.LocalPort(), server.LocalPort());

    const int localPort = client.LocalPort();
    peer.Close();
    ASSERT_TRUE(waitFor([&] { return log.disconnects == 1; }));
    // The endpoints are kept from the connection, so they can still be read after it has ended.
    EXPECT_EQ(client.LocalPort(), localPort);
    EXPECT_EQ(client.RemotePort(), server.LocalPort());
}

TEST_F(TcpClientSocketTest, WriteIsFalseUnlessConnected)
{
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    EXPECT_FALSE(client.Write("before open"));
    client.Open("127.0.0.1", server.LocalPort());
    // Open has only started the connection; Write doesn't queue bytes for later but refuses them
    // until OnConnect.
    EXPECT_FALSE(client.Write("while connecting"));
    ASSERT_TRUE(waitFor([&] { return log.connects == 1; }));
    // An empty write on a live connection counts as a success.
    EXPECT_TRUE(client.Write(""));
    EXPECT_TRUE(client.Write("connected"));
    client.Close();
    EXPECT_FALSE(client.Write("after close"));
}

TEST_F(TcpClientSocketTest, CloseRaisesNothingNowOrLater)
{
    // Close is tried once with the connect still under way and once on an established connection.
    const struct {
        const char* name;
        bool waitForConnect;
    } rows[] = {{"while connecting", false}, {"when connected", true}};
    for (const auto& row : rows) {
        TcpClientSocket client(loop);
        ClientLog log;
        log.watch(client);
        client.Open("127.0.0.1", server.LocalPort());
        if (row.waitForConnect) {
            ASSERT_TRUE(waitFor([&] { return log.connects == 1; }));
        }
        // Clears the connect that the second row rightly saw, so that what is counted from here on
        // came after Close.
        log.connects = 0;
        client.Close();
        // Runs the aborted completions of the closed socket, which must stay silent.
        drain();
        EXPECT_EQ(log.connects, 0) << row.name;
        EXPECT_EQ(log.disconnects, 0) << row.name;
        EXPECT_TRUE(log.errors.empty()) << row.name;
        EXPECT_FALSE(client.Active()) << row.name;
    }
}

TEST_F(TcpClientSocketTest, BytesWrittenJustBeforeCloseStillArrive)
{
    TcpClientSocket client(loop);
    ClientLog log;
    connect(client, log);
    bool peerClosed = false;
    accepted[0]->OnDisconnect = [&] { peerClosed = true; };
    EXPECT_TRUE(client.Write("last words"));
    // The loop hasn't run since Write, so Close must not drop bytes that were accepted just before
    // it.
    client.Close();
    // The end of the stream comes after all its bytes, so once the server sees it serverReceived
    // is complete.
    ASSERT_TRUE(waitFor([&] { return peerClosed; }));
    EXPECT_EQ(serverReceived, "last words");
}

TEST_F(TcpClientSocketTest, ManyWritesArriveWholeAndInOrder)
{
    // A peer that reads nothing until every Write was made, so that most of the bytes have to wait
    // in the socket's own queue.
    test::SlowPeer slow(loop.Context());
    asio::ip::tcp::socket& peer = slow.Socket;
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    client.Open("127.0.0.1", slow.Port());
    ASSERT_TRUE(waitFor([&] { return log.connects == 1 && slow.Accepted; }));

    std::string expected;
    for (int i = 0; expected.size() < 8'000'000; ++i) {
        // For i = 3 this is "3:ddd;". The number, the changing letter and the changing length make
        // a lost or swapped piece visible.
        const std::string piece = std::to_string(i) + ":" +
                                  std::string(static_cast<std::size_t>(i % 4999), static_cast<char>('a' + i % 26)) +
                                  ";";
        expected += piece;
        // Every other piece as a message in two parts, cut after its number.
        if (i % 2 == 0) {
            ASSERT_TRUE(client.Write(piece));
        } else {
            // For "3:ddd;" cut is 2, giving the parts "3:" and "ddd;". They must arrive back to
            // back, just as a single Write of the piece would.
            const std::size_t cut = piece.find(':') + 1;
            ASSERT_TRUE(
                client.WriteMessage(std::string_view(piece).substr(0, cut), std::string_view(piece).substr(cut)));
        }
    }
    std::string received;
    std::vector<char> buffer(65536);
    // Each read starts the next one only after its bytes were copied out, because all reads share
    // one buffer. The function captures itself by reference and so must outlive the chain.
    std::function<void()> readMore = [&] {
        peer.async_read_some(asio::buffer(buffer), [&](const std::error_code& error, std::size_t count) {
            received.append(buffer.data(), count);
            if (!error)
                readMore();
        });
    };
    readMore();
    // Another read is under way when this returns, with references to these locals, so the loop
    // must not run again once they are gone.
    ASSERT_TRUE(waitFor([&] { return received.size() >= expected.size(); }));
    EXPECT_TRUE(received == expected) << "the byte stream was reordered or damaged";
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(TcpClientSocketTest, PendingIsWhatThePeerHasNotTakenYet)
{
    test::SlowPeer slow(loop.Context());
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    EXPECT_EQ(client.Pending(), 0u);
    client.Open("127.0.0.1", slow.Port());
    ASSERT_TRUE(waitFor([&] { return log.connects == 1 && slow.Accepted; }));

    // Written until the kernel takes no more; from then on every write waits whole.
    const std::string piece(1000, 'p');
    std::size_t written = 0;
    // The limit ends the loop if Pending never rises, and the assertion below then fails instead
    // of the test writing for ever.
    while (client.Pending() == 0 && written < 64'000'000) {
        ASSERT_TRUE(client.Write(piece));
        written += piece.size();
    }
    const std::size_t waiting = client.Pending();
    ASSERT_GT(waiting, 0u);
    ASSERT_TRUE(client.Write(piece));
    written += piece.size();
    // Exact because the loop doesn't run between the two readings, so nothing can leave the queue.
    // If the kernel took 400 bytes of the last piece, 600 wait, and 1600 after this write.
    EXPECT_EQ(client.Pending(), waiting + piece.size());

    // The peer reads it all: nothing waits any more.
    std::size_t received = 0;
    std::vector<char> buffer(65536);
    std::function<void()> readMore = [&] {
        slow.Socket.async_read_some(asio::buffer(buffer), [&](const std::error_code& error, std::size_t count) {
            received += count;
            if (!error)
                readMore();
        });
    };
    readMore();
    // Counts the bytes the kernel took as well as those that waited, so equality means nothing was
    // lost or sent twice.
    ASSERT_TRUE(waitFor([&] { return received == written; }));
    EXPECT_EQ(client.Pending(), 0u);
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(TcpClientSocketTest, ResetByThePeerIsAnError)
{
    // This constructor opens, binds and listens in one go; port 0 lets the system choose.
    asio::ip::tcp::acceptor raw(loop.Context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket peer(loop.Context());
    bool peerAccepted = false;
    raw.async_accept(peer, [&](const std::error_code& error) { peerAccepted = !error; });
    TcpClientSocket client(loop);
    ClientLog log;
    log.watch(client);
    client.Open("127.0.0.1", raw.local_endpoint().port());
    ASSERT_TRUE(waitFor([&] { return log.connects == 1 && peerAccepted; }));
    // Makes the close below send a reset, which the client must report as an error and not as a
    // disconnect.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    ASSERT_TRUE(waitFor([&] { return !log.errors.empty(); }));
    EXPECT_EQ(log.errors, std::vector<int>{ECONNRESET});
    EXPECT_EQ(log.disconnects, 0);
    EXPECT_FALSE(client.Active());
}

TEST_F(TcpClientSocketTest, ClientMayBeDestroyedInsideItsNotifications)
{
    const char* const cases[] = {"OnRead", "OnDisconnect"};
    for (const char* where : cases) {
        auto client = std::make_unique<TcpClientSocket>(loop);
        ClientLog log;
        connect(*client, log);
        const std::string which = where;
        if (which == "OnRead") {
            // Destroys the socket and the handler that is running, so the socket must not touch
            // its own members after the call. Set after connect, which installs the log's
            // handlers.
            client->OnRead = [&](std::string_view) { client.reset(); };
        } else {
            client->OnDisconnect = [&] { client.reset(); };
        }
        ServerConnection& peer = *accepted.back();
        // Data followed by a close sets off both notifications. In the OnDisconnect case the bytes
        // go to the log first and the client is destroyed at the end of the stream.
        peer.Write("bye");
        peer.Close();
        ASSERT_TRUE(waitFor([&] { return client == nullptr; })) << where;
        // Completions of the destroyed client may still be queued, and running them must not reach
        // it.
        drain();
    }
}

TEST_F(TcpClientSocketTest, HandlerThatThrowsIsReportedAndReadingGoesOn)
{
    TcpClientSocket client(loop);
    ClientLog log;
    connect(client, log);
    int reads = 0;
    client.OnRead = [&](std::string_view bytes) {
        // Appended before the throw, so that the bytes of the failing call count as well.
        log.received.append(bytes);
        if (++reads == 1)
            throw std::runtime_error("handler failed");
    };
    testing::internal::CaptureStderr();
    accepted[0]->Write("one");
    // Kept in a variable and checked only after the capture has ended. Waiting here also keeps
    // "one" and "two" in separate reads, so the second needs a handler call after the one that
    // threw.
    const bool first = waitFor([&] { return reads == 1; });
    accepted[0]->Write("two");
    const bool second = waitFor([&] { return log.received == "onetwo"; });
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_NE(errors.find("handler failed"), std::string::npos) << errors;
}

}  // namespace
}  // namespace kestrel
