#pragma once
// TunnelServer: a worm server. It listens on one TCP port for the worm clients of other nodes and hands
// the worm messages they write to its handler (the router): frames ('D') and route announcements
// ('Z'). It belongs to one TCP listener (a digipeater call and a radio port), reads up to 100
// connections at a time and never writes on them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/ServerSocket.h"
#include "worm/TunnelStream.h"

namespace kestrel {

class TunnelServer;

// What a server reports, each with the server first; a connection is given by its id on the
// server socket.
class TunnelServerHandler {
public:
    virtual ~TunnelServerHandler() = default;
    virtual void OnListening(TunnelServer& server) = 0;
    virtual void OnPeerConnected(TunnelServer& server, int connection) = 0;
    virtual void OnPeerClosed(TunnelServer& server, int connection) = 0;
    virtual void OnPeerFailed(TunnelServer& server, int connection) = 0;
    // A frame a peer sent, with the server's radio port.
    virtual void OnPeerFrame(TunnelServer& server, int connection, int radioPort, const std::string& callFrom,
                             const std::string& callTo, const std::string& frame) = 0;
    // A peer's announcement: its call, the address it connected from and the TCP port it listens on.
    virtual void OnPeerAnnouncement(TunnelServer& server, int connection, const std::string& call,
                                    const std::string& address, int tcpPort) = 0;
};

class TunnelServer {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    static constexpr int MaxConnections = 100;

    // One accepted connection: its id on the server socket (0: a free block) and its receive state,
    // whose messages the block hands to the server as its own.
    class ConnectionBlock final : private TunnelMessageHandler {
    public:
        explicit ConnectionBlock(TunnelServer& server);
        ConnectionBlock(const ConnectionBlock&) = delete;
        ConnectionBlock& operator=(const ConnectionBlock&) = delete;

        int connection = 0;
        TunnelStream stream;

    private:
        void OnFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) override;
        void OnAnnouncement(const std::string& callFrom, int tcpPort) override;

        TunnelServer& server_;
    };

    TunnelServer(EventLoop& loop, TunnelServerHandler& handler);
    ~TunnelServer();
    TunnelServer(const TunnelServer&) = delete;
    TunnelServer& operator=(const TunnelServer&) = delete;

    // On: the blocks are reset and the socket listens on TcpPort (at BindAddress); off: it stops.
    void SetActive(bool on);

    bool Active = false;
    std::string Call = "NOBODY-0";
    std::int32_t TimeOut = 10;
    std::uint8_t Auth = 255;
    std::int32_t RadioPort = 0;
    std::int32_t TcpPort = 8022;
    // The local address to listen on; all addresses when empty.
    std::string BindAddress;
    // Peer addresses a connection may come from; every address when empty. A connection from any
    // other address is closed at once.
    std::vector<std::string> AllowedPeers;

    std::array<std::unique_ptr<ConnectionBlock>, MaxConnections> Blocks;  // Blocks[0] is block 1

    ServerSocket& Socket() { return socket_; }

private:
    void listening();
    void accepted(ServerConnection& connection);
    // Whether AllowedPeers lets in a connection from its remote address.
    bool allowed(const ServerConnection& connection) const;
    // The first free block, given to the connection with an empty receive state; none when all are taken.
    ConnectionBlock* giveBlock(int connection);
    // The first block holding the connection.
    ConnectionBlock* findBlock(int connection);
    void read(ServerConnection& connection, std::string_view bytes);
    void disconnected(ServerConnection& connection);
    void failed(ServerConnection& connection, int& code);
    // The frames and announcements read in a block.
    void peerFrame(const ConnectionBlock& block, const std::string& callFrom, const std::string& callTo,
                   const std::string& data);
    void peerAnnouncement(const ConnectionBlock& block, const std::string& callFrom, int port);

    Logger log_;
    EventLoop& loop_;
    TunnelServerHandler& handler_;
    ServerSocket socket_;
};

}  // namespace kestrel
