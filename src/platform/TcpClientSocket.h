#pragma once
// The client socket on a real TCP connection, run on the event loop. All notifications arrive from
// the loop, never from inside Open, Write or Close. A read or write error closes the connection and
// raises OnError once; a close by the peer raises OnDisconnect. The same object may be opened again
// after a failure or a close, and may be destroyed inside any of its notifications.
#include <memory>
#include <string>

#include "platform/ClientSocket.h"
#include "platform/TcpStream.h"

namespace kestrel {

class EventLoop;

class TcpClientSocket final : public ClientSocket, private TcpStream::Owner {
public:
    explicit TcpClientSocket(EventLoop& loop);
    TcpClientSocket(const TcpClientSocket&) = delete;
    TcpClientSocket& operator=(const TcpClientSocket&) = delete;
    ~TcpClientSocket() override;

    // The local address the next Open connects from; any when empty (the default).
    void SetBindAddress(const std::string& address) { bindAddress_ = address; }
    const std::string& BindAddress() const { return bindAddress_; }

    void Open(const std::string& host, int port) override;
    void Close() override;
    bool Active() const override;
    bool Write(std::string_view bytes) override;
    bool WriteMessage(std::string_view head, std::string_view body) override;
    std::size_t Pending() const override;

    // These keep the last connection's values after it closed; 0 and empty before it stood.
    int LocalPort() const override;
    std::string RemoteAddress() const override;
    int RemotePort() const override;

private:
    void StreamConnected() override;
    void StreamRead(std::string_view bytes) override;
    void StreamEnded(const std::error_code& error) override;

    EventLoop& loop_;
    std::shared_ptr<TcpStream> stream_;
    std::string target_;
    std::string bindAddress_;
};

}  // namespace kestrel
