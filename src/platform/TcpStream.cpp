#include "platform/TcpStream.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>

namespace kestrel {

using asio::ip::tcp;

TcpStream::TcpStream(asio::io_context& context, Owner* owner) : socket_(context), resolver_(context), owner_(owner) {}

TcpStream::TcpStream(tcp::socket socket, Owner* owner)
    : socket_(std::move(socket)), resolver_(socket_.get_executor()), owner_(owner)
{
}

void TcpStream::Connect(const std::string& host, int port, const std::string& bindAddress)
{
    state_ = State::Connecting;
    auto self = shared_from_this();
    if (port < 0 || port > 65535) {
        failSoon(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    std::error_code error;
    bound_ = !bindAddress.empty();
    if (bound_) {
        bindAddress_ = asio::ip::make_address(bindAddress, error);
        if (error) {
            failSoon(error);
            return;
        }
    }
    const auto address = asio::ip::make_address(host, error);
    if (!error) {
        connectFrom(tcp::endpoint(address, static_cast<unsigned short>(port)));
        return;
    }
    resolver_.async_resolve(
        host, std::to_string(port),
        [self](const std::error_code& e, const tcp::resolver::results_type& results) { self->resolved(e, results); });
}

void TcpStream::resolved(const std::error_code& error, const tcp::resolver::results_type& results)
{
    if (owner_ == nullptr)
        return;
    if (error) {
        end(error);
        return;
    }
    if (bound_) {
        // A bound socket has one family: the host's first address of that family is the one tried.
        for (const auto& result : results) {
            if (result.endpoint().address().is_v4() == bindAddress_.is_v4()) {
                connectFrom(result.endpoint());
                return;
            }
        }
        end(asio::error::address_family_not_supported);
        return;
    }
    auto self = shared_from_this();
    asio::async_connect(socket_, results,
                        [self](const std::error_code& e, const tcp::endpoint&) { self->connected(e); });
}

void TcpStream::connectFrom(const tcp::endpoint& target)
{
    auto self = shared_from_this();
    if (bound_) {
        std::error_code error;
        socket_.open(target.protocol(), error);
        if (!error)
            socket_.bind(tcp::endpoint(bindAddress_, 0), error);
        if (error) {
            failSoon(error);
            return;
        }
    }
    socket_.async_connect(target, [self](const std::error_code& e) { self->connected(e); });
}

// Reported from the loop: nothing may be raised from inside Connect or Write.
void TcpStream::failSoon(const std::error_code& error)
{
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, error] {
        if (self->owner_ != nullptr)
            self->end(error);
    });
}

void TcpStream::connected(const std::error_code& error)
{
    if (owner_ == nullptr)
        return;
    if (error) {
        end(error);
        return;
    }
    Start();
    if (owner_ != nullptr)
        owner_->StreamConnected();
}

void TcpStream::Start()
{
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
    const auto local = socket_.local_endpoint(ignored);
    if (!ignored)
        localPort_ = local.port();
    const auto remote = socket_.remote_endpoint(ignored);
    if (!ignored) {
        remoteAddress_ = remote.address().to_string();
        remotePort_ = remote.port();
    }
    state_ = State::Connected;
    read();
}

void TcpStream::read()
{
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            [self](const std::error_code& e, std::size_t count) { self->readDone(e, count); });
}

void TcpStream::readDone(const std::error_code& error, std::size_t count)
{
    if (owner_ == nullptr)
        return;
    if (count > 0) {
        owner_->StreamRead(std::string_view(buffer_.data(), count));
        if (owner_ == nullptr)
            return;
    }
    if (error) {
        end(error);
        return;
    }
    // The next read goes at once. asio tries it on the socket before it waits (a read that comes
    // back empty when the last one emptied the socket); waiting for readability instead costs the
    // same, an epoll_ctl that re-arms the socket for every wait.
    read();
}

bool TcpStream::Write(std::string_view bytes)
{
    return Write(bytes, {});
}

bool TcpStream::Write(std::string_view head, std::string_view body)
{
    if (state_ != State::Connected)
        return false;
    if (head.empty() && body.empty())
        return true;
    // One buffer for everything queued: the kernel gets it in as few sends as it takes.
    pending_.Append(head);
    pending_.Append(body);
    // Everything written in this turn of the loop leaves in one send when the handlers that are
    // ready now have run; a stream waiting for room sends when room comes.
    if (!waiting_ && !flushPosted_) {
        flushPosted_ = true;
        auto self = shared_from_this();
        asio::post(socket_.get_executor(), [self] { self->turnEnded(); });
    }
    return true;
}

void TcpStream::turnEnded()
{
    flushPosted_ = false;
    if (owner_ == nullptr || waiting_)
        return;
    if (const std::error_code failed = flush())
        end(failed);
}

std::error_code TcpStream::flush()
{
    while (!pending_.Empty()) {
        std::error_code error;
        const std::size_t count = socket_.write_some(asio::buffer(pending_.Data(), pending_.Size()), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            waitWritable();
            return {};
        }
        if (error)
            return error;
        // All sent leaves the queue empty, with its room kept for the next writes.
        pending_.Consume(count);
    }
    return {};
}

void TcpStream::waitWritable()
{
    waiting_ = true;
    auto self = shared_from_this();
    socket_.async_wait(tcp::socket::wait_write, [self](const std::error_code& error) {
        self->waiting_ = false;
        if (self->owner_ == nullptr)
            return;
        if (!error) {
            if (const std::error_code failed = self->flush())
                self->end(failed);
            return;
        }
        self->end(error);
    });
}

void TcpStream::end(const std::error_code& error)
{
    Owner* owner = owner_;
    shut();
    if (owner != nullptr)
        owner->StreamEnded(error);
}

void TcpStream::Close()
{
    if (state_ == State::Connected && !pending_.Empty())
        flush();
    shut();
}

void TcpStream::shut()
{
    owner_ = nullptr;
    state_ = State::Closed;
    pending_.Clear();
    std::error_code ignored;
    resolver_.cancel();
    socket_.close(ignored);
}

}  // namespace kestrel
