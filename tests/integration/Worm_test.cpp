// Two real nodes joined by the worm tunnel on loopback, each with its own AGWPE simulator: node A
// (worm address 127.0.0.2) hears a station on its port 1 for its TCP listener LA and sends the frame
// through the tunnel to node B (worm address 127.0.0.3), whose TCP listener LB transmits it on B's
// port 2. Linux routes all of 127/8 on the loopback, so the two addresses need no set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <functional>

#include "integration/NodeFixture.h"
#include "support/AgwBytes.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string AddressA = "127.0.0.2";
const std::string AddressB = "127.0.0.3";
const std::string Marker = "2:MARK>APRS,MK*:end";

// A port the kernel gives for port 0 at the address, free there when it is asked.
unsigned short FreePort(asio::io_context& context, const std::string& address)
{
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address(address), 0});
    return probe.local_endpoint().port();
}

bool PortFree(asio::io_context& context, const std::string& address, unsigned short port)
{
    asio::ip::tcp::acceptor probe(context);
    std::error_code error;
    probe.open(asio::ip::tcp::v4(), error);
    probe.bind({asio::ip::make_address(address), port}, error);
    return !error;
}

// What the node sent its engine as K: "port:frame" with every H bit shown, the marker left out.
std::vector<std::string> Transmitted(const SimNode& node)
{
    std::vector<std::string> frames;
    for (const sim::SimMessage& message : node.sim->Sent())
        if (message.kind == 'K' && !message.data.empty())
            frames.push_back(std::to_string(message.port) + ":" + ax25::FrameToDetailedText(message.data.substr(1)));
    std::erase(frames, Marker);
    return frames;
}

bool LoggedLike(const SimNode& node, const std::string& start, const std::string& end)
{
    const auto lines = node.Log();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(start) && line.ends_with(end); });
}

// The node's log, for a failure message.
std::string LogText(const SimNode& node)
{
    std::string text;
    for (const std::string& line : node.Log())
        text += line + "\n";
    return text;
}

const std::string RouteGoneLine = "{L2WORM} <OnL2WCConnect> Route Found, now marked as inactive Previous(TRUE)";

class WormNodes : public ::testing::Test {
protected:
    // Each node's worm server on a port of its own, so that a port in a message or listing tells
    // which node it belongs to.
    WormNodes()
    {
        portA = FreePort(context, AddressA);
        do
            portB = FreePort(context, AddressB);
        while (portB == portA);
    }

    // Both servers on one port number, as nodes usually are (each on its own address).
    void SharePort()
    {
        do
            portA = FreePort(context, AddressA);
        while (!PortFree(context, AddressB, portA));
        portB = portA;
    }

    // A: LA tunnels port 1 to B's LB; MK repeats port 1 to port 2 on the radio, for the marker.
    std::string IniA() const
    {
        return "CALLSIGN=NODEA\nTRACE=3\n[L2WORM]\nBIND=" + AddressA +
               "\n[LISTENER]\nLA=1,1,LA,TCP:" + std::to_string(portA) + "\nMK=1,2,MK\n[ROUTES]\nLB=" + AddressB + ":" +
               std::to_string(portB) + "\n";
    }
    // B: LB's server transmits on port 2; MK as on A; the console for W.
    std::string IniB(const std::string& worm = "") const
    {
        return "CALLSIGN=NODEB\nTRACE=3\n[CLI]\nACTIVE=YES\n[L2WORM]\nBIND=" + AddressB + "\n" + worm +
               "[LISTENER]\nLB=2,2,LB,TCP:" + std::to_string(portB) + "\nMK=1,2,MK\n";
    }

    void WaitUp(SimNode& node, const std::string& call, const std::string& listener, int radioPort, int tcpPort)
    {
        const std::string serverLine = "{L2WS} Listener Active at TCP(*." + std::to_string(tcpPort) + ") Port(" +
                                       std::to_string(radioPort) + ") Call(" + listener + ")";
        const auto rawRequests = std::count(node.arrived.begin(), node.arrived.end(), 'k');
        ASSERT_TRUE(RunUntil(
            context,
            [&] {
                // Raw frames reach the node once the simulator took its k.
                return std::count(node.arrived.begin(), node.arrived.end(), 'k') > rawRequests &&
                       node.Logged("{KESTREL} Event <OnPort> AGWPE(" + call + ")") && node.sim->Registered(call) &&
                       node.Logged(serverLine);
            },
            10s))
            << node.node->Stderr() << LogText(node);
    }
    void StartA()
    {
        a.Start(IniA());
        WaitUp(a, "NODEA", "LA", 1, portA);
    }
    void StartB(const std::string& worm = "")
    {
        b.Start(IniB(worm));
        WaitUp(b, "NODEB", "LB", 2, portB);
    }
    // Stops B and starts it again on the same engine and ports, with a fresh log.
    void RestartB()
    {
        b.node->Signal(SIGTERM);
        ASSERT_EQ(b.node->Wait(5s), 0);
        std::filesystem::remove(b.directory / "KESTREL.LOG");
        b.StartNode(IniB(), b.sim->Port());
        WaitUp(b, "NODEB", "LB", 2, portB);
    }

    // Every frame the node heard before the marker has been decided once the marker is back.
    void Settle(SimNode& node)
    {
        ASSERT_TRUE(node.Inject(1, "MARK>APRS,MK:end"));
        ASSERT_TRUE(RunUntil(
            context,
            [&] {
                const auto& sent = node.sim->Sent();
                return !sent.empty() && sent.back().kind == 'K' && sent.back().data.size() > 1 &&
                       "2:" + ax25::FrameToDetailedText(sent.back().data.substr(1)) == Marker;
            },
            5s))
            << LogText(node);
    }
    // Waits until the node transmitted that many frames and gives them.
    std::vector<std::string> WaitTransmitted(SimNode& node, std::size_t count, SimNode& other)
    {
        EXPECT_TRUE(RunUntil(
            context, [&] { return Transmitted(node).size() >= count; }, 5s))
            << "receiving node:\n"
            << LogText(node) << "sending node:\n"
            << LogText(other);
        return Transmitted(node);
    }

    // A command of station OP on B's console (port 2) and the node's reply.
    std::string Console(const std::string& line)
    {
        auto replies = [&] {
            std::vector<std::string> texts;
            for (const sim::SimMessage& message : b.sim->Sent())
                if (message.kind == 'D' && message.to == "OP")
                    texts.push_back(message.data);
            return texts;
        };
        if (!b.sim->StationConnected(2, "OP", "NODEB")) {
            EXPECT_TRUE(b.sim->ConnectStation(2, "OP", "NODEB"));
            EXPECT_TRUE(RunUntil(
                context, [&] { return !replies().empty(); }, 5s));
        }
        const std::size_t before = replies().size();
        EXPECT_TRUE(b.sim->StationSend(2, "OP", "NODEB", line + "\r"));
        if (!RunUntil(
                context, [&] { return replies().size() > before; }, 5s))
            return "<nothing>";
        return replies().back();
    }
    // B's W listing with its routes.
    std::string WormListing(const std::string& routes) const
    {
        return "Worm TCP Listeners Configured\r2:LB listening at TCP(*:" + std::to_string(portB) +
               ")\rRemote Digipeaters Routes\r" + routes;
    }
    std::string RouteBack(const char* active) const
    {
        return "VIA(LA) @ " + AddressA + ":" + std::to_string(portA) + " Active(" + active + ")\r";
    }

    asio::io_context context;
    // The test's name as a directory name: a parameterised test's holds a '/'.
    const std::string name = [] {
        std::string text = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(text.begin(), text.end(), '/', '-');
        return text;
    }();
    SimNode a{context, "worm-" + name + "-a"};
    SimNode b{context, "worm-" + name + "-b"};
    unsigned short portA = 0;
    unsigned short portB = 0;
};

// Both ways through the tunnel. The announcement carries the port the sender connected to, and the
// receiver connects back on it: the nodes of a tunnel listen on one port number.
TEST_F(WormNodes, FrameCrossesAndTheRouteBackIsLearntFromTheAnnouncement)
{
    SharePort();
    ASSERT_NO_FATAL_FAILURE(StartB());
    ASSERT_NO_FATAL_FAILURE(StartA());
    ASSERT_TRUE(a.Inject(1, "SRC>DST,LA,LB:hello"));
    // A marked LA when it heard the frame, B marks LB as it transmits it.
    EXPECT_THAT(WaitTransmitted(b, 1, a), ElementsAre("2:SRC>DST,LA*,LB*:hello"));
    Settle(a);
    EXPECT_THAT(Transmitted(a), IsEmpty()) << "a tunnelled frame does not go on A's radio";

    // The announcement gave B the way back to A's server, not yet connected.
    EXPECT_EQ(Console("W"), WormListing(RouteBack("FALSE")));

    ASSERT_TRUE(b.Inject(2, "SRC2>DST,LB,LA:back"));
    EXPECT_THAT(WaitTransmitted(a, 1, b), ElementsAre("1:SRC2>DST,LB*,LA*:back"));
    Settle(b);
    EXPECT_THAT(Transmitted(b), ElementsAre("2:SRC>DST,LA*,LB*:hello"));
    EXPECT_EQ(Console("W"), WormListing(RouteBack("TRUE")));
}

TEST_F(WormNodes, PeerClosingEndsTheConnectionAndTheNextFrameAnnouncesAgain)
{
    SharePort();
    ASSERT_NO_FATAL_FAILURE(StartB());
    ASSERT_NO_FATAL_FAILURE(StartA());
    ASSERT_TRUE(a.Inject(1, "SRC>DST,LA,LB:hello"));
    ASSERT_THAT(WaitTransmitted(b, 1, a), ElementsAre("2:SRC>DST,LA*,LB*:hello"));

    ASSERT_NO_FATAL_FAILURE(RestartB());
    ASSERT_TRUE(RunUntil(
        context, [&] { return a.Logged(RouteGoneLine); }, 5s))
        << LogText(a);
    EXPECT_EQ(Console("W"), WormListing("")) << "a new B knows no route back yet";

    ASSERT_TRUE(a.Inject(1, "SRC>DST,LA,LB:again"));
    EXPECT_THAT(WaitTransmitted(b, 2, a), ElementsAre("2:SRC>DST,LA*,LB*:hello", "2:SRC>DST,LA*,LB*:again"));
    EXPECT_EQ(
        a.CountLogged("{L2WC} TCP/IP Socket CallSign(LB) Opened IP(" + AddressB + ":" + std::to_string(portB) + ")"),
        2);
    EXPECT_EQ(a.CountLogged("{L2WORM} Sending Routing Frame thru the Worm Tunnel with "), 2);
    EXPECT_EQ(Console("W"), WormListing(RouteBack("FALSE"))) << "the new connection announced A again";
}

struct AllowCase {
    const char* name;
    std::string allow;
    bool served;
};

void PrintTo(const AllowCase& c, std::ostream* os)
{
    *os << c.name;
}

const AllowCase allowCases[] = {
    {"PeerNotListedIsRefused", "ALLOW=127.0.0.9\n", false},
    {"ListedPeerIsServed", "ALLOW=127.0.0.9,127.0.0.2\n", true},
};

class WormAllow : public WormNodes, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(WormAllow, OnlyListedPeersReachTheRadio)
{
    const AllowCase& c = GetParam();
    SharePort();
    ASSERT_NO_FATAL_FAILURE(StartB(c.allow));
    ASSERT_NO_FATAL_FAILURE(StartA());
    ASSERT_TRUE(a.Inject(1, "SRC>DST,LA,LB:hello"));
    const std::string refusedStart = "{L2WS} Connection from (" + AddressA + ":";
    const std::string refusedEnd = ") refused, not in [L2WORM] ALLOW";
    if (c.served) {
        EXPECT_THAT(WaitTransmitted(b, 1, a), ElementsAre("2:SRC>DST,LA*,LB*:hello"));
        EXPECT_FALSE(LoggedLike(b, refusedStart, refusedEnd));
        return;
    }
    ASSERT_TRUE(RunUntil(
        context, [&] { return LoggedLike(b, refusedStart, refusedEnd); }, 5s))
        << LogText(b);
    // A sees its connection end at once; B neither transmits nor learns a route.
    ASSERT_TRUE(RunUntil(
        context, [&] { return a.Logged(RouteGoneLine); }, 5s))
        << LogText(a);
    Settle(b);
    EXPECT_THAT(Transmitted(b), IsEmpty());
    EXPECT_EQ(Console("W"), WormListing(""));
    Settle(a);
    EXPECT_THAT(Transmitted(a), IsEmpty()) << "the frame does not fall back to A's radio";
}

INSTANTIATE_TEST_SUITE_P(Cases, WormAllow, ::testing::ValuesIn(allowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TCP listener of the test in place of B's server: the bytes A writes once connected.
TEST_F(WormNodes, TunnelCarriesTheAnnouncementThenTheFrame)
{
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address(AddressB), portB});
    asio::ip::tcp::socket peer(context);
    std::string received;
    std::array<char, 512> chunk{};
    std::function<void()> readMore = [&] {
        peer.async_read_some(asio::buffer(chunk), [&](const std::error_code& error, std::size_t size) {
            received.append(chunk.data(), size);
            if (!error)
                readMore();
        });
    };
    bool accepted = false;
    acceptor.async_accept(peer, [&](const std::error_code& error) {
        accepted = !error;
        if (accepted)
            readMore();
    });
    ASSERT_NO_FATAL_FAILURE(StartA());
    ASSERT_TRUE(a.Inject(1, "SRC>DST,LA,LB:hello"));

    const auto complete = [&] {
        const auto messages = AgwMessages(received);
        return std::count_if(messages.begin(), messages.end(), [](const AgwWire& m) { return m.kind != '?'; });
    };
    // The kernel may cut the one write A makes: read until both messages are whole.
    ASSERT_TRUE(RunUntil(
        context, [&] { return complete() >= 2; }, 5s))
        << Hex(received) << LogText(a);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peer.remote_endpoint().address().to_string(), AddressA) << "A connects from its BIND address";

    const std::string frame = std::string(1, '\0') + *sim::FrameFromText("SRC>DST,LA*,LB:hello");
    const std::vector<AgwWire> messages = AgwMessages(received);
    ASSERT_EQ(AgwKinds(messages), "ZD") << Hex(received);
    // Port byte 0 (a route has no radio port), kind, calls zero-filled to 10 bytes, 16-bit length.
    EXPECT_EQ(Hex(messages[0].header), Hex(AgwHeader('Z', 0, 2, "LA", "LB")));
    const std::string announced = {static_cast<char>(portB & 0xFF), static_cast<char>(portB >> 8)};
    EXPECT_EQ(Hex(messages[0].data), Hex(announced)) << "the route's port, low byte first";
    EXPECT_EQ(Hex(messages[1].header), Hex(AgwHeader('D', 0, frame.size(), "LA", "LB")));
    EXPECT_EQ(Hex(messages[1].data), Hex(frame)) << "the engine's raw frame with LA's H bit set";
    EXPECT_EQ(received.size(), 36 + 2 + 36 + frame.size()) << "nothing else";
    Settle(a);
    EXPECT_THAT(Transmitted(a), IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
