#pragma once
// TunnelRouter: the worm router. It lets nodes act as one digipeater across a TCP network: a TCP
// listener's frames are not repeated on this node's radio but sent through the tunnel to the node
// named by the next digipeater of the frame's path, which transmits them on its own radio port.
// It owns a worm server per TCP listener and a worm client per route, keeps the route table, learns
// routes from the peers' announcements and lists them for the console.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agw/FloodCount.h"
#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "digi/PathEditor.h"
#include "digi/RepeaterStages.h"
#include "log/Logger.h"
#include "node/Listings.h"
#include "platform/EventLoop.h"
#include "worm/TunnelClient.h"
#include "worm/TunnelServer.h"

namespace kestrel {

struct TunnelRoute {
    std::int32_t Port = 0;
    std::string Call;  // the peer's TCP listener call; the key
    std::string Address;
    std::int32_t TcpPort = 0;
    std::unique_ptr<TunnelClient> Client;
    bool Active = false;
    bool Listener = false;
    // Configured in [ROUTES] (not learnt from an announcement).
    bool Configured = false;
    // The peer address whose announcement made the route; empty for a configured one.
    std::string AnnouncedBy;
};

class TunnelRouter : public TunnelOffer, public RouteListing, public TunnelServerHandler, public TunnelClientHandler {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    static constexpr int MaxRoutes = 100;

    // paths finds and marks the hops of a tunnel frame; sender transmits what a peer sends.
    TunnelRouter(EventLoop& loop, const PathEditor& paths, FrameSender& sender,
                 TunnelClient::SocketFactory makeClientSocket = nullptr);
    ~TunnelRouter() override;
    TunnelRouter(const TunnelRouter&) = delete;
    TunnelRouter& operator=(const TunnelRouter&) = delete;

    void SetActive(bool on);
    bool AddRoute(int port, const std::string& call, const std::string& address, int tcpPort, bool listener,
                  std::uint8_t auth);
    // The route a [ROUTES] line gives: as AddRoute, and marked as configured.
    bool AddConfiguredRoute(const std::string& call, const std::string& address, int tcpPort);
    int FindRoute(int port, const std::string& call, bool listener) const;
    // A TCP listener's frame, sent through the tunnel to the node its next hop names.
    bool Offer(int port, std::string_view call, const ax25::FrameView& frame, const Listener& listener) override;
    void ListRoutes(std::string& text) const override;

    // What the servers report: a frame whose next hop is the server's listener goes on the air, an
    // announcement creates or moves the route to its peer; the rest is only logged.
    void OnListening(TunnelServer& server) override;
    void OnPeerConnected(TunnelServer& server, int connection) override;
    void OnPeerClosed(TunnelServer& server, int connection) override;
    void OnPeerFailed(TunnelServer& server, int connection) override;
    void OnPeerFrame(TunnelServer& server, int connection, int radioPort, const std::string& callFrom,
                     const std::string& callTo, const std::string& frame) override;
    void OnPeerAnnouncement(TunnelServer& server, int connection, const std::string& call, const std::string& address,
                            int tcpPort) override;

    // What the clients report: their connection marks the route active or inactive; what a peer
    // writes back on it is only logged.
    void OnRouteConnected(int port, const std::string& call) override;
    void OnRouteClosed(int port, const std::string& call) override;
    void OnRouteFailed(int port, const std::string& call) override;
    void OnRouteFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) override;
    void OnRouteAnnouncement(const std::string& call, const std::string& address, int tcpPort) override;
    void OnRouteWarning(const std::string& callFrom, const std::string& text, int code) override;

    bool Active = false;
    std::string Call = "NOBODY-0";
    // [L2WORM] TIMEOUT: minutes an idle tunnel connection is kept.
    std::int32_t IdleTimeout = 10;
    // [L2WORM] DYNAMIC and AUTOSAVE: kept as read; nothing acts on them.
    bool Dynamic = false;
    bool AutoSave = false;
    // [L2WORM] BIND: servers listen and clients connect from this address; all when empty.
    std::string BindAddress;
    // [L2WORM] ALLOW: the peers a server accepts; every peer when empty. With it set, an
    // announcement moves only a route the same peer (its address) announced: never a configured
    // route, one another peer announced, nor to an address outside it.
    std::vector<std::string> AllowedPeers;
    std::array<TunnelRoute, MaxRoutes> Routes{};  // Routes[0] is entry 1

    const std::vector<std::unique_ptr<TunnelServer>>& Servers() const { return servers_; }

private:
    void addServer(int port, const std::string& call, int tcpPort, std::uint8_t auth);
    std::unique_ptr<TunnelClient> makeClient(const TunnelRoute& route);
    // Why an announcement from the address may not point the route of the call at itself; nullptr
    // when it may.
    const char* refusalOfMove(const std::string& call, const std::string& address) const;

    Logger log_;
    EventLoop& loop_;
    const PathEditor& paths_;
    FrameSender& sender_;
    TunnelClient::SocketFactory makeClientSocket_;
    std::vector<std::unique_ptr<TunnelServer>> servers_;
    // Refused moves: a peer repeating them must not flood the log.
    FloodCount refusedMoves_;
};

}  // namespace kestrel
