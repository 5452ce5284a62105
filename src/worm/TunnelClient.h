#pragma once
// TunnelClient: a worm client, the sending end of one worm route. It connects to one peer's worm server,
// writes the worm messages the router hands it (queuing them while the connection is being set up),
// closes the connection after the idle time-out, and reports connection, close and errors back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agw/FloodCount.h"
#include "log/Logger.h"
#include "platform/ClientSocket.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "worm/TunnelStream.h"

namespace kestrel {

class TunnelClient {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    // What may wait for a connection that is being set up; past it messages are dropped, counted.
    static constexpr std::size_t MaxQueuedMessages = 256;

    using SocketFactory = std::function<std::unique_ptr<ClientSocket>()>;

    // Without a factory the client makes TCP sockets on the loop (bound to BindAddress when set).
    explicit TunnelClient(EventLoop& loop, SocketFactory makeSocket = nullptr);
    ~TunnelClient();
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

    // Every event carries the client first.
    Event<TunnelClient&, int, const std::string&> OnConnect;     // radio port, call
    Event<TunnelClient&, int, const std::string&> OnDisconnect;  // radio port, call
    Event<TunnelClient&, int, const std::string&> OnError;       // radio port, call
    Event<TunnelClient&, const std::string&, const std::string&, const std::string&> OnData;  // CallFrom, CallTo, frame
    Event<TunnelClient&, const std::string&, const std::string&, int> OnRoute;  // call, address, port
    Event<TunnelClient&, const std::string&, const std::string&, int> OnWarning;  // CallFrom, text, code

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
    // Closes a standing connection and handles the close as one the peer made.
    void closeConnection();
    void clearQueue();

    EventLoop& loop_;
    SocketFactory makeSocket_;
    std::unique_ptr<ClientSocket> socket_;
    std::unique_ptr<Timer> timer_;
    std::string queue_;
    std::size_t queuedMessages_ = 0;
    TunnelStream stream_;
    FloodCount droppedMessages_;
};

}  // namespace kestrel
