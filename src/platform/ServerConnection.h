#pragma once
// One connection accepted by a ServerSocket. Its events arrive from the loop. A close by the peer
// raises OnDisconnect, a read or write error raises OnError once (the handler may set the code to 0 to
// swallow it); either way the connection is closed and the server lets go of it after the handler has
// returned, never inside it. Close raises nothing.
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/TcpStream.h"

namespace kestrel {

class ServerSocket;

class ServerConnection final : private TcpStream::Owner {
public:
    // Made by the server on accept.
    ServerConnection(ServerSocket& server, int id, asio::ip::tcp::socket socket);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    ~ServerConnection();

    // Unique for the life of the server, counted from 1.
    int Id() const { return id_; }
    bool Active() const { return stream_->Connected(); }
    // Queues the bytes behind those already being written; false when the connection is closed.
    bool Write(std::string_view bytes);
    void Close();

    // Kept after the connection closed.
    int LocalPort() const { return stream_->LocalPort(); }
    std::string RemoteAddress() const { return stream_->RemoteAddress(); }
    int RemotePort() const { return stream_->RemotePort(); }

    Event<std::string_view> OnRead;
    Event<> OnDisconnect;
    Event<int&> OnError;

private:
    friend class ServerSocket;

    void start() { stream_->Start(); }
    void leaveServer();

    void StreamConnected() override {}
    void StreamRead(std::string_view bytes) override;
    void StreamEnded(const std::error_code& error) override;

    ServerSocket* server_;
    int id_;
    std::shared_ptr<TcpStream> stream_;
};

}  // namespace kestrel
