/*
 * Carries frames between the node's listeners and the worm tunnels in both directions. Outbound,
 * Offer reads the next call from a frame's path, looks up its route and hands the marked frame to
 * that route's client; inbound, OnPeerFrame checks a frame a server received, marks it and gives
 * it to the sender. Both rest on the table in Routes, filled from the configuration and from
 * peers' announcements through AddRoute. A route's Active flag ties Offer to the client's reports:
 * Offer opens the connection when it is false, and a close or failure clears it, so the next frame
 * opens and announces again.
 */
#include "worm/TunnelRouter.h"

#include <algorithm>

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// A free entry: every field that a taken entry fills is still empty.
bool isFree(const TunnelRoute& route)
{
    // Listener takes part in the test so that an entry marked as one is not handed out, even with
    // no port and no call.
    return route.Port == 0 && route.Call.empty() && !route.Listener;
}

// The data of a route announcement: the TCP port the peer can connect back on, low byte first.
std::string announcedPort(std::int32_t tcpPort)
{
    // Port 8022 is 0x1F56, so the two bytes are 0x56 and then 0x1F. The size is fixed at two,
    // which matches the length Offer gives with the announcement.
    std::string data(2, '\0');
    data[0] = static_cast<char>(tcpPort & 0xFF);
    data[1] = static_cast<char>((tcpPort >> 8) & 0xFF);
    return data;
}

}  // namespace

// The callback logs through log_, which is declared before refusedMoves_ and so is built earlier
// and destroyed later than the counter that calls it.
TunnelRouter::TunnelRouter(EventLoop& loop, const PathEditor& paths, FrameSender& sender,
                           TunnelClient::SocketFactory makeClientSocket)
    : log_("NOT", 1, ""), loop_(loop), paths_(paths), sender_(sender), makeClientSocket_(std::move(makeClientSocket)),
      refusedMoves_(loop, [this](long count) {
          log_.PutLog(1, "{L2WORM} <OnL2WSRoute> ", count, " more route moves refused in the last second");
      })
{
}

TunnelRouter::~TunnelRouter()
{
    // The clients are destroyed here and not left to the members' own destruction: Routes is
    // declared before log_, so log_ would be gone by then, while the clients hold this router as
    // their handler and its reports write to log_.
    log_.Guard("{L2WORM} Exception on module Destroy", [&] {
        for (TunnelRoute& route : Routes)
            route.Client.reset();
        log_.PutLog(1, "{L2WORM} AX.25 Worm L2 Router Terminated");
    });
}

// Switches the clients that exist now; one made later is activated by AddRoute itself. Offer looks
// at the router's own flag, so while that is false no listener frame enters a tunnel. Free entries
// have no client, hence the test.
void TunnelRouter::SetActive(bool on)
{
    log_.Guard("{L2WORM} Exception on module SetActive", [&] {
        for (TunnelRoute& route : Routes)
            if (route.Client)
                route.Client->SetActive(on);
        Active = on;
        log_.PutLog(1,
                    on ? "{L2Worm} L2 Worm Digipeater Router Active" : "{L2Worm} L2 Worm Digipeater Router Inactive");
    });
}

// Gives the entry's number counted from 1, so that 0 can mean none: a match in Routes[0] returns
// 1, and callers subtract one before indexing. All three values must match, and the call is
// compared exactly as text.
int TunnelRouter::FindRoute(int port, const std::string& call, bool listener) const
{
    for (int number = 1; number <= MaxRoutes; ++number) {
        const TunnelRoute& route = Routes[number - 1];
        if (route.Port == port && route.Call == call && route.Listener == listener)
            return number;
    }
    return 0;
}

// A listener becomes a server and takes no entry in Routes; auth matters only there. Otherwise a
// route with the same port and call is updated in place, which keeps its client and its Active
// flag, and only an unknown one claims a free entry. False means that the table is full or that an
// exception cut the work short.
bool TunnelRouter::AddRoute(int port, const std::string& call, const std::string& address, int tcpPort, bool listener,
                            std::uint8_t auth)
{
    return log_.Guard("{L2WORM} Exception on module AddRoute", false, [&] {
        if (listener) {
            addServer(port, call, tcpPort, auth);
            return true;
        }
        if (const int found = FindRoute(port, call, false); found != 0) {
            TunnelRoute& route = Routes[found - 1];
            route.Address = address;
            route.TcpPort = tcpPort;
            log_.PutLog(3, "{L2WORM} Client Route UPDATED to Port(", port, ") Call(", call, ")");
            return true;
        }
        const auto free = std::find_if(Routes.begin(), Routes.end(), isFree);
        if (free == Routes.end()) {
            log_.PutLog(1, "{L2WORM} ERROR Can not create Client Route to Port(", port, ") Call(", call, ")");
            return false;
        }
        log_.PutLog(3, "{L2WORM} New Route Entry Added Call(", call, ") Addr(", address, ":", tcpPort, ")");
        TunnelRoute& route = *free;
        route.Port = port;
        route.Call = call;
        route.Address = address;
        route.TcpPort = tcpPort;
        route.Listener = false;
        // Inactive until a frame needs the route: Offer opens the connection on seeing this flag
        // false. The fields above must be filled before makeClient, which copies them into the
        // client.
        route.Active = false;
        route.Client = makeClient(route);
        route.Client->SetActive(true);
        return true;
    });
}

// Filed under port 0, the port Offer searches. The 255 for auth has no effect, as this is not a
// listener.
bool TunnelRouter::AddConfiguredRoute(const std::string& call, const std::string& address, int tcpPort)
{
    if (!AddRoute(0, call, address, tcpPort, false, 255))
        return false;
    // AddRoute tells only success, so the entry is looked up again. It may be one that a peer
    // announced earlier; clearing AnnouncedBy ends that peer's claim to it.
    if (const int found = FindRoute(0, call, false); found != 0) {
        Routes[found - 1].Configured = true;
        Routes[found - 1].AnnouncedBy.clear();
    }
    return true;
}

// Every setting is in place before SetActive, because that call starts listening at once with the
// port and bind address it finds. No search for an existing server is made, so each call adds one.
void TunnelRouter::addServer(int port, const std::string& call, int tcpPort, std::uint8_t auth)
{
    auto server = std::make_unique<TunnelServer>(loop_, *this);
    server->Log().CopySettings(log_);
    server->BindAddress = BindAddress;
    server->AllowedPeers = AllowedPeers;
    server->Call = call;
    server->TcpPort = tcpPort;
    server->RadioPort = port;
    server->TimeOut = IdleTimeout;
    server->Auth = auth;
    // The vector owns the server through a pointer, so this reference stays good when the vector
    // grows later.
    TunnelServer& created = *servers_.emplace_back(std::move(server));
    created.SetActive(true);
    log_.PutLog(3, "{L2WORM} Added L2 Worm Listener Route for Port(", port, ") Call(", call, ")");
}

// The client gets copies of the route's values as they are now. Its port and call must equal the
// entry's, since its reports carry just these two and FindRoute uses them to get back to the
// entry.
std::unique_ptr<TunnelClient> TunnelRouter::makeClient(const TunnelRoute& route)
{
    auto client = std::make_unique<TunnelClient>(loop_, *this, makeClientSocket_);
    client->Log().CopySettings(log_);
    client->BindAddress = BindAddress;
    client->Call = route.Call;
    client->Host = route.Address;
    client->TcpPort = route.TcpPort;
    client->RadioPort = route.Port;
    // The client's time-out is unsigned: without the lower bound, -1 would turn into 4294967295
    // minutes.
    client->TimeOut = static_cast<std::uint32_t>(std::max<std::int32_t>(IdleTimeout, 0));
    return client;
}

// True means that the frame was handed to a client, not that the peer has received it. False
// leaves it unrouted: the router is inactive, no route fits, the path is not at this listener, or
// the route has no client.
bool TunnelRouter::Offer(int port, std::string_view call, const ax25::FrameView& frame, const Listener&)
{
    return log_.Guard("{L2WORM} Exception on module Route", false, [&] {
        if (!Active)
            return false;
        log_.PutLog(3, "{L2WORM} Frame to Route thru TCP Port(", port, ") Call(", call, ")");
        // A path that ends at the listener gives an empty next call, which a free entry matches.
        std::string lastCall;
        std::string nextCall;
        paths_.DigiPath(frame.Bytes(), lastCall, nextCall);
        log_.PutLog(3, "{L2WORM} <Route> Digi(", call, ") Last(", lastCall, ") Next(", nextCall, ")");
        // Routes to peers are filed under port 0, whatever the listener's radio port is.
        const int found = FindRoute(0, nextCall, false);
        if (found == 0) {
            log_.PutLog(3, "{L2WORM} No route to destination");
            return false;
        }
        // The last hop done must be this listener itself. A frame last repeated by some other call
        // is not this listener's to forward, even when a route to its next hop exists.
        if (lastCall != call) {
            log_.PutLog(3, "{L2WORM} <Route> Route Digi(", call, ") discarded");
            return false;
        }
        TunnelRoute& route = Routes[found - 1];
        if (!route.Client) {
            log_.PutLog(3, "{L2WORM} <Route> Route Digi(", call, ") points to a Nul Client");
            return false;
        }
        // The order is open, announce, then send the frame below, so the peer learns the way back
        // before any data. Active is set here without waiting for the connection report; otherwise
        // each further frame offered during connecting would open and announce again.
        if (!route.Active) {
            log_.PutLog(3, "{L2WORM} Client object not active, activating it");
            route.Client->Open();
            route.Active = true;
            log_.PutLog(3, "{L2WORM} Sending Routing Frame thru the Worm Tunnel with ");
            route.Client->Send(route.Port, std::string(call), route.Call, 'Z', 2, announcedPort(route.TcpPort));
        }
        // The listener's call already bears its H bit: the engine finds nothing to mark.
        std::string marked(frame.Bytes());
        paths_.MarkDigi(marked, lastCall);
        log_.PutLog(3, "{L2WORM} Sending Frame thru the Worm Tunnel with Digi(", route.Call, ")");
        route.Client->Send(route.Port, std::string(call), route.Call, 'D', marked.size(), marked);
        return true;
    });
}

// Each route ends with a carriage return, the only line end used here. Free entries are skipped by
// their empty call.
void TunnelRouter::ListRoutes(std::string& text) const
{
    for (const TunnelRoute& route : Routes) {
        if (route.Call.empty() || route.Listener)
            continue;
        text += "VIA(";
        text += route.Call;
        text += ") @ ";
        text += route.Address;
        text += ':';
        text += std::to_string(route.TcpPort);
        text += " Active(";
        text += BoolToText(route.Active);
        text += ")\r";
    }
}

void TunnelRouter::OnListening(TunnelServer& /*server*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSReady>");
}

void TunnelRouter::OnPeerConnected(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(1, "{L2WORM} <OnL2WSConnect>");
}

void TunnelRouter::OnPeerClosed(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSDisconnect>");
}

void TunnelRouter::OnPeerFailed(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSError>");
}

// Here server.Call stands for this node's place in the path, and radioPort is the port the server
// was set up with, not one the peer chose.
void TunnelRouter::OnPeerFrame(TunnelServer& server, int /*connection*/, int radioPort, const std::string& /*callFrom*/,
                               const std::string& /*callTo*/, const std::string& frame)
{
    log_.Guard("{L2WORM} Exception on module OnL2WSData", [&] {
        log_.PutLog(3, "{L2WORM} <OnL2WSData>");
        // A peer's frame goes on this node's air: it must hold an address field fit to be
        // transmitted, as a heard frame must before it is repeated. Level 3, as the digipeater's
        // line: a flood of bad frames must not flood the log.
        const ax25::FrameView view = ax25::DecodeFrame(frame);
        if (!ax25::CallsValid(view)) {
            // Asked first so that the calls are not taken out of the frame for a line that would
            // not be written. Without a full address field there are no calls to show, and the
            // length is logged instead.
            if (log_.Logs(3)) {
                if (view.HasAddresses())
                    log_.PutLog(3, "{L2WORM} Frame with an invalid address field discarded Port(", radioPort, ") From(",
                                view.Source(), ") To(", view.Destination(), ")");
                else
                    log_.PutLog(3, "{L2WORM} Frame with an invalid address field discarded Port(", radioPort, ") Len(",
                                frame.size(), ")");
            }
            return;
        }
        std::string lastCall;
        std::string nextCall;
        paths_.DigiPath(frame, lastCall, nextCall);
        log_.PutLog(3, "{L2WORM} <OnL2WSData> L2WS(", server.Call, ") Last(", lastCall, ") Next(", nextCall, ")");
        // Only a frame whose next hop is this server's listener goes on the air here.
        if (nextCall != server.Call)
            return;
        log_.PutLog(3, "{L2WORM} <OnL2WSData> Sent thru Port(", radioPort, ")");
        // The hop is marked as done on a copy, before sending, so that stations hearing the frame
        // see the next digipeater as the one to act.
        std::string marked = frame;
        paths_.MarkDigi(marked, server.Call);
        sender_.SendFrame(radioPort, marked);
    });
}

void TunnelRouter::OnPeerAnnouncement(TunnelServer& /*server*/, int /*connection*/, const std::string& call,
                                      const std::string& address, int tcpPort)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSRoute> Creating or Updating route to Call(", call, ")");
    // The check comes before AddRoute because an update overwrites address and port at once.
    // Refusals that Admit holds back are summed up by the counter's own log line.
    if (const char* refusal = refusalOfMove(call, address)) {
        if (refusedMoves_.Admit())
            log_.PutLog(1, "{L2WORM} <OnL2WSRoute> Route to Call(", call, ") not moved to ", address, refusal);
        return;
    }
    if (!AddRoute(0, call, address, tcpPort, false, 255))
        return;
    // A learnt route now points at the peer that announced it last, and belongs to it.
    if (const int found = FindRoute(0, call, false); found != 0 && !Routes[found - 1].Configured)
        Routes[found - 1].AnnouncedBy = address;
}

// The order of the tests matters. With no ALLOW list every announcement passes, and so does one
// for a call without a route, since nothing is moved. Only an existing route is then tested for a
// listed address, for being configured and for its announcer. Example: a route announced by peer A
// and announced again by listed peer B is refused, while A may still change its port.
const char* TunnelRouter::refusalOfMove(const std::string& call, const std::string& address) const
{
    if (AllowedPeers.empty())
        return nullptr;
    const int found = FindRoute(0, call, false);
    if (found == 0)
        return nullptr;
    const TunnelRoute& route = Routes[found - 1];
    if (std::find(AllowedPeers.begin(), AllowedPeers.end(), address) == AllowedPeers.end())
        return ", not in [L2WORM] ALLOW";
    if (route.Configured)
        return ", configured in [ROUTES]";
    // A learnt route belongs to the peer that announced it: no other may point it elsewhere.
    if (route.AnnouncedBy != address)
        return ", announced by another peer";
    return nullptr;
}

void TunnelRouter::OnRouteConnected(int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCConnect>");
    const int found = FindRoute(port, call, false);
    if (found == 0) {
        log_.PutLog(1, "{L2WORM} <OnL2WCConnect> ERROR No Route found");
        return;
    }
    log_.PutLog(1, "{L2WORM} <OnL2WCConnect> Route Found, now marked as active");
    // Offer has usually set this already; setting it again does no harm.
    Routes[found - 1].Active = true;
}

void TunnelRouter::OnRouteClosed(int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCDisconnect>");
    const int found = FindRoute(port, call, false);
    if (found == 0) {
        log_.PutLog(1, "{L2WORM} <OnL2WCDisconnect> ERROR No Route found");
        return;
    }
    TunnelRoute& route = Routes[found - 1];
    log_.PutLog(3, "{L2WORM} Route Pointer is ", found);
    log_.PutLog(3, "{L2WORM} <OnL2WCConnect> Route Found, now marked as inactive Previous(", BoolToText(route.Active),
                ")");
    // Clearing the flag is what makes the next offered frame open the connection anew. The entry
    // and its client stay.
    route.Active = false;
}

// A failure counts as a close, so a route whose connection could not be made is tried again by the
// next frame.
void TunnelRouter::OnRouteFailed(int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCError> Stub into OnL2WCDisconnect");
    OnRouteClosed(port, call);
}

// Frames reach the air only through a server's connection; what comes back on a client's is
// dropped.
void TunnelRouter::OnRouteFrame(const std::string& /*callFrom*/, const std::string& /*callTo*/,
                                const std::string& /*frame*/)
{
    log_.PutLog(1, "{L2WORM} <OnL2WCData> Data from Client not accepted");
}

void TunnelRouter::OnRouteAnnouncement(const std::string& /*call*/, const std::string& /*address*/, int /*tcpPort*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCRoute>");
}

void TunnelRouter::OnRouteWarning(const std::string& /*callFrom*/, const std::string& /*text*/, int /*code*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCWarning>");
}

}  // namespace kestrel
