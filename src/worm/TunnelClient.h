#pragma once
// TunnelClient: a worm client, the sending end of one worm route. It connects to one peer's worm server,
// writes the worm messages the router hands it (queuing them while the connection is being set up),
// bounds what waits for a peer that does not read, closes the connection after the idle time-out, and
// reports connection, close, errors and what the peer writes back to its handler (the router).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agw/FloodCount.h"
#include "log/Logger.h"
#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "worm/TunnelStream.h"

namespace kestrel {

// What a client reports of its route's connection: the client's radio port and call name the
// route; what the peer writes back comes with the calls of its messages.
class TunnelClientHandler {
public:
    virtual ~TunnelClientHandler() = default;
    virtual void OnRouteConnected(int port, const std::string& call) = 0;
    virtual void OnRouteClosed(int port, const std::string& call) = 0;
    virtual void OnRouteFailed(int port, const std::string& call) = 0;
    virtual void OnRouteFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) = 0;
    // An announcement the peer wrote: its call, its address and the TCP port it listens on.
    virtual void OnRouteAnnouncement(const std::string& call, const std::string& address, int tcpPort) = 0;
    virtual void OnRouteWarning(const std::string& callFrom, const std::string& text, int code) = 0;
};

class TunnelClient : private TunnelMessageHandler {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    // What may wait for a connection that is being set up; past it messages are dropped, counted.
    static constexpr std::size_t MaxQueuedMessages = 256;
    // The bytes that may wait for the peer, queued while connecting or written and not yet taken
    // by the socket (as the engine link bounds its writes); past it whole messages are dropped,
    // counted. A frame that waited seconds for a peer that stopped reading is useless on its air.
    static constexpr std::size_t MaxPending = 256 * 1024;

    using SocketFactory = std::function<std::unique_ptr<ClientSocket>()>;

    // Without a factory the client makes TCP sockets on the loop (bound to BindAddress when set).
    TunnelClient(EventLoop& loop, TunnelClientHandler& handler, SocketFactory makeSocket = nullptr);
    ~TunnelClient() override;
    TunnelClient(const TunnelClient&) = delete;
    TunnelClient& operator=(const TunnelClient&) = delete;

    void SetActive(bool on);
    void Open();
    // Builds one worm message and writes it, or queues it while not connected; false without a socket.
    bool Send(int port, const std::string& callFrom, const std::string& callTo, char kind, std::size_t length,
              const std::string& data);

    bool Active = false;
    std::uint32_t IdleCountdown = 0;  // minutes left before an idle connection is closed
    std::uint32_t TimeOut = 5;        // minutes
    std::int32_t RadioPort = 0;
    std::string Call = "NOBODY-0";
    std::string Host = "127.0.0.1";
    std::int32_t TcpPort = 8022;
    // The local address connections are made from; any when empty.
    std::string BindAddress;

    ClientSocket* Socket() const { return socket_.get(); }
    bool Connected() const { return socket_ && socket_->Active(); }
    std::size_t QueuedMessages() const { return queuedMessages_; }

private:
    std::unique_ptr<ClientSocket> makeTcpSocket();
    void connected();
    void read(std::string_view bytes);
    void disconnected();
    void failed(int& code);
    void idleTick();
    // What the stream reads of the peer, handed on.
    void OnFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) override;
    void OnAnnouncement(const std::string& callFrom, int tcpPort) override;
    void OnWarning(const std::string& callFrom, const std::string& text, int code) override;
    // Closes a standing connection and handles the close as one the peer made.
    void closeConnection();
    void clearQueue();

    Logger log_;
    EventLoop& loop_;
    TunnelClientHandler& handler_;
    SocketFactory makeSocket_;
    std::unique_ptr<ClientSocket> socket_;
    std::unique_ptr<Timer> timer_;
    std::string queue_;
    std::size_t queuedMessages_ = 0;
    TunnelStream stream_;
    FloodCount droppedMessages_;  // while connecting
    FloodCount unreadMessages_;   // connected, the peer not reading
};

}  // namespace kestrel
