#pragma once
// One TCP connection as the client and server sockets share it. Its completion handlers keep the
// stream alive (shared_ptr) and report only while an owner is attached, so the owner may close or
// destroy itself inside any notification. Writes are gathered: what is written during one turn of
// the loop (the handlers ready at the first write) goes to the kernel in one send once they have
// run, as far as it takes it; the rest waits in a queue behind one wait for writability.
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ByteQueue.h"

namespace kestrel {

class TcpStream : public std::enable_shared_from_this<TcpStream> {
public:
    class Owner {
    public:
        virtual void StreamConnected() = 0;
        virtual void StreamRead(std::string_view bytes) = 0;
        // The stream is closed when this is called; asio::error::eof means the peer closed it.
        virtual void StreamEnded(const std::error_code& error) = 0;

    protected:
        ~Owner() = default;
    };

    TcpStream(asio::io_context& context, Owner* owner);
    TcpStream(asio::ip::tcp::socket socket, Owner* owner);
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Resolves (names only; an address is used as it is) and connects; ends in StreamConnected or
    // StreamEnded. With a bind address the connection is made from it (any local port), to the
    // first address of the host in its family.
    void Connect(const std::string& host, int port, const std::string& bindAddress = {});
    // Takes up a connected socket: options, endpoints, first read.
    void Start();
    bool Connected() const { return state_ == State::Connected; }
    // False when not connected.
    bool Write(std::string_view bytes);
    // The two pieces one after the other, as one write.
    bool Write(std::string_view head, std::string_view body);
    // Written and not yet taken by the kernel, the writes gathered for the turn's end included.
    std::size_t Pending() const { return pending_.Size(); }
    // Hands the kernel what it takes now of the queue, then closes. Raises nothing, now or later.
    void Close();

    int LocalPort() const { return localPort_; }
    const std::string& RemoteAddress() const { return remoteAddress_; }
    int RemotePort() const { return remotePort_; }

private:
    enum class State { Idle, Connecting, Connected, Closed };

    void resolved(const std::error_code& error, const asio::ip::tcp::resolver::results_type& results);
    void connectFrom(const asio::ip::tcp::endpoint& target);
    void failSoon(const std::error_code& error);
    void connected(const std::error_code& error);
    void read();
    void readDone(const std::error_code& error, std::size_t count);
    std::error_code flush();
    void waitWritable();
    void turnEnded();
    void end(const std::error_code& error);
    void shut();

    asio::ip::tcp::socket socket_;
    asio::ip::tcp::resolver resolver_;
    Owner* owner_;
    State state_ = State::Idle;
    asio::ip::address bindAddress_;
    bool bound_ = false;  // connections are made from bindAddress_
    // Everything written and not yet taken by the kernel, in one buffer kept between sends.
    ByteQueue pending_;
    bool waiting_ = false;
    bool flushPosted_ = false;  // the turn's send is on the loop
    std::array<char, 65536> buffer_{};
    int localPort_ = 0;
    std::string remoteAddress_;
    int remotePort_ = 0;
};

}  // namespace kestrel
