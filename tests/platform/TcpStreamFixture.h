#pragma once
// A client stream connected to a peer socket the test reads and writes itself, on one loop.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/TcpClientSocket.h"

namespace kestrel::test {

class TcpStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        bool accepted = false;
        acceptor.async_accept(peer, [&](const std::error_code& error) { accepted = !error; });
        client.OnConnect = [this] { ++connects; };
        client.OnError = [this](int& code) {
            errors.push_back(code);
            code = 0;
        };
        client.Open("127.0.0.1", acceptor.local_endpoint().port());
        ASSERT_TRUE(loop.RunUntil([&] { return connects == 1 && accepted; }, std::chrono::seconds(5)));
    }

    // What the peer has received, waiting at most a few seconds for count bytes.
    std::string peerReads(std::size_t count)
    {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        bool done = false;
        asio::async_read(peer, asio::buffer(bytes), [&](const std::error_code&, std::size_t n) {
            got = n;
            done = true;
        });
        EXPECT_TRUE(loop.RunUntil([&] { return done; }, std::chrono::seconds(5)));
        bytes.resize(got);
        return bytes;
    }

    void peerSends(const std::string& bytes) { asio::write(peer, asio::buffer(bytes)); }

    EventLoop loop{EventLoop::Clock::Manual};
    asio::ip::tcp::acceptor acceptor{loop.Context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    asio::ip::tcp::socket peer{loop.Context()};
    TcpClientSocket client{loop};
    int connects = 0;
    std::vector<int> errors;
};

}  // namespace kestrel::test
