#pragma once
// One client connection of the simulator: reads the byte stream into messages, writes queued
// messages one at a time, and carries what this client asked for (raw frames, monitoring, calls).
#include <asio/ip/tcp.hpp>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "agw/MessageFramer.h"
#include "log/Logger.h"
#include "agwsim/SimMessage.h"

namespace kestrel::sim {

class SimClient : public std::enable_shared_from_this<SimClient>, private kestrel::MessageHandler {
public:
    using MessageHandler = std::function<void(SimClient&, const SimMessage&)>;
    using ClosedHandler = std::function<void(SimClient&)>;

    SimClient(int id, asio::ip::tcp::socket socket);

    // Begins reading. onClosed runs once when the peer closes or the connection fails, never for Close.
    void Start(MessageHandler onMessage, ClosedHandler onClosed);
    void Send(const SimMessage& message);
    void Close();

    int Id() const { return id_; }
    bool IsOpen() const { return open_; }

    bool raw = false;
    bool monitor = false;
    std::set<std::string> calls;  // registered, upper case

private:
    void OnMessage(const agw::Header& header, std::string_view data) override;
    void readMore();
    void writeNext();
    void fail();

    int id_;
    asio::ip::tcp::socket socket_;
    bool open_ = true;
    Logger log_;  // silent; the framer reports its failures through it
    MessageFramer framer_;
    std::array<char, 4096> readBuffer_{};
    std::deque<std::string> writeQueue_;
    MessageHandler onMessage_;
    ClosedHandler onClosed_;
};

}  // namespace kestrel::sim
