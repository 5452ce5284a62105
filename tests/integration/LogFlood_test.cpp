// Floods from outside against the real node: each source of level-1 lines writes a few lines a
// second and counts the rest, so the log stays small and every line is still accounted for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "integration/NodeFixture.h"
#include "support/AgwBytes.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// Starts a real node, floods it from outside and checks its log file by arithmetic: the lines
// written plus the number its count lines give must equal the number sent. Each test calls start
// first, notes the time, floods, and waits for proof that the node handled the whole flood.
// Account then sums up the log lines that begin alike, and ExpectBounded holds the sum against the
// number sent and the time it took. The floods are refused console commands, route announcements
// past the table's limit, and connections from an address not on the ALLOW list.
const std::string Node = "N0CALL-10";
const std::string CountEnd = " more lines like it left out)";

// The lines of one source: how many were written as they came, and how many the count lines
// say were left out.
struct Accounted {
    int written = 0;
    long leftOut = 0;
};

// A count line is taken for this source only if it begins with the same text as the lines it
// stands for, so start has to be the part they share, without a varying call or port.
Accounted Account(const std::vector<std::string>& log, const std::string& start)
{
    Accounted accounted;
    for (const std::string& line : log) {
        if (!line.starts_with(start))
            continue;
        if (!line.ends_with(CountEnd)) {
            ++accounted.written;
            continue;
        }
        // The last " (" is searched for because the message may hold one itself, as "Connection
        // from (" does. Skipping its two characters leaves "195 more lines like it left out)",
        // where stol stops at the blank and gives 195.
        const std::size_t open = line.rfind(" (");
        accounted.leftOut += std::stol(line.substr(open + 2));
    }
    return accounted;
}

// At most five lines of a source in each second the flood took, and the rest counted.
void ExpectBounded(const Accounted& accounted, long sent, std::chrono::steady_clock::duration took)
{
    // Whole seconds, plus two for the part cut off and for a flood that straddles the change of a
    // second. A flood of 300 ms gives 0 + 2, so at most 10 lines; one of 1400 ms gives 1 + 2, so
    // at most 15.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000 + 2;
    EXPECT_LE(accounted.written, 5 * seconds);
    EXPECT_EQ(accounted.written + accounted.leftOut, sent) << "every line of the flood is accounted for";
}

class LogFloods : public ::testing::Test {
protected:
    void start(const std::string& ini)
    {
        node.Start("CALLSIGN=" + Node + "\nTRACE=2\n" + ini);
        ASSERT_TRUE(RunUntil(
            context,
            [&] { return node.Logged("{KESTREL} Event <OnPort> AGWPE(" + Node + ")") && node.sim->Registered(Node); },
            10s))
            << node.node->Stderr();
    }
    // The refusals the station got; several may share a message.
    int refusalsTo(const std::string& station) const
    {
        int count = 0;
        const std::string refusal = "*** ERROR, not authorized\r";
        for (const sim::SimMessage& message : node.sim->Sent())
            if (message.kind == 'D' && message.to == station)
                for (std::size_t at = message.data.find(refusal); at != std::string::npos;
                     at = message.data.find(refusal, at + 1))
                    ++count;
        return count;
    }

    asio::io_context context;
    // Declared after context, which it keeps a reference to, so it is also destroyed first.
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(LogFloods, AStationGivingSysopCommandsPerFrame)
{
    start("[CLI]\nACTIVE=YES\nSYSOP=OP-1\n");
    ASSERT_TRUE(node.sim->ConnectStation(1, "STAT-1", Node));
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.Logged("{KESTREL} Event <OnConnect>"); }, 5s));
    const auto began = std::chrono::steady_clock::now();
    constexpr int Frames = 200;
    // The two commands alternate, so lines with different text still have to share one bound.
    // STAT-1 is not the SYSOP of the INI, so each is refused.
    for (int i = 0; i < Frames; ++i)
        ASSERT_TRUE(node.sim->StationSend(1, "STAT-1", Node, i % 2 == 0 ? "K 5\r" : "T 500\r"));
    ASSERT_TRUE(RunUntil(
        context, [&] { return refusalsTo("STAT-1") == Frames; }, 20s))
        << refusalsTo("STAT-1");
    // Taken before the wait below, which would otherwise raise the number of lines allowed.
    const auto took = std::chrono::steady_clock::now() - began;
    // The count of the last second follows once it ends.
    RunUntil(
        context, [] { return false; }, 1200ms);
    ExpectBounded(Account(node.Log(), "{KESTREL} Command "), Frames, took);
}

TEST_F(LogFloods, APeerAnnouncingNewCallsBeyondTheRouteTable)
{
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short tcpPort = probe.local_endpoint().port();
    // The kernel chose this port for port 0; it is given up here so that the node can listen on
    // it.
    probe.close();
    start("[L2WORM]\nBIND=127.0.0.1\n[LISTENER]\nLT=1,1,LT,TCP:" + std::to_string(tcpPort) + "\n");
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            return node.Logged("{L2WS} Listener Active at TCP(*." + std::to_string(tcpPort) + ") Port(1) Call(LT)");
        },
        5s));
    asio::ip::tcp::socket peer(context);
    peer.connect({asio::ip::make_address("127.0.0.1"), tcpPort});
    constexpr int Calls = 250;
    // The port as two bytes, low byte first: 8080 is 0x1F90 and goes out as 0x90 0x1F.
    const std::string port = {static_cast<char>(tcpPort & 0xFF), static_cast<char>(tcpPort >> 8)};
    std::string announcements;
    for (int i = 0; i < Calls; ++i)
        announcements += AgwMessage('Z', 0, port, "ZC" + std::to_string(i), "LT");
    const auto began = std::chrono::steady_clock::now();
    asio::write(peer, asio::buffer(announcements));
    const std::string refused = "{L2WORM} ERROR Can not create Client Route to Port(0) Call(";
    // The first 100 calls get a route and log no refusal, so 150 of the 250 are expected in the
    // log.
    const long beyond = Calls - 100;
    // The sum reaches the total only when the last count line is in the log, so this wait covers
    // that line too and needs no fixed pause after it.
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            const Accounted accounted = Account(node.Log(), refused);
            return accounted.written + accounted.leftOut == beyond;
        },
        10s))
        << Account(node.Log(), refused).written;
    const auto took = std::chrono::steady_clock::now() - began;
    ExpectBounded(Account(node.Log(), refused), beyond, took);
}

TEST_F(LogFloods, PeersRefusedByAllow)
{
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short tcpPort = probe.local_endpoint().port();
    probe.close();
    start("[L2WORM]\nBIND=127.0.0.1\nALLOW=127.0.0.9\n[LISTENER]\nLT=1,1,LT,TCP:" + std::to_string(tcpPort) + "\n");
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            return node.Logged("{L2WS} Listener Active at TCP(*." + std::to_string(tcpPort) + ") Port(1) Call(LT)");
        },
        5s));
    constexpr int Peers = 60;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < Peers; ++i) {
        // Closed again at the end of each pass, so the peers come one after another, each as a new
        // connection.
        asio::ip::tcp::socket peer(context);
        peer.connect({asio::ip::make_address("127.0.0.1"), tcpPort});
    }
    // Ends before the peer's port, which changes with the connection; with it, the lines would not
    // add up as one source.
    const std::string refused = "{L2WS} Connection from (127.0.0.1:";
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            const Accounted accounted = Account(node.Log(), refused);
            return accounted.written + accounted.leftOut == Peers;
        },
        10s))
        << Account(node.Log(), refused).written;
    const auto took = std::chrono::steady_clock::now() - began;
    ExpectBounded(Account(node.Log(), refused), Peers, took);
}

}  // namespace
}  // namespace kestrel::test
