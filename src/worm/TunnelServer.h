#pragma once
// TunnelServer: a worm server. It listens on one TCP port for the worm clients of other nodes and hands
// the worm messages they write to its handler (the router): frames ('D') and route announcements
// ('Z'). It belongs to one TCP listener (a digipeater call and a radio port), reads up to 100
// connections at a time and never writes on them. A connection that says nothing, or nothing
// more for the idle time-out, is closed; one address holds a few connections at most, and a new
// connection takes the slot of the longest idle one rather than being refused, so that a flood of
// silent connections cannot keep a real peer out.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/ServerSocket.h"
#include "platform/Timer.h"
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
    // A worm client writes its announcement as soon as it is connected: a connection without a
    // complete message this long after it was accepted is no peer, and is closed.
    static constexpr int FirstMessageMs = 5000;
    // Connections one remote address may hold; a further one takes the slot of its longest idle.
    static constexpr int MaxConnectionsPerAddress = 4;

    // One accepted connection: its id on the server socket (0: a free block) and its receive state,
    // whose messages the block hands to the server as its own.
    class ConnectionBlock final : private TunnelMessageHandler {
    public:
        explicit ConnectionBlock(TunnelServer& server);
        ConnectionBlock(const ConnectionBlock&) = delete;
        ConnectionBlock& operator=(const ConnectionBlock&) = delete;

        int connection = 0;
        TunnelStream stream;
        // The connection's remote address, and when (on the loop's clock) it was accepted and
        // last gave a complete message; heard stays false until its first.
        std::string address;
        std::int64_t acceptedAt = 0;
        std::int64_t lastHeardAt = 0;
        bool heard = false;
        // Complete messages read, of any kind.
        std::uint64_t messages = 0;

    private:
        void OnFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) override;
        void OnAnnouncement(const std::string& callFrom, int tcpPort) override;
        void OnMessageRead() override { ++messages; }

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
    // [L2WORM] TIMEOUT: minutes a connection may stay without a message (at least one).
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
    // The first free block, given to the connection from the address with an empty receive state;
    // none when all are taken.
    ConnectionBlock* giveBlock(int connection, const std::string& address);
    // The first block holding the connection.
    ConnectionBlock* findBlock(int connection);
    // Makes room for a connection from the address: past its own share, or with every block
    // taken, the longest idle connection (of that address, or of all) is closed.
    void makeRoom(const std::string& address);
    // The block to give up first among those taken (of the address only, when one is given):
    // one that never gave a message before one that did, then the one heard from longest ago,
    // then the one accepted first.
    ConnectionBlock* longestIdle(const std::string* address);
    // Closes the block's connection from this end, with its line, as a close by the peer.
    void closeBlock(ConnectionBlock& block, const char* line);
    // When the block's connection is due to be closed, on the loop's clock.
    std::int64_t deadlineOf(const ConnectionBlock& block) const;
    // Closes the connections past their time, and sets the timer to the next deadline.
    void sweep();
    void armSweep();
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
    Timer sweep_;
};

}  // namespace kestrel
