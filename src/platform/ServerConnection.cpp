/*
 * Passes what its TcpStream reports on to the connection's events, each handler run under
 * RaiseGuarded. Whether the end comes from Close or from the stream, leaveServer takes the
 * connection off the server's list, and it does so before OnDisconnect or OnError runs.
 */
#include "platform/ServerConnection.h"

#include "platform/ServerSocket.h"
#include "platform/HandlerGuard.h"
#include "platform/SocketError.h"

namespace kestrel {

ServerConnection::ServerConnection(ServerSocket& server, int id, asio::ip::tcp::socket socket)
    : server_(&server), id_(id),
      stream_(std::make_shared<TcpStream>(std::move(socket), static_cast<TcpStream::Owner*>(this)))
{
}

ServerConnection::~ServerConnection()
{
    stream_->Close();
}

bool ServerConnection::Write(std::string_view bytes)
{
    return stream_->Write(bytes);
}

void ServerConnection::Close()
{
    stream_->Close();
    leaveServer();
}

void ServerConnection::leaveServer()
{
    if (server_ == nullptr)
        return;
    ServerSocket* server = server_;
    // Cleared before release, so a second call returns early and the server is told once.
    server_ = nullptr;
    server->release(id_);
}

void ServerConnection::StreamRead(std::string_view bytes)
{
    RaiseGuarded("OnRead", [this, bytes] { OnRead(bytes); });
}

void ServerConnection::StreamEnded(const std::error_code& error)
{
    // The server keeps this object alive until the loop has finished with the handler below.
    leaveServer();
    if (error == asio::error::eof) {
        RaiseGuarded("OnDisconnect", [this] { OnDisconnect(); });
        return;
    }
    const std::string where =
        std::to_string(LocalPort()) + " from " + RemoteAddress() + ":" + std::to_string(RemotePort());
    // Passed to the handler by reference: a handler that sets it to 0 suppresses the report below.
    int code = SocketErrorCode(error);
    RaiseGuarded("OnError", [this, &code] { OnError(code); });
    if (code != 0)
        ReportSocketError(where, code, error);
}

}  // namespace kestrel
