#pragma once
// The far end of a TCP connection with a tiny receive window, reading nothing unless the test
// does: what it leaves unread soon waits in the writer rather than in the kernel.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace kestrel::test {

class SlowPeer {
public:
    explicit SlowPeer(asio::io_context& context) : Socket(context), acceptor_(context)
    {
        acceptor_.open(asio::ip::tcp::v4());
        // Set before listening, so that the accepted socket starts with it.
        acceptor_.set_option(asio::socket_base::receive_buffer_size(4096));
        acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen();
        acceptor_.async_accept(Socket, [this](const std::error_code& error) { Accepted = !error; });
    }

    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

    asio::ip::tcp::socket Socket;
    bool Accepted = false;

private:
    asio::ip::tcp::acceptor acceptor_;
};

}  // namespace kestrel::test
