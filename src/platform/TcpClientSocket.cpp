/*
 * Puts the client socket interface over one TcpStream at a time and turns the stream's callbacks
 * into guarded events. Open starts a stream, the loop later calls StreamConnected, StreamRead and
 * StreamEnded here, and writes go straight to the stream. Queries before the first Open answer
 * false, 0 or empty.
 */
#include "platform/TcpClientSocket.h"

#include "platform/EventLoop.h"
#include "platform/HandlerGuard.h"
#include "platform/SocketError.h"

namespace kestrel {

TcpClientSocket::TcpClientSocket(EventLoop& loop) : loop_(loop) {}

TcpClientSocket::~TcpClientSocket()
{
    // Completion handlers still on the loop keep the stream alive; Close clears its owner, so none
    // of them reaches this object.
    Close();
}

void TcpClientSocket::Open(const std::string& host, int port)
{
    Close();
    target_ = host + ":" + std::to_string(port);
    // A closed stream has lost its owner for good, so each Open needs a new one.
    stream_ = std::make_shared<TcpStream>(loop_.Context(), static_cast<TcpStream::Owner*>(this));
    stream_->Connect(host, port, bindAddress_);
}

void TcpClientSocket::Close()
{
    // The closed stream stays, so that its endpoints can still be asked for.
    if (stream_)
        stream_->Close();
}

bool TcpClientSocket::Active() const
{
    return stream_ && stream_->Connected();
}

bool TcpClientSocket::Write(std::string_view bytes)
{
    return stream_ && stream_->Write(bytes);
}

bool TcpClientSocket::WriteMessage(std::string_view head, std::string_view body)
{
    return stream_ && stream_->Write(head, body);
}

std::size_t TcpClientSocket::Pending() const
{
    return stream_ ? stream_->Pending() : 0;
}

int TcpClientSocket::LocalPort() const
{
    return stream_ ? stream_->LocalPort() : 0;
}

std::string TcpClientSocket::RemoteAddress() const
{
    return stream_ ? stream_->RemoteAddress() : std::string();
}

int TcpClientSocket::RemotePort() const
{
    return stream_ ? stream_->RemotePort() : 0;
}

void TcpClientSocket::StreamConnected()
{
    RaiseGuarded("OnConnect", [this] { OnConnect(); });
}

void TcpClientSocket::StreamRead(std::string_view bytes)
{
    RaiseGuarded("OnRead", [this, bytes] { OnRead(bytes); });
}

void TcpClientSocket::StreamEnded(const std::error_code& error)
{
    if (error == asio::error::eof) {
        RaiseGuarded("OnDisconnect", [this] { OnDisconnect(); });
        return;
    }
    // The handler may destroy this object: only locals are used after it.
    const std::string where = target_;
    // The code is looked at again after the handler: one left at 0 is not reported.
    int code = SocketErrorCode(error);
    RaiseGuarded("OnError", [this, &code] { OnError(code); });
    if (code != 0)
        ReportSocketError(where, code, error);
}

}  // namespace kestrel
