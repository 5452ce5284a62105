#pragma once
// TunnelServer: a worm server. It listens on one TCP port for the worm clients of other nodes and turns
// the worm messages they write into events for the router: frames ('D') and route announcements
// ('Z'). It belongs to one TCP listener (a digipeater call and a radio port), reads up to 100
// connections at a time and never writes on them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/Logger.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/ServerSocket.h"
#include "worm/TunnelStream.h"

namespace kestrel {

class TunnelServer {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    static constexpr int MaxConnections = 100;

    // One accepted connection: its id on the server socket (0: a free block) and its receive state.
    struct ConnectionBlock {
        int connection = 0;
        std::unique_ptr<TunnelStream> stream;
    };

    explicit TunnelServer(EventLoop& loop);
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

    std::array<ConnectionBlock, MaxConnections> Blocks{};  // Blocks[0] is block 1

    // Every event carries the server first; a connection is given by its id on the server socket.
    Event<TunnelServer&> OnReady;
    Event<TunnelServer&, int> OnConnect;
    Event<TunnelServer&, int> OnDisconnect;
    Event<TunnelServer&, int> OnError;
    // (server, connection, radio port, CallFrom, CallTo, frame)
    Event<TunnelServer&, int, int, const std::string&, const std::string&, const std::string&> OnData;
    // (server, connection, call, remote address, announced TCP port)
    Event<TunnelServer&, int, const std::string&, const std::string&, int> OnRoute;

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
    // The frames and announcements decoded in the block of that index.
    void frame(std::size_t block, const std::string& callFrom, const std::string& callTo, const std::string& data);
    void route(std::size_t block, const std::string& callFrom, int port);

    EventLoop& loop_;
    ServerSocket socket_;
};

}  // namespace kestrel
