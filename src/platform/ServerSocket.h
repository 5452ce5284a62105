#pragma once
// A listening TCP server on the event loop. Each accepted connection becomes a ServerConnection,
// announced by OnAccept; the handler wires the connection's own events. The server may close one
// connection and keep the others. A closed connection leaves Connections() at once and is released
// from the loop afterwards, so a handler never sees its own object destroyed.
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/ServerConnection.h"

namespace kestrel {

class EventLoop;

class ServerSocket {
public:
    explicit ServerSocket(EventLoop& loop);
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;
    ~ServerSocket();

    // Port 0 picks a free port (see LocalPort). False when the address is bad or the bind fails.
    bool Listen(int port, const std::string& bindAddress = "0.0.0.0");
    // Stops listening and closes every connection, raising nothing.
    void Close();
    bool Listening() const { return listener_ != nullptr; }
    int LocalPort() const { return localPort_; }
    // The errno-like code of the last failed Listen.
    int LastError() const { return lastError_; }

    // The live connections, oldest first.
    std::vector<ServerConnection*> Connections() const;
    ServerConnection* Connection(int id) const;
    // Closes one connection without raising anything; false when no live one has that id.
    bool CloseConnection(int id);

    Event<ServerConnection&> OnAccept;

private:
    friend class ServerConnection;
    struct Listener;

    void stopListening();
    void accept(const std::shared_ptr<Listener>& listener);
    void accepted(asio::ip::tcp::socket socket);
    void release(int id);

    EventLoop& loop_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::shared_ptr<ServerConnection>> connections_;
    int nextId_ = 1;
    int localPort_ = 0;
    int lastError_ = 0;
};

}  // namespace kestrel
