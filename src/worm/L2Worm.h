#pragma once
// TL2Worm: the worm router. It lets nodes act as one digipeater across a TCP network: a TCP
// listener's frames are not repeated on this node's radio but sent through the tunnel to the node
// named by the next digipeater of the frame's path, which transmits them on its own radio port.
// It owns a worm server per TCP listener and a worm client per route, keeps the route table, learns
// routes from the peers' announcements and lists them for the console.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agw/AGWL2.h"
#include "digi/L2Digi.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "worm/L2WC.h"
#include "worm/L2WS.h"

namespace kestrel {

struct TRoute {
    std::int32_t Port = 0;
    std::string Call;  // the peer's TCP listener call; the key
    std::string Address;
    std::int32_t TCPPort = 0;
    std::unique_ptr<TL2WC> Client;
    bool Active = false;
    bool Listener = false;
    std::int32_t reserved = 0;
    // Configured in [ROUTES] (not learnt from an announcement).
    bool Configured = false;
};

class TL2Worm : public Logger {
public:
    static constexpr int MaxRoutes = 100;

    explicit TL2Worm(EventLoop& loop, TL2WC::SocketFactory makeClientSocket = nullptr);
    ~TL2Worm();
    TL2Worm(const TL2Worm&) = delete;
    TL2Worm& operator=(const TL2Worm&) = delete;

    void SetActive(bool on);
    bool AddRoute(int port, const std::string& call, const std::string& address, int tcpPort, bool listener,
                  std::uint8_t auth);
    // The route a [ROUTES] line gives: as AddRoute, and marked as configured.
    bool AddConfiguredRoute(const std::string& call, const std::string& address, int tcpPort);
    int FindRoute(int port, const std::string& call, bool listener) const;
    bool Route(int port, const std::string& call, const std::string& frame, int listenerTcpPort,
               std::uint8_t listenerAuth);
    void ListRoutes(std::string& text) const;

    // The servers' and clients' events.
    void OnL2WSConnect(TL2WS& server, int connection);
    void OnL2WSDisconnect(TL2WS& server, int connection);
    void OnL2WSError(TL2WS& server, int connection);
    void OnL2WSData(TL2WS& server, int connection, int radioPort, const std::string& callFrom,
                    const std::string& callTo, const std::string& frame);
    void OnL2WSRoute(TL2WS& server, int connection, const std::string& call, const std::string& address, int port);
    void OnL2WSReady(TL2WS& server);
    void OnL2WCConnect(TL2WC& client, int port, const std::string& call);
    void OnL2WCDisconnect(TL2WC& client, int port, const std::string& call);
    void OnL2WCError(TL2WC& client, int port, const std::string& call);
    void OnL2WCData(TL2WC& client, const std::string& callFrom, const std::string& callTo, const std::string& frame);
    void OnL2WCRoute(TL2WC& client, const std::string& call, const std::string& address, int port);
    void OnL2WCWarning(TL2WC& client, const std::string& callFrom, const std::string& text, int code);

    bool Active = false;
    std::string Call = "NOBODY-0";
    std::int32_t TIMEOUT = 10;
    bool DYNAMIC = false;
    bool AUTOSAVE = false;
    // [L2WORM] BIND: servers listen and clients connect from this address; all when empty.
    std::string BindAddress;
    // [L2WORM] ALLOW: the peers a server accepts; every peer when empty. With it set, an
    // announcement may not move a configured route to an address outside it.
    std::vector<std::string> AllowedPeers;
    std::array<TRoute, MaxRoutes> Routes{};  // Routes[0] is entry 1
    TL2* Link = nullptr;
    TL2Digi* Engine = nullptr;

    const std::vector<std::unique_ptr<TL2WS>>& Servers() const { return servers_; }

private:
    void addServer(int port, const std::string& call, int tcpPort, std::uint8_t auth);
    std::unique_ptr<TL2WC> makeClient(const TRoute& route);
    // Whether an announcement may point the route of the call at the address.
    bool mayMove(const std::string& call, const std::string& address) const;

    EventLoop& loop_;
    TL2WC::SocketFactory makeClientSocket_;
    std::vector<std::unique_ptr<TL2WS>> servers_;
};

}  // namespace kestrel
