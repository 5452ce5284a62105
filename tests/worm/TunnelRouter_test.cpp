/*
 * Runs the router of one node, A, against peers played by the test, and checks which frames it
 * takes, what it sends and how its route table changes. A frame offered by a listener goes out
 * through the client of the route to the next hop, which is opened on demand; a frame from a
 * peer's server goes to a radio port. RouteFrame and Announce stand for those two entrances, and a
 * route's memory socket shows what its peer would read. Many tests compare the router's log lines
 * exactly, so the setup ends by clearing the log.
 */
#include "worm/TunnelRouter.h"

#include <chrono>
#include <functional>
#include <stdexcept>

#include "digi/DigiFixture.h"
#include "platform/MemoryClientSocket.h"
#include "platform/TcpClientSocket.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Heard on node A's port 1 for its TCP listener LA, on its way to node B's listener LB.
constexpr const char* TowardsLB = "SRC>DST,LA*,LB:hi";

// Node A's router, with an active path editor and a connected link; every client it makes gets a
// memory socket whose peer the test plays.
class WormRouter : public DigiFixture {
protected:
    WormRouter()
    {
        // Log settings go in before SetActive, so that what switching on says reaches the capture
        // file. The server is made last because it reports to the router, and ClearLog then
        // removes all lines of the setup.
        Activate();
        worm = std::make_unique<TunnelRouter>(
            loop, paths, *link, [] { return std::unique_ptr<ClientSocket>(std::make_unique<MemoryClientSocket>()); });
        worm->Log().Debug = "YES";
        worm->Log().Trace = 5;
        worm->Log().LogFileName = capture.FileName();
        worm->SetActive(true);
        server = std::make_unique<TunnelServer>(loop, *worm);
        ClearLog();
    }

    TunnelRoute& RouteOf(const std::string& call)
    {
        // FindRoute numbers entries from 1 and returns 0 for none, hence the subtraction. Throwing
        // on 0 keeps a misspelt call in a test from reading in front of the table.
        const int found = worm->FindRoute(0, call, false);
        if (found == 0)
            throw std::logic_error("no route to " + call);
        return worm->Routes[found - 1];
    }

    // The route's connection as its peer sees it.
    MemoryClientSocket& Peer(const std::string& call)
    {
        // The cast is needed because the client hands out its socket as the general type. It gives
        // null for a missing socket too, so one check covers both cases.
        auto* socket = dynamic_cast<MemoryClientSocket*>(RouteOf(call).Client->Socket());
        if (socket == nullptr)
            throw std::logic_error("the client of " + call + " has no socket");
        return *socket;
    }

    // What the peer read so far; worm messages have the engine's header layout.
    std::vector<AgwWire> PeerRead(const std::string& call) { return AgwMessages(Peer(call).TakeWritten()); }

    // The repeater's offer of a frame heard for the TCP listener of the call.
    bool RouteFrame(const std::string& text, const std::string& call = "LA", int port = 1)
    {
        // Builds the listener that heard the frame: same port in and out, and tcp set. The result
        // is the router's own answer, true when it took the frame. The listener's port is 8022
        // whatever port the route has, which matters when reading announcements.
        Listener listener;
        listener.inPort = port;
        listener.outPort = port;
        listener.call = call;
        listener.tcp = 1;
        listener.tcpPort = 8022;
        listener.auth = 255;
        const std::string frame = RawFrame(text);
        return worm->Offer(port, call, ax25::DecodeFrame(frame), listener);
    }

    // An announcement reaching one of the router's servers.
    void Announce(const std::string& call, const std::string& address, int port)
    {
        // Calls the router's report method directly, so the address can be any text a test needs
        // and no network connection has to come from there.
        worm->OnPeerAnnouncement(*server, 1, call, address, port);
    }

    std::vector<std::string> RouterLines() const { return LoggedStarting("{L2WORM}"); }

    // Declared before the server, which refers to it, so at teardown the server goes first.
    std::unique_ptr<TunnelRouter> worm;
    // A server of node A's listener LB on radio port 2, reporting to the router; never switched on.
    std::unique_ptr<TunnelServer> server;
};

TEST_F(WormRouter, FirstFrameOpensTheRouteAndAnnouncesItAheadOfTheFrame)
{
    ASSERT_TRUE(worm->AddConfiguredRoute("LB", "10.0.0.2", 8022));
    ClearLog();

    EXPECT_TRUE(RouteFrame(TowardsLB));
    // The route counts as active from the moment its client is opened, not from the peer's accept.
    // This is what keeps a second frame from opening it again.
    EXPECT_TRUE(RouteOf("LB").Active);
    MemoryClientSocket& peer = Peer("LB");
    EXPECT_EQ(peer.OpenCount, 1);
    EXPECT_EQ(peer.RemoteAddress(), "10.0.0.2");
    EXPECT_EQ(peer.RemotePort(), 8022);
    EXPECT_TRUE(WasLogged("{L2WC} TCP/IP Socket CallSign(LB) Opened IP(10.0.0.2:8022)"));
    // Announcement and frame both wait in the client's queue until the peer accepts, although the
    // router's log already says they are being sent.
    EXPECT_THAT(peer.Writes, IsEmpty());
    EXPECT_THAT(RouterLines(), ElementsAre("{L2WORM} Frame to Route thru TCP Port(1) Call(LA)",
                                           "{L2WORM} <Route> Digi(LA) Last(LA) Next(LB)",
                                           "{L2WORM} Client object not active, activating it",
                                           "{L2WORM} Sending Routing Frame thru the Worm Tunnel with ",
                                           "{L2WORM} Sending Frame thru the Worm Tunnel with Digi(LB)"));

    peer.Accept();
    // The queue leaves in a single write, so the peer gets the announcement and the first frame
    // together, in that order.
    EXPECT_EQ(peer.Writes.size(), 1u) << "announcement and frame leave in one piece";
    const std::vector<AgwWire> read = PeerRead("LB");
    ASSERT_EQ(AgwKinds(read), "ZD");
    // Both messages name the listener that heard the frame as sender and the next hop as receiver,
    // not the frame's own SRC and DST.
    for (const AgwWire& message : read) {
        EXPECT_EQ(message.portByte, 0);
        EXPECT_EQ(message.from, "LA");
        EXPECT_EQ(message.to, "LB");
    }
    // 8022 is 0x1F56, sent low byte first. The frame itself travels unchanged, with LB not yet
    // marked as repeated; marking it is left to the receiving node.
    EXPECT_EQ(Hex(read[0].data), "56 1F");
    EXPECT_EQ(read[1].data, RawFrame(TowardsLB));
    EXPECT_TRUE(WasLogged("{L2WORM} <OnL2WCConnect> Route Found, now marked as active"));
    EXPECT_TRUE(RouteOf("LB").Active);
    EXPECT_THAT(SentFrames(), IsEmpty()) << "a routed frame does not go on this node's radio";
}

TEST_F(WormRouter, FramesWhileConnectingQueueBehindWithoutASecondAnnouncement)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    EXPECT_TRUE(RouteFrame(TowardsLB));
    // This frame comes before the peer accepts. The route is already active, so it only joins the
    // queue: one open, one announcement and two frames.
    EXPECT_TRUE(RouteFrame("SRC>DST,LA*,LB:second"));
    EXPECT_EQ(Peer("LB").OpenCount, 1);

    Peer("LB").Accept();
    std::vector<AgwWire> read = PeerRead("LB");
    ASSERT_EQ(AgwKinds(read), "ZDD");
    EXPECT_EQ(FrameText(read[2].data), "SRC>DST,LA*,LB:second");

    // Once connected, a frame goes straight out alone, as the route was announced at the start of
    // this connection.
    EXPECT_TRUE(RouteFrame("SRC>DST,LA*,LB:third"));
    read = PeerRead("LB");
    ASSERT_EQ(AgwKinds(read), "D");
    EXPECT_EQ(FrameText(read[0].data), "SRC>DST,LA*,LB:third");
}

// One way for a connection to end: the steps the peer takes, and the exact router lines they must
// cause.
struct EndCase {
    const char* name;
    std::function<void(MemoryClientSocket&)> end;
    std::vector<std::string> lines;
};

// What the router says when a route's connection ends, whichever way.
const char* const RoutePointerLine = "{L2WORM} Route Pointer is 1";
// Previous(TRUE) is right for a refused attempt as well, because the route was marked active when
// the first frame opened it.
const char* const InactiveLine = "{L2WORM} <OnL2WCConnect> Route Found, now marked as inactive Previous(TRUE)";

class ConnectionEnd : public WormRouter, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConnectionEnd, NextFrameOpensTheRouteAgainWithANewAnnouncement)
{
    // Port 9000 differs from the listener's 8022, so the announcement checked below shows which of
    // the two it carries.
    worm->AddConfiguredRoute("LB", "10.0.0.2", 9000);
    ASSERT_TRUE(RouteFrame(TowardsLB));
    ClearLog();

    GetParam().end(Peer("LB"));
    // Runs whatever the end of the connection left for the loop, so the checks see the route's
    // final state.
    loop.Poll();
    EXPECT_FALSE(RouteOf("LB").Active);
    EXPECT_EQ(RouterLines(), GetParam().lines);

    ClearLog();
    EXPECT_TRUE(RouteFrame("SRC>DST,LA*,LB:again"));
    EXPECT_TRUE(WasLogged("{L2WORM} Client object not active, activating it"));
    Peer("LB").Accept();
    // After a refusal the first announcement and frame are still queued in the client. Opening
    // again drops them, so the peer reads one new pair, ZD, and not ZDZD.
    const std::vector<AgwWire> read = PeerRead("LB");
    ASSERT_EQ(AgwKinds(read), "ZD");
    // 0x2328 is 9000, low byte first: the port of the route, not the listener's 8022.
    EXPECT_EQ(Hex(read[0].data), "28 23");
    EXPECT_EQ(FrameText(read[1].data), "SRC>DST,LA*,LB:again");
}

INSTANTIATE_TEST_SUITE_P(Ends, ConnectionEnd,
                         ::testing::Values(EndCase{"PeerCloses",
                                                   [](MemoryClientSocket& peer) {
                                                       peer.Accept();
                                                       peer.TakeWritten();
                                                       peer.PeerClose();
                                                   },
                                                   {"{L2WORM} <OnL2WCConnect>",
                                                    "{L2WORM} <OnL2WCConnect> Route Found, now marked as active",
                                                    "{L2WORM} <OnL2WCDisconnect>", RoutePointerLine, InactiveLine}},
                                           EndCase{"PeerRefuses",
                                                   [](MemoryClientSocket& peer) { peer.Refuse(); },
                                                   {"{L2WORM} <OnL2WCError> Stub into OnL2WCDisconnect",
                                                    "{L2WORM} <OnL2WCDisconnect>", RoutePointerLine, InactiveLine}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame the router must not take, with the table it meets. Either named routes are added or the
// whole table is filled, and the last router line gives the reason.
struct RefusalCase {
    const char* name;
    const char* frame;
    std::vector<std::string> routes;
    bool fullTable;
    const char* line;  // the router's last line
};

class Refusal : public WormRouter, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, FrameIsNotTaken)
{
    const RefusalCase& c = GetParam();
    for (const std::string& call : c.routes)
        worm->AddConfiguredRoute(call, "10.0.0.2", 8022);
    // The flag sits in the loop's condition, so without it the loop does not run at all. With it,
    // calls R1 up to the last entry fill the table and leave no entry free.
    for (int number = 1; c.fullTable && number <= TunnelRouter::MaxRoutes; ++number)
        ASSERT_TRUE(worm->AddConfiguredRoute("R" + std::to_string(number), "10.0.0.3", 8022));
    ClearLog();

    EXPECT_FALSE(RouteFrame(c.frame));
    ASSERT_THAT(RouterLines(), ::testing::Not(IsEmpty()));
    EXPECT_EQ(RouterLines().back(), c.line);
    // A refused frame must leave nothing behind: no route turned active and no message waiting
    // that a later connection would send. Entries without a client occur, hence the check of the
    // pointer.
    for (const TunnelRoute& route : worm->Routes) {
        EXPECT_FALSE(route.Active) << route.Call;
        if (route.Client) {
            EXPECT_EQ(route.Client->QueuedMessages(), 0u) << route.Call;
        }
    }
}

// When the path ends at the listener there is no next hop. The search then stops at an unused
// entry, which has no client, and the router says so. With a full table there is no such entry,
// and the same frame gets the plain line about a missing route. In the last row LX has repeated
// the frame after LA, so it is no longer LA's to pass on.
INSTANTIATE_TEST_SUITE_P(
    Paths, Refusal,
    ::testing::Values(
        RefusalCase{"NoRouteToTheNextListener", TowardsLB, {"LC"}, false, "{L2WORM} No route to destination"},
        RefusalCase{"RouteCallsCompareExactly", TowardsLB, {"lb", "LB-0"}, false, "{L2WORM} No route to destination"},
        RefusalCase{"PathEndingAtTheListenerMeetsAFreeEntry",
                    "SRC>DST,LA*:hi",
                    {"LB"},
                    false,
                    "{L2WORM} <Route> Route Digi(LA) points to a Nul Client"},
        RefusalCase{
            "PathEndingAtTheListenerWithAFullTable", "SRC>DST,LA*:hi", {}, true, "{L2WORM} No route to destination"},
        RefusalCase{"ListenerIsNotTheLastRepeater",
                    "SRC>DST,LA*,LX*,LB:hi",
                    {"LB"},
                    false,
                    "{L2WORM} <Route> Route Digi(LA) discarded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WormRouter, InactiveItTakesNothingAndSaysNothing)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    // Switching off keeps the route in the table, which is why RouteOf still finds it. The frame
    // is turned down before the router writes even its first line.
    worm->SetActive(false);
    ClearLog();

    EXPECT_FALSE(RouteFrame(TowardsLB));
    EXPECT_THAT(RouterLines(), IsEmpty());
    EXPECT_FALSE(RouteOf("LB").Active);
}

TEST_F(WormRouter, SwitchesEveryClientWithIt)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    worm->AddConfiguredRoute("LC", "10.0.0.3", 8022);
    ClearLog();

    // The switch reaches the client of each route in both directions, so routes added earlier work
    // again without being configured anew.
    worm->SetActive(false);
    EXPECT_FALSE(worm->Active);
    EXPECT_FALSE(RouteOf("LB").Client->Active);
    EXPECT_FALSE(RouteOf("LC").Client->Active);
    EXPECT_TRUE(WasLogged("{L2Worm} L2 Worm Digipeater Router Inactive"));

    worm->SetActive(true);
    EXPECT_TRUE(RouteOf("LB").Client->Active);
    EXPECT_TRUE(RouteOf("LC").Client->Active);
    EXPECT_TRUE(WasLogged("{L2Worm} L2 Worm Digipeater Router Active"));
}

TEST_F(WormRouter, NewRouteGetsItsOwnClientSwitchedOnButNotConnected)
{
    // Set before the route is added, so that the new client can take both values over along with
    // the log settings.
    worm->IdleTimeout = 7;
    worm->BindAddress = "192.168.1.5";
    ASSERT_TRUE(worm->AddConfiguredRoute("LB", "node-b.example", 8023));
    EXPECT_THAT(RouterLines(), ElementsAre("{L2WORM} New Route Entry Added Call(LB) Addr(node-b.example:8023)"));

    const TunnelRoute& route = RouteOf("LB");
    // The first route gets number 1. Routes to peers are kept under radio port 0, which is also
    // the port their client reports.
    EXPECT_EQ(worm->FindRoute(0, "LB", false), 1);
    EXPECT_EQ(route.Address, "node-b.example");
    EXPECT_EQ(route.TcpPort, 8023);
    EXPECT_FALSE(route.Active);
    EXPECT_FALSE(route.Listener);
    EXPECT_TRUE(route.Configured);
    ASSERT_TRUE(route.Client);
    const TunnelClient& client = *route.Client;
    EXPECT_EQ(client.Call, "LB");
    EXPECT_EQ(client.Host, "node-b.example");
    EXPECT_EQ(client.TcpPort, 8023);
    EXPECT_EQ(client.RadioPort, 0);
    EXPECT_EQ(client.TimeOut, 7u);
    EXPECT_EQ(client.BindAddress, "192.168.1.5");
    EXPECT_EQ(client.Log().Debug, "YES");
    EXPECT_EQ(client.Log().Trace, 5);
    EXPECT_EQ(client.Log().LogFileName, capture.FileName());
    EXPECT_TRUE(client.Active);
    EXPECT_FALSE(client.Connected());
    // The client is switched on and so may have a socket, but no connection attempt must have
    // started. The attempt belongs to the first frame.
    if (auto* socket = dynamic_cast<const MemoryClientSocket*>(client.Socket())) {
        EXPECT_EQ(socket->OpenCount, 0);
    }
}

TEST_F(WormRouter, AnnouncementForAKnownCallMovesTheRouteAndKeepsItsClient)
{
    // The route to LA is learnt here, not configured. A frame towards LA then opens it, so the
    // second announcement meets a live connection.
    Announce("LA", "10.0.0.1", 8022);
    EXPECT_FALSE(RouteOf("LA").Configured);
    ASSERT_TRUE(RouteFrame("SRC>DST,LB*,LA:hi", "LB", 2));
    Peer("LA").Accept();
    // Kept to compare addresses afterwards: the update must not replace the client, as that would
    // cut the running connection.
    const TunnelClient* client = RouteOf("LA").Client.get();
    ClearLog();

    Announce("LA", "10.0.0.9", 8023);
    // The entry takes the new address while the client keeps the old one, so the two differ from
    // here on. The listing prints the entry's address, not the one the client is connected to.
    const TunnelRoute& route = RouteOf("LA");
    EXPECT_EQ(route.Address, "10.0.0.9");
    EXPECT_EQ(route.TcpPort, 8023);
    EXPECT_EQ(route.Client.get(), client);
    EXPECT_TRUE(route.Active);
    EXPECT_EQ(client->Host, "10.0.0.1") << "the client keeps the peer it was made for";
    EXPECT_EQ(client->TcpPort, 8022);
    EXPECT_THAT(RouterLines(), ElementsAre("{L2WORM} <OnL2WSRoute> Creating or Updating route to Call(LA)",
                                           "{L2WORM} Client Route UPDATED to Port(0) Call(LA)"));
    std::string listing;
    worm->ListRoutes(listing);
    EXPECT_EQ(listing, "VIA(LA) @ 10.0.0.9:8023 Active(TRUE)\r");
}

TEST_F(WormRouter, TableHoldsAHundredRoutes)
{
    // Each call must be new, since a call that is already known updates its entry instead of
    // taking another. R1 to R100 fill the table, so R101 finds no place.
    for (int number = 1; number <= TunnelRouter::MaxRoutes; ++number)
        ASSERT_TRUE(worm->AddRoute(0, "R" + std::to_string(number), "10.0.0.3", 8022, false, 255)) << number;
    ClearLog();

    EXPECT_FALSE(worm->AddRoute(0, "R101", "10.0.0.3", 8022, false, 255));
    EXPECT_THAT(RouterLines(), ElementsAre("{L2WORM} ERROR Can not create Client Route to Port(0) Call(R101)"));
    EXPECT_EQ(worm->FindRoute(0, "R101", false), 0);

    // The full table only stops new calls. R100 is found first and updated in place, so a full
    // table does not freeze the addresses in it.
    EXPECT_TRUE(worm->AddRoute(0, "R100", "10.0.0.4", 8023, false, 255)) << "a known route is still updated";
    EXPECT_EQ(RouteOf("R100").Address, "10.0.0.4");
}

TEST_F(WormRouter, ListsEveryRouteWithItsState)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    worm->AddConfiguredRoute("LC", "node-c.example", 8023);
    ASSERT_TRUE(RouteFrame(TowardsLB));

    // The text starts with a heading to show that the listing is appended and does not replace
    // what the caller had. Each route ends in a carriage return, and an unopened route is listed
    // as FALSE.
    std::string text = "Routes:\r";
    worm->ListRoutes(text);
    EXPECT_EQ(text, "Routes:\rVIA(LB) @ 10.0.0.2:8022 Active(TRUE)\rVIA(LC) @ node-c.example:8023 Active(FALSE)\r");
}

// A frame coming from a peer, the line telling how its path was read, and what goes on the air,
// with null for a frame that is dropped.
struct ArrivalCase {
    const char* name;
    const char* frame;
    const char* pathLine;
    const char* sent;  // on radio port 2; nullptr: dropped
};

class Arrival : public WormRouter, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrival, FrameForTheServersListenerGoesOnItsRadioPort)
{
    const ArrivalCase& c = GetParam();
    server->Call = "LB";
    server->RadioPort = 2;
    worm->OnPeerFrame(*server, 1, 2, "LA", "LB", RawFrame(c.frame));

    // The path line is written whether or not the frame is sent; the third line appears only for a
    // frame that is.
    std::vector<std::string> lines{"{L2WORM} <OnL2WSData>", c.pathLine};
    if (c.sent != nullptr) {
        lines.emplace_back("{L2WORM} <OnL2WSData> Sent thru Port(2)");
        EXPECT_THAT(SentFrames(), ElementsAre(SentFrame{2, c.sent}));
    } else {
        EXPECT_THAT(SentFrames(), IsEmpty());
    }
    EXPECT_EQ(RouterLines(), lines);
}

// The frame is sent only when LB is the next hop, and LB is then marked as repeated. With X still
// before LB, or LB already marked, the frame is dropped, so it neither skips a hop nor goes round
// twice.
INSTANTIATE_TEST_SUITE_P(
    Paths, Arrival,
    ::testing::Values(ArrivalCase{"NextHopIsTheListener", "SRC>DST,LA*,LB,X:hi",
                                  "{L2WORM} <OnL2WSData> L2WS(LB) Last(LA) Next(LB)", "SRC>DST,LA*,LB*,X:hi"},
                      ArrivalCase{"ListenerEndsThePath", "SRC>DST,LA*,LB:hi",
                                  "{L2WORM} <OnL2WSData> L2WS(LB) Last(LA) Next(LB)", "SRC>DST,LA*,LB*:hi"},
                      ArrivalCase{"ListenerFurtherDownThePath", "SRC>DST,LA*,X,LB:hi",
                                  "{L2WORM} <OnL2WSData> L2WS(LB) Last(LA) Next(X)", nullptr},
                      ArrivalCase{"AlreadyRepeatedByTheListener", "SRC>DST,LA*,LB*,X:hi",
                                  "{L2WORM} <OnL2WSData> L2WS(LB) Last(LB) Next(X)", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer's frame goes on the air only with an address field a heard frame would need to be
// repeated: AX.25's shape, and every call one AX.25 writes.
TEST_F(WormRouter, PeerFrameIsCheckedAsAHeardFrameIsBeforeItGoesOnTheAir)
{
    server->Call = "LB";
    server->RadioPort = 2;
    const std::string towardsLB = RawFrame("SRC>DST,LA*,LB:hi");
    // Byte 0 of the raw frame comes before the addresses. Each address takes 7 bytes: DST is 1 to
    // 7, SRC 8 to 14, LA 15 to 21 and LB 22 to 28. The lowest bit of byte 28 marks the last
    // address, and without it the field would run on into the frame's contents.
    std::string noEndMark = towardsLB;
    noEndMark[28] = static_cast<char>(noEndMark[28] & ~0x01);  // LB's SSID byte
    // AX.25 stores each character of a call shifted left by one bit, so the value 7 is written as
    // 14. The six bytes from 8 are the source's characters; its SSID byte at 14 stays as it was.
    std::string controlSource = towardsLB;
    for (std::size_t at = 8; at < 14; ++at)
        controlSource[at] = static_cast<char>(0x07 << 1);  // the source call spelt in bell characters
    // LA, LB and A3 to A9 make nine repeaters, one more than the eight AX.25 allows. Twelve bytes
    // end inside the source address, so there are no calls to name and the line gives the length.
    // In the rows after the first the next hop would still be LB, or cannot be read, so only the
    // check of the field stops them.
    const struct {
        const char* name;
        std::string frame;
        const char* calls;  // what the discard line names after the port; nullptr: sent
    } rows[] = {
        {"Valid", towardsLB, nullptr},
        {"NineDigipeaters", RawFrame("SRC>DST,LA*,LB,A3,A4,A5,A6,A7,A8,A9:hi"), "From(SRC) To(DST)"},
        {"NoEndMark", noEndMark, "From(SRC) To(DST)"},
        {"SourceOfControlBytes", controlSource, "From(<0x07><0x07><0x07><0x07><0x07><0x07>) To(DST)"},
        {"TooShortForAnAddressField", towardsLB.substr(0, 12), "Len(12)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearLog();
        worm->OnPeerFrame(*server, 1, 2, "LA", "LB", row.frame);
        const auto lines = RouterLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "{L2WORM} <OnL2WSData>");
        if (row.calls == nullptr) {
            EXPECT_THAT(SentFrames(), ElementsAre(SentFrame{2, "SRC>DST,LA*,LB*:hi"}));
            continue;
        }
        EXPECT_THAT(SentFrames(), IsEmpty());
        EXPECT_THAT(lines, ElementsAre("{L2WORM} <OnL2WSData>",
                                       std::string("{L2WORM} Frame with an invalid address field discarded Port(2) ") +
                                           row.calls));
    }
}

// The discard line is written at level 3, as the digipeater's: a flood of bad frames stays out of a
// log at a lower trace level.
TEST_F(WormRouter, DiscardedPeerFrameIsToldAtLevelThree)
{
    server->Call = "LB";
    const std::string nine = RawFrame("SRC>DST,LA*,LB,A3,A4,A5,A6,A7,A8,A9:hi");
    const struct {
        std::uint8_t trace;
        bool written;
    } rows[] = {{2, false}, {3, true}};
    // The same bad frame is offered at both levels. The level decides only whether the line is
    // written; the frame is kept off the air either way.
    for (const auto& row : rows) {
        ClearLog();
        worm->Log().Trace = row.trace;
        worm->OnPeerFrame(*server, 1, 2, "LA", "LB", nine);
        EXPECT_EQ(WasLogged("{L2WORM} Frame with an invalid address field discarded Port(2) From(SRC) To(DST)"),
                  row.written)
            << int(row.trace);
        EXPECT_THAT(SentFrames(), IsEmpty());
    }
}

TEST_F(WormRouter, TcpListenerGetsAServerWiredToTheRouter)
{
    // The settings and the list of peers are set on the router before the listener is added, as
    // its server takes them over at that point.
    worm->IdleTimeout = 7;
    worm->BindAddress = "127.0.0.1";
    worm->AllowedPeers = {"127.0.0.1"};
    // Port 0 lets the system choose a free one, so the test cannot collide with a running program.
    // The real number is read from the listening socket further down.
    ASSERT_TRUE(worm->AddRoute(2, "LB", "", 0, true, 9));
    EXPECT_THAT(RouterLines(),
                ElementsAre("{L2WORM} <OnL2WSReady>", "{L2WORM} Added L2 Worm Listener Route for Port(2) Call(LB)"));
    EXPECT_EQ(worm->FindRoute(2, "LB", true), 0) << "servers are not kept in the route table";
    ASSERT_EQ(worm->Servers().size(), 1u);
    TunnelServer& listener = *worm->Servers()[0];
    EXPECT_EQ(listener.Call, "LB");
    EXPECT_EQ(listener.TcpPort, 0);
    EXPECT_EQ(listener.RadioPort, 2);
    EXPECT_EQ(listener.TimeOut, 7);
    EXPECT_EQ(listener.Auth, 9);
    EXPECT_EQ(listener.BindAddress, "127.0.0.1");
    EXPECT_THAT(listener.AllowedPeers, ElementsAre("127.0.0.1"));
    EXPECT_EQ(listener.Log().Debug, "YES");
    EXPECT_EQ(listener.Log().Trace, 5);
    EXPECT_EQ(listener.Log().LogFileName, capture.FileName());
    EXPECT_TRUE(listener.Active);
    EXPECT_TRUE(listener.Socket().Listening());

    // A peer's frame and announcement, through the listener's socket.
    TcpClientSocket peer(loop);
    peer.Open("127.0.0.1", listener.Socket().LocalPort());
    ASSERT_TRUE(loop.RunUntil([&] { return peer.Active(); }, std::chrono::seconds(5)));
    peer.Write(AgwMessage('D', 0, RawFrame("SRC>DST,LA*,LB,X:hi"), "LA", "LB") +
               AgwMessage('Z', 0, std::string("\x56\x1F", 2), "LA", "LB"));
    // The frame was written ahead of the announcement, so once the route to LA exists the frame
    // has been handled too, and the sent frames can be checked without a second wait.
    ASSERT_TRUE(loop.RunUntil([&] { return worm->FindRoute(0, "LA", false) != 0; }, std::chrono::seconds(5)));
    EXPECT_THAT(SentFrames(), ElementsAre(SentFrame{2, "SRC>DST,LA*,LB*,X:hi"}));
    // The message carries only a port. The address of the new route comes from the connection it
    // arrived on.
    EXPECT_EQ(RouteOf("LA").Address, "127.0.0.1");
}

TEST_F(WormRouter, WhatAPeerWritesBackIsOnlyLogged)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    ASSERT_TRUE(RouteFrame(TowardsLB));
    Peer("LB").Accept();
    ClearLog();

    // Data, an announcement and a warning come back on a connection this node opened. Each causes
    // one line and nothing else: no frame on the radio and no route to LX. Only what reaches a
    // server changes anything.
    Peer("LB").Feed(AgwMessage('D', 0, RawFrame("SRC>DST,LB*,LA:back"), "LB", "LA") +
                    AgwMessage('Z', 0, std::string("\x56\x1F", 2), "LX", "LA") +
                    AgwMessage('W', 0, "5busy", "LB", "LA"));
    EXPECT_THAT(RouterLines(), ElementsAre("{L2WORM} <OnL2WCData> Data from Client not accepted",
                                           "{L2WORM} <OnL2WCRoute>", "{L2WORM} <OnL2WCWarning>"));
    EXPECT_THAT(SentFrames(), IsEmpty());
    EXPECT_EQ(worm->FindRoute(0, "LX", false), 0);
}

// How the route came into the table before the announcement under test. The last value is a learnt
// route that is configured afterwards and from then on counts as configured.
enum class Origin { None, Configured, Learnt, LearntThenConfigured };

// One announcement for LB against a list of allowed peers. An empty list means that none is set,
// which lets routes move freely.
struct AllowCase {
    const char* name;
    std::vector<std::string> allowed;
    Origin origin;  // of the route to LB, at 10.0.0.2:8022
    const char* announcedFrom;
    const char* refusal;  // the end of the refusal line; nullptr: moved
};

class Allow : public WormRouter, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(Allow, AnnouncementMovesOnlyWhatTheListLets)
{
    const AllowCase& c = GetParam();
    worm->AllowedPeers = c.allowed;
    // Learning comes before configuring, so for the mixed origin the second call meets an existing
    // entry and has to change its standing.
    if (c.origin == Origin::Learnt || c.origin == Origin::LearntThenConfigured)
        Announce("LB", "10.0.0.2", 8022);
    if (c.origin == Origin::Configured || c.origin == Origin::LearntThenConfigured)
        worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    // Lowered only after the setup. At level 1 a refusal is still written while the lines of an
    // accepted move are not, so an empty log shows that the move was not refused.
    worm->Log().Trace = 1;
    ClearLog();

    Announce("LB", c.announcedFrom, 9000);
    const TunnelRoute& route = RouteOf("LB");
    if (c.refusal == nullptr) {
        EXPECT_EQ(route.Address, c.announcedFrom);
        EXPECT_EQ(route.TcpPort, 9000);
        EXPECT_THAT(RouterLines(), IsEmpty());
    } else {
        EXPECT_EQ(route.Address, "10.0.0.2");
        EXPECT_EQ(route.TcpPort, 8022);
        EXPECT_THAT(RouterLines(), ElementsAre(std::string("{L2WORM} <OnL2WSRoute> Route to Call(LB) not moved to ") +
                                               c.announcedFrom + c.refusal));
    }
}

// The endings show the order of the checks. A configured route announced from outside the list is
// refused for the list, and only a listed peer gets as far as the reason that the route is
// configured.
const char* const NotAllowed = ", not in [L2WORM] ALLOW";
const char* const ConfiguredRoute = ", configured in [ROUTES]";
const char* const AnotherPeers = ", announced by another peer";

// The list governs moves, not new calls: an unlisted peer may still announce a call that has no
// route. A configured route stays put even for an announcement from its own address, while a
// learnt one follows the listed peer that announced it.
INSTANTIATE_TEST_SUITE_P(
    Peers, Allow,
    ::testing::Values(
        AllowCase{"ConfiguredRouteKeptFromAPeerOutside", {"10.0.0.2"}, Origin::Configured, "10.0.0.66", NotAllowed},
        AllowCase{"ConfiguredRouteKeptFromAListedPeer",
                  {"10.0.0.2", "10.0.0.3"},
                  Origin::Configured,
                  "10.0.0.3",
                  ConfiguredRoute},
        AllowCase{
            "ConfiguredRouteKeptFromItsOwnAddress", {"10.0.0.2"}, Origin::Configured, "10.0.0.2", ConfiguredRoute},
        AllowCase{"LearntRouteKeptFromAPeerOutside", {"10.0.0.2"}, Origin::Learnt, "10.0.0.66", NotAllowed},
        AllowCase{
            "LearntRouteKeptFromAnotherListedPeer", {"10.0.0.2", "10.0.0.3"}, Origin::Learnt, "10.0.0.3", AnotherPeers},
        AllowCase{"LearntRouteMovesWithThePeerThatAnnouncedIt",
                  {"10.0.0.2", "10.0.0.3"},
                  Origin::Learnt,
                  "10.0.0.2",
                  nullptr},
        AllowCase{
            "LearntThenConfiguredRouteIsKept", {"10.0.0.2"}, Origin::LearntThenConfigured, "10.0.0.2", ConfiguredRoute},
        AllowCase{"NewRouteFromAnyPeer", {"10.0.0.2"}, Origin::None, "10.0.0.66", nullptr},
        AllowCase{"ConfiguredRouteMovesWithoutAList", {}, Origin::Configured, "10.0.0.66", nullptr},
        AllowCase{"LearntRouteFollowsAnyPeerWithoutAList", {}, Origin::Learnt, "10.0.0.66", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A route moved by the peer that owns it stays its own; the peer whose route it was before, when
// moves were free, has no say over it any more.
TEST_F(WormRouter, LearntRouteBelongsToThePeerThatAnnouncedItLast)
{
    // No list is set yet, so the second peer can take the route over and becomes its owner.
    Announce("LB", "10.0.0.2", 8022);
    Announce("LB", "10.0.0.3", 8023);
    EXPECT_EQ(RouteOf("LB").AnnouncedBy, "10.0.0.3");
    worm->AllowedPeers = {"10.0.0.2", "10.0.0.3"};
    // The first peer is on the list but no longer owns the route, so its port 8024 is not taken.
    // The owner's next announcement, with 8025, is.
    Announce("LB", "10.0.0.2", 8024);
    EXPECT_EQ(RouteOf("LB").Address, "10.0.0.3");
    Announce("LB", "10.0.0.3", 8025);
    EXPECT_EQ(RouteOf("LB").TcpPort, 8025);
    // A configured route has no announcing peer, so there is no owner for a later announcement to
    // match.
    worm->AddConfiguredRoute("LC", "10.0.0.4", 8022);
    EXPECT_EQ(RouteOf("LC").AnnouncedBy, "");
}

// A peer repeating a refused announcement is told once a second with a count, not once each.
TEST_F(WormRouter, RefusedMovesAreToldOnceASecond)
{
    worm->AllowedPeers = {"10.0.0.2", "10.0.0.3"};
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    worm->Log().Trace = 1;
    ClearLog();
    // The first refusal is told in full and opens the second being counted. The other 499 only
    // raise a count, which comes out as one line when the clock moves on.
    for (int i = 0; i < 500; ++i)
        Announce("LB", "10.0.0.3", 9000);
    EXPECT_THAT(RouterLines(),
                ElementsAre("{L2WORM} <OnL2WSRoute> Route to Call(LB) not moved to 10.0.0.3, configured in [ROUTES]"));
    loop.AdvanceMs(1000);
    EXPECT_THAT(RouterLines(),
                ElementsAre("{L2WORM} <OnL2WSRoute> Route to Call(LB) not moved to 10.0.0.3, configured in [ROUTES]",
                            "{L2WORM} <OnL2WSRoute> 499 more route moves refused in the last second"));
    // Five quiet seconds write nothing and end the counting. The next refusal is therefore told in
    // full again, as the third line.
    loop.AdvanceMs(5000);
    Announce("LB", "10.0.0.3", 9000);
    EXPECT_EQ(RouterLines().size(), 3u) << "a new second tells the next refusal in full";
    EXPECT_EQ(RouteOf("LB").TcpPort, 8022);
}

TEST_F(WormRouter, DestructionReleasesTheClientsAndSaysSo)
{
    worm->AddConfiguredRoute("LB", "10.0.0.2", 8022);
    ASSERT_TRUE(RouteFrame(TowardsLB));
    Peer("LB").Accept();
    ClearLog();

    // The route still has an open connection here, so the router has to let go of a live client.
    // Its own closing line must come after whatever that causes.
    worm.reset();
    ASSERT_THAT(RouterLines(), ::testing::Not(IsEmpty()));
    EXPECT_EQ(RouterLines().back(), "{L2WORM} AX.25 Worm L2 Router Terminated");
}

}  // namespace
}  // namespace kestrel::test
