// Writes are gathered per turn of the loop: what the handlers ready at once write to a connection
// goes out together once they have run (one send for a whole batch of answers, whichever
// connection's event caused them), still in order, and is not lost when the handler closes the
// socket.
#include "platform/TcpClientSocket.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/TcpStreamFixture.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

using TcpStreamWritesTest = test::TcpStreamTest;

// The first write is made outside any handler and the other three inside OnRead, so both ways of
// getting to Write are checked for holding bytes back.
TEST_F(TcpStreamWritesTest, AnswersOfOneReadWaitForTheHandlerThenGoInOrder)
{
    std::vector<std::size_t> onWireDuringHandler;
    int reads = 0;
    client.OnRead = [&](std::string_view) {
        ++reads;
        for (const char* answer : {"one;", "two;", "three;"}) {
            // A failed ASSERT returns from the lambda only, so the test body would still go on to
            // its own checks.
            ASSERT_TRUE(client.Write(answer));
            // Sampled after every Write: bytes already sent would be readable at the peer and make
            // the count nonzero.
            onWireDuringHandler.push_back(peer.available());
        }
    };
    ASSERT_TRUE(client.Write("first;"));
    EXPECT_EQ(peer.available(), 0u) << "a write waits for the loop's turn";
    // Reading all six bytes also clears the peer's buffer; leftovers would be counted by
    // available() in the handler.
    EXPECT_EQ(peerReads(6), "first;");

    peerSends("go");
    ASSERT_TRUE(loop.RunUntil([&] { return reads == 1; }, 5s));
    EXPECT_EQ(onWireDuringHandler, (std::vector<std::size_t>{0, 0, 0}));
    // 4 + 4 + 6 bytes, the three answers without gap or reordering.
    EXPECT_EQ(peerReads(14), "one;two;three;");
    EXPECT_TRUE(errors.empty());
}

TEST_F(TcpStreamWritesTest, AnswersHeldForTheHandlerArePendingUntilTheyLeave)
{
    std::vector<std::size_t> pending;
    client.OnRead = [&](std::string_view) {
        for (const char* answer : {"one;", "two;"}) {
            ASSERT_TRUE(client.Write(answer));
            // Counts bytes and not writes: 4 after "one;", 8 once "two;" has joined it.
            pending.push_back(client.Pending());
        }
    };
    peerSends("go");
    // This read turns the loop, which is what runs OnRead, so pending may be looked at only
    // afterwards.
    EXPECT_EQ(peerReads(8), "one;two;");
    EXPECT_EQ(pending, (std::vector<std::size_t>{4, 8}));
    EXPECT_EQ(client.Pending(), 0u);
}

TEST_F(TcpStreamWritesTest, WritesToAnotherConnectionLeaveTogetherAfterTheHandler)
{
    // A second pair of sockets on the same loop and acceptor: the event arrives on client, the
    // writes go to other.
    asio::ip::tcp::socket otherPeer{loop.Context()};
    bool accepted = false;
    acceptor.async_accept(otherPeer, [&](const std::error_code& error) { accepted = !error; });
    TcpClientSocket other{loop};
    bool connected = false;
    other.OnConnect = [&] { connected = true; };
    other.Open("127.0.0.1", acceptor.local_endpoint().port());
    // Connecting and accepting complete separately, so both flags are needed before the pair can
    // be used.
    ASSERT_TRUE(loop.RunUntil([&] { return connected && accepted; }, 5s));

    std::vector<std::size_t> onWireDuringHandler;
    client.OnRead = [&](std::string_view) {
        for (const char* frame : {"a;", "b;", "c;"}) {
            ASSERT_TRUE(other.Write(frame));
            onWireDuringHandler.push_back(otherPeer.available());
        }
    };
    peerSends("go");
    std::string bytes(6, '\0');
    bool done = false;
    // peerReads serves only the fixture's peer, so this socket needs its own read; bytes must
    // outlive it, as the buffer merely refers to it.
    asio::async_read(otherPeer, asio::buffer(bytes), [&](const std::error_code&, std::size_t) { done = true; });
    ASSERT_TRUE(loop.RunUntil([&] { return done; }, 5s));
    EXPECT_EQ(bytes, "a;b;c;");
    EXPECT_EQ(onWireDuringHandler, (std::vector<std::size_t>{0, 0, 0}));
}

TEST_F(TcpStreamWritesTest, AnswerWrittenBeforeTheHandlerClosesIsDelivered)
{
    client.OnRead = [&](std::string_view) {
        client.Write("bye");
        // Closes while "bye" is still queued in the same handler, so the close has to let that
        // data out first.
        client.Close();
    };
    peerSends("quit");
    EXPECT_EQ(peerReads(3), "bye");
    std::error_code closed;
    char byte = 0;
    bool ended = false;
    // With "bye" consumed, one more read shows how the connection ended: eof means an orderly
    // close, where a reset would give another error.
    peer.async_read_some(asio::buffer(&byte, 1), [&](const std::error_code& error, std::size_t) {
        closed = error;
        ended = true;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return ended; }, 5s));
    EXPECT_EQ(closed, asio::error::eof);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TcpStreamWritesTest, PeerGoneWhenTheAnswersLeaveIsReportedOnce)
{
    int reads = 0;
    client.OnRead = [&](std::string_view) {
        ++reads;
        // The peer resets the connection before the held answer is flushed.
        peer.set_option(asio::socket_base::linger(true, 0));
        // With linger on and a timeout of 0, closing sends a reset instead of the usual orderly
        // end.
        peer.close();
        // 50 writes of 1000 bytes follow the reset, yet the failure must give one entry in errors,
        // not one per write.
        for (int i = 0; i < 50; ++i)
            client.Write(std::string(1000, 'x'));
    };
    peerSends("go");
    // The error may come in a later turn than the read, so the wait covers both.
    ASSERT_TRUE(loop.RunUntil([&] { return reads == 1 && !errors.empty(); }, 5s));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.Write("late"));
}

}  // namespace
}  // namespace kestrel
