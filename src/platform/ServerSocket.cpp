/*
 * Listens on a port and keeps a list of the accepted connections. Each accept handler starts the
 * next accept, so one is outstanding at a time, or the pause timer runs in its place. Handlers
 * share the Listener and reach the server only through its owner pointer, which stopListening
 * clears. Connections taken off the list are held by a task posted to the loop, so none is
 * destroyed inside its own handler.
 */
#include "platform/ServerSocket.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>

#include "platform/EventLoop.h"
#include "platform/HandlerGuard.h"
#include "platform/NonBlockingWriter.h"
#include "platform/SocketError.h"

namespace kestrel {

using asio::ip::tcp;

// Shared with the accept handler, which may complete after the server is gone.
struct ServerSocket::Listener {
    explicit Listener(asio::io_context& context, ServerSocket* server)
        : acceptor(context), pause(context), owner(server)
    {
    }
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    ServerSocket* owner;
};

ServerSocket::ServerSocket(EventLoop& loop) : loop_(loop) {}

ServerSocket::~ServerSocket()
{
    Close();
}

bool ServerSocket::Listen(int port, const std::string& bindAddress)
{
    // The old listener goes first, so a failed Listen leaves the server not listening at all.
    stopListening();
    lastError_ = 0;
    std::error_code error;
    const auto address = asio::ip::make_address(bindAddress, error);
    // Checked before the cast below, which would turn 65536 into 0 and so ask for any free port.
    // From here on the first error skips the remaining steps.
    if (!error && (port < 0 || port > 65535))
        error = std::make_error_code(std::errc::invalid_argument);
    auto listener = std::make_shared<Listener>(loop_.Context(), this);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    if (!error)
        listener->acceptor.open(endpoint.protocol(), error);
    if (!error)
        listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        listener->acceptor.bind(endpoint, error);
    if (!error)
        listener->acceptor.listen(tcp::socket::max_listen_connections, error);
    if (error) {
        lastError_ = SocketErrorCode(error);
        return false;
    }
    // Read back from the socket, since with port 0 the system picks the number.
    localPort_ = listener->acceptor.local_endpoint(error).port();
    listener_ = listener;
    accept(listener);
    return true;
}

void ServerSocket::stopListening()
{
    if (!listener_)
        return;
    // Closing the acceptor makes the pending accept complete later from the loop; the null owner
    // tells that handler to do nothing.
    listener_->owner = nullptr;
    std::error_code ignored;
    listener_->acceptor.close(ignored);
    listener_->pause.cancel();
    listener_.reset();
    localPort_ = 0;
}

void ServerSocket::Close()
{
    stopListening();
    auto closing = std::move(connections_);
    connections_.clear();
    for (const auto& connection : closing) {
        // Without a server the connection's leaveServer does nothing, so no release comes back for
        // a list already emptied.
        connection->server_ = nullptr;
        connection->stream_->Close();
    }
    if (!closing.empty())
        loop_.Post([closing] {});
}

void ServerSocket::accept(const std::shared_ptr<Listener>& listener)
{
    listener->acceptor.async_accept([listener](const std::error_code& error, tcp::socket socket) {
        if (listener->owner == nullptr)
            return;
        if (!error) {
            // An OnAccept handler may close the server, hence the second look at owner before
            // accepting again.
            listener->owner->accepted(std::move(socket));
            if (listener->owner != nullptr)
                listener->owner->accept(listener);
            return;
        }
        // The peer gave up before it was accepted; that costs one connection only, so the next
        // accept starts at once.
        if (error == asio::error::connection_aborted) {
            listener->owner->accept(listener);
            return;
        }
        // Out of descriptors and the like: retrying at once would spin, so pause a little.
        PrintWithoutWaiting(2, "Accept error %d on port %d: %s\n", error.value(), listener->owner->localPort_,
                            error.message().c_str());
        listener->pause.expires_after(std::chrono::milliseconds(200));
        // A cancelled wait arrives with an error; the owner check covers a timer that had already
        // expired when listening stopped.
        listener->pause.async_wait([listener](const std::error_code& waited) {
            if (!waited && listener->owner != nullptr)
                listener->owner->accept(listener);
        });
    });
}

void ServerSocket::accepted(tcp::socket socket)
{
    // This local pointer keeps the connection alive through OnAccept even when the handler closes
    // it. Ids only count up, so a closed connection's id is not handed out again.
    auto connection = std::make_shared<ServerConnection>(*this, nextId_++, std::move(socket));
    connections_.push_back(connection);
    connection->start();
    RaiseGuarded("OnAccept", [this, &connection] { OnAccept(*connection); });
}

void ServerSocket::release(int id)
{
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [id](const auto& connection) { return connection->Id() == id; });
    if (found == connections_.end())
        return;
    std::shared_ptr<ServerConnection> connection = std::move(*found);
    connections_.erase(found);
    // The task's copy is what keeps the connection alive once this function returns, as the caller
    // is usually one of its own methods.
    loop_.Post([connection] {});
}

// The pointers are not owning: one may dangle once its connection has left the list and the loop
// has run the posted task. Keep the id and ask Connection again.
std::vector<ServerConnection*> ServerSocket::Connections() const
{
    std::vector<ServerConnection*> live;
    for (const auto& connection : connections_)
        live.push_back(connection.get());
    return live;
}

ServerConnection* ServerSocket::Connection(int id) const
{
    for (const auto& connection : connections_)
        if (connection->Id() == id)
            return connection.get();
    return nullptr;
}

bool ServerSocket::CloseConnection(int id)
{
    ServerConnection* connection = Connection(id);
    if (connection == nullptr)
        return false;
    // Ends in release, which erases the connection from the list, so a second call with the same
    // id returns false.
    connection->Close();
    return true;
}

}  // namespace kestrel
