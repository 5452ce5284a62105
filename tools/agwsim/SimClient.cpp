/*
 * Runs one client's socket with asynchronous reads and writes. Received bytes go to the framer,
 * which reports whole messages through OnMessage to the handler given to Start. Sent messages wait
 * in a queue whose front is the one being written. All completion handlers check open_ first, so
 * Close quietly ends both chains. The object must be held by a shared_ptr before Start or Send,
 * because pending operations keep it alive through shared_from_this.
 */
#include "agwsim/SimClient.h"

#include <asio/write.hpp>

namespace kestrel::sim {

SimClient::SimClient(int id, asio::ip::tcp::socket socket)
    : id_(id), socket_(std::move(socket)), framer_(log_, "{AGWSIM}", *this)
{
}

void SimClient::OnMessage(const agw::Header& header, std::string_view data)
{
    // A handler may close this client; what is still buffered then goes unread, like a dropped line.
    if (open_ && onMessage_)
        onMessage_(*this, FromHeader(header, std::string(data)));
}

void SimClient::Start(MessageHandler onMessage, ClosedHandler onClosed)
{
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    readMore();
}

void SimClient::Send(const SimMessage& message)
{
    if (!open_)
        return;
    writeQueue_.push_back(EncodeMessage(message));
    // A longer queue means a write is already under way, and its completion takes up this message.
    if (writeQueue_.size() == 1)
        writeNext();
}

void SimClient::Close()
{
    if (!open_)
        return;
    // Cleared first, so handlers of cancelled operations return without reporting a failure.
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void SimClient::readMore()
{
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(readBuffer_), [this, self](const asio::error_code& error, std::size_t count) {
        if (!open_)
            return;
        if (error) {
            fail();
            return;
        }
        framer_.Store(std::string_view(readBuffer_.data(), count));
        // A message handler may have closed the client during Store.
        if (open_)
            readMore();
    });
}

void SimClient::writeNext()
{
    auto self = shared_from_this();
    // The buffer refers to the queued string itself, so that stays at the front until the write
    // completes; push_back on a deque does not move it.
    asio::async_write(socket_, asio::buffer(writeQueue_.front()),
                      [this, self](const asio::error_code& error, std::size_t) {
                          if (!open_)
                              return;
                          if (error) {
                              fail();
                              return;
                          }
                          writeQueue_.pop_front();
                          if (!writeQueue_.empty())
                              writeNext();
                      });
}

void SimClient::fail()
{
    // Closing before the callback keeps the other pending operation from reporting the same
    // failure again.
    Close();
    if (onClosed_)
        onClosed_(*this);
}

}  // namespace kestrel::sim
