#include "worm/TunnelRouter.h"

#include <algorithm>

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// A free entry: every field that a taken entry fills is still empty.
bool isFree(const TunnelRoute& route)
{
    return route.Port == 0 && route.Call.empty() && !route.Listener;
}

// The data of a route announcement: the TCP port the peer can connect back on, low byte first.
std::string announcedPort(std::int32_t tcpPort)
{
    std::string data(2, '\0');
    data[0] = static_cast<char>(tcpPort & 0xFF);
    data[1] = static_cast<char>((tcpPort >> 8) & 0xFF);
    return data;
}

}  // namespace

TunnelRouter::TunnelRouter(EventLoop& loop, const PathEditor& paths, FrameSender& sender,
                           TunnelClient::SocketFactory makeClientSocket)
    : log_("NOT", 1, ""), loop_(loop), paths_(paths), sender_(sender), makeClientSocket_(std::move(makeClientSocket))
{
}

TunnelRouter::~TunnelRouter()
{
    try {
        for (TunnelRoute& route : Routes)
            route.Client.reset();
        log_.PutLog(1, "{L2WORM} AX.25 Worm L2 Router Terminated");
    } catch (...) {
        log_.PutLog(1, "{L2WORM} Exception on module Destroy");
    }
}

void TunnelRouter::SetActive(bool on)
{
    try {
        for (TunnelRoute& route : Routes)
            if (route.Client)
                route.Client->SetActive(on);
        Active = on;
        log_.PutLog(1, on ? "{L2Worm} L2 Worm Digipeater Router Active" : "{L2Worm} L2 Worm Digipeater Router Inactive");
    } catch (...) {
        log_.PutLog(1, "{L2WORM} Exception on module SetActive");
    }
}

int TunnelRouter::FindRoute(int port, const std::string& call, bool listener) const
{
    for (int number = 1; number <= MaxRoutes; ++number) {
        const TunnelRoute& route = Routes[number - 1];
        if (route.Port == port && route.Call == call && route.Listener == listener)
            return number;
    }
    return 0;
}

bool TunnelRouter::AddRoute(int port, const std::string& call, const std::string& address, int tcpPort, bool listener,
                       std::uint8_t auth)
{
    try {
        if (listener) {
            addServer(port, call, tcpPort, auth);
            return true;
        }
        if (const int found = FindRoute(port, call, false); found != 0) {
            TunnelRoute& route = Routes[found - 1];
            route.Address = address;
            route.TCPPort = tcpPort;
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
        route.TCPPort = tcpPort;
        route.reserved = 0;
        route.Listener = false;
        route.Active = false;
        route.Client = makeClient(route);
        route.Client->SetActive(true);
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2WORM} Exception on module AddRoute");
        return false;
    }
}

bool TunnelRouter::AddConfiguredRoute(const std::string& call, const std::string& address, int tcpPort)
{
    if (!AddRoute(0, call, address, tcpPort, false, 255))
        return false;
    if (const int found = FindRoute(0, call, false); found != 0)
        Routes[found - 1].Configured = true;
    return true;
}

void TunnelRouter::addServer(int port, const std::string& call, int tcpPort, std::uint8_t auth)
{
    auto server = std::make_unique<TunnelServer>(loop_);
    server->Log().CopySettings(log_);
    server->BindAddress = BindAddress;
    server->AllowedPeers = AllowedPeers;
    server->Call = call;
    server->TcpPort = tcpPort;
    server->RadioPort = port;
    server->TimeOut = TIMEOUT;
    server->Auth = auth;
    server->OnConnect = [this](TunnelServer& from, int connection) { OnL2WSConnect(from, connection); };
    server->OnDisconnect = [this](TunnelServer& from, int connection) { OnL2WSDisconnect(from, connection); };
    server->OnError = [this](TunnelServer& from, int connection) { OnL2WSError(from, connection); };
    server->OnData = [this](TunnelServer& from, int connection, int radioPort, const std::string& callFrom,
                            const std::string& callTo, const std::string& frame) {
        OnL2WSData(from, connection, radioPort, callFrom, callTo, frame);
    };
    server->OnReady = [this](TunnelServer& from) { OnL2WSReady(from); };
    server->OnRoute = [this](TunnelServer& from, int connection, const std::string& routeCall, const std::string& address,
                             int announced) { OnL2WSRoute(from, connection, routeCall, address, announced); };
    TunnelServer& created = *servers_.emplace_back(std::move(server));
    created.SetActive(true);
    log_.PutLog(3, "{L2WORM} Added L2 Worm Listener Route for Port(", port, ") Call(", call, ")");
}

std::unique_ptr<TunnelClient> TunnelRouter::makeClient(const TunnelRoute& route)
{
    auto client = std::make_unique<TunnelClient>(loop_, makeClientSocket_);
    client->Log().CopySettings(log_);
    client->BindAddress = BindAddress;
    client->Call = route.Call;
    client->Host = route.Address;
    client->TcpPort = route.TCPPort;
    client->RadioPort = route.Port;
    client->TimeOut = static_cast<std::uint32_t>(std::max<std::int32_t>(TIMEOUT, 0));
    client->OnConnect = [this](TunnelClient& from, int port, const std::string& call) { OnL2WCConnect(from, port, call); };
    client->OnDisconnect = [this](TunnelClient& from, int port, const std::string& call) {
        OnL2WCDisconnect(from, port, call);
    };
    client->OnError = [this](TunnelClient& from, int port, const std::string& call) { OnL2WCError(from, port, call); };
    client->OnData = [this](TunnelClient& from, const std::string& callFrom, const std::string& callTo,
                            const std::string& frame) { OnL2WCData(from, callFrom, callTo, frame); };
    client->OnRoute = [this](TunnelClient& from, const std::string& call, const std::string& address, int port) {
        OnL2WCRoute(from, call, address, port);
    };
    client->OnWarning = [this](TunnelClient& from, const std::string& callFrom, const std::string& text, int code) {
        OnL2WCWarning(from, callFrom, text, code);
    };
    return client;
}

bool TunnelRouter::Offer(int port, std::string_view call, const ax25::FrameView& frame, const Listener&)
{
    try {
        if (!Active)
            return false;
        log_.PutLog(3, "{L2WORM} Frame to Route thru TCP Port(", port, ") Call(", call, ")");
        // A path that ends at the listener gives an empty next call, which a free entry matches.
        std::string lastCall;
        std::string nextCall;
        paths_.DigiPath(frame.Bytes(), lastCall, nextCall);
        log_.PutLog(3, "{L2WORM} <Route> Digi(", call, ") Last(", lastCall, ") Next(", nextCall, ")");
        const int found = FindRoute(0, nextCall, false);
        if (found == 0) {
            log_.PutLog(3, "{L2WORM} No route to destination");
            return false;
        }
        if (lastCall != call) {
            log_.PutLog(3, "{L2WORM} <Route> Route Digi(", call, ") discarded");
            return false;
        }
        TunnelRoute& route = Routes[found - 1];
        if (!route.Client) {
            log_.PutLog(3, "{L2WORM} <Route> Route Digi(", call, ") points to a Nul Client");
            return false;
        }
        if (!route.Active) {
            log_.PutLog(3, "{L2WORM} Client object not active, activating it");
            route.Client->Open();
            route.Active = true;
            log_.PutLog(3, "{L2WORM} Sending Routing Frame thru the Worm Tunnel with ");
            route.Client->Send(route.Port, std::string(call), route.Call, 'Z', 2, announcedPort(route.TCPPort));
        }
        // The listener's call already bears its H bit: the engine finds nothing to mark.
        std::string marked(frame.Bytes());
        paths_.MarkDigi(marked, lastCall);
        log_.PutLog(3, "{L2WORM} Sending Frame thru the Worm Tunnel with Digi(", route.Call, ")");
        route.Client->Send(route.Port, std::string(call), route.Call, 'D', marked.size(), marked);
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2WORM} Exception on module Route");
        return false;
    }
}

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
        text += std::to_string(route.TCPPort);
        text += " Active(";
        text += BoolToText(route.Active);
        text += ")\r";
    }
}

void TunnelRouter::OnL2WSConnect(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(1, "{L2WORM} <OnL2WSConnect>");
}

void TunnelRouter::OnL2WSDisconnect(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSDisconnect>");
}

void TunnelRouter::OnL2WSError(TunnelServer& /*server*/, int /*connection*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSError>");
}

void TunnelRouter::OnL2WSData(TunnelServer& server, int /*connection*/, int radioPort, const std::string& /*callFrom*/,
                         const std::string& /*callTo*/, const std::string& frame)
{
    try {
        log_.PutLog(3, "{L2WORM} <OnL2WSData>");
        std::string lastCall;
        std::string nextCall;
        paths_.DigiPath(frame, lastCall, nextCall);
        log_.PutLog(3, "{L2WORM} <OnL2WSData> L2WS(", server.Call, ") Last(", lastCall, ") Next(", nextCall, ")");
        // Only a frame whose next hop is this server's listener goes on the air here.
        if (nextCall != server.Call)
            return;
        log_.PutLog(3, "{L2WORM} <OnL2WSData> Sent thru Port(", radioPort, ")");
        std::string marked = frame;
        paths_.MarkDigi(marked, server.Call);
        sender_.SendFrame(radioPort, marked);
    } catch (...) {
        log_.PutLog(1, "{L2WORM} Exception on module OnL2WSData");
    }
}

void TunnelRouter::OnL2WSRoute(TunnelServer& /*server*/, int /*connection*/, const std::string& call, const std::string& address,
                          int port)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSRoute> Creating or Updating route to Call(", call, ")");
    if (!mayMove(call, address)) {
        log_.PutLog(1, "{L2WORM} <OnL2WSRoute> Route to Call(", call, ") not moved to ", address,
               ", not in [L2WORM] ALLOW");
        return;
    }
    AddRoute(0, call, address, port, false, 255);
}

bool TunnelRouter::mayMove(const std::string& call, const std::string& address) const
{
    if (AllowedPeers.empty())
        return true;
    const int found = FindRoute(0, call, false);
    if (found == 0 || !Routes[found - 1].Configured)
        return true;
    return std::find(AllowedPeers.begin(), AllowedPeers.end(), address) != AllowedPeers.end();
}

void TunnelRouter::OnL2WSReady(TunnelServer& /*server*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WSReady>");
}

void TunnelRouter::OnL2WCConnect(TunnelClient& /*client*/, int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCConnect>");
    const int found = FindRoute(port, call, false);
    if (found == 0) {
        log_.PutLog(1, "{L2WORM} <OnL2WCConnect> ERROR No Route found");
        return;
    }
    log_.PutLog(1, "{L2WORM} <OnL2WCConnect> Route Found, now marked as active");
    Routes[found - 1].Active = true;
}

void TunnelRouter::OnL2WCDisconnect(TunnelClient& /*client*/, int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCDisconnect>");
    const int found = FindRoute(port, call, false);
    if (found == 0) {
        log_.PutLog(1, "{L2WORM} <OnL2WCDisconnect> ERROR No Route found");
        return;
    }
    TunnelRoute& route = Routes[found - 1];
    log_.PutLog(3, "{L2WORM} Route Pointer is ", found);
    log_.PutLog(3, "{L2WORM} <OnL2WCConnect> Route Found, now marked as inactive Previous(", BoolToText(route.Active), ")");
    route.Active = false;
}

void TunnelRouter::OnL2WCError(TunnelClient& client, int port, const std::string& call)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCError> Stub into OnL2WCDisconnect");
    OnL2WCDisconnect(client, port, call);
}

void TunnelRouter::OnL2WCData(TunnelClient& /*client*/, const std::string& /*callFrom*/, const std::string& /*callTo*/,
                         const std::string& /*frame*/)
{
    log_.PutLog(1, "{L2WORM} <OnL2WCData> Data from Client not accepted");
}

void TunnelRouter::OnL2WCRoute(TunnelClient& /*client*/, const std::string& /*call*/, const std::string& /*address*/,
                          int /*port*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCRoute>");
}

void TunnelRouter::OnL2WCWarning(TunnelClient& /*client*/, const std::string& /*callFrom*/, const std::string& /*text*/,
                            int /*code*/)
{
    log_.PutLog(3, "{L2WORM} <OnL2WCWarning>");
}

}  // namespace kestrel
