// Reads: whatever the bursts (a few bytes, or more than the stream's buffer takes at once), every
// byte arrives once and in order, and the peer's close after its last bytes is told after them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/TcpStreamFixture.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using TcpStreamReadsTest = test::TcpStreamTest;

std::string pattern(std::size_t size, std::size_t seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

TEST_F(TcpStreamReadsTest, BurstsOfEverySizeArriveWholeAndInOrder)
{
    std::string received;
    client.OnRead = [&](std::string_view bytes) { received.append(bytes); };
    std::string sent;
    // The large bursts fill the stream's buffer more than once and end in a short read.
    for (const std::size_t size : {1u, 10u, 65535u, 65536u, 65537u, 200000u, 3u}) {
        const std::string burst = pattern(size, sent.size());
        sent += burst;
        peerSends(burst);
        ASSERT_TRUE(loop.RunUntil([&] { return received.size() == sent.size(); }, 5s)) << "burst of " << size;
    }
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TcpStreamReadsTest, ThePeersCloseIsToldAfterItsLastBytes)
{
    std::string received;
    std::string receivedAtClose;
    client.OnRead = [&](std::string_view bytes) { received.append(bytes); };
    client.OnDisconnect = [&] { receivedAtClose = received; };
    peerSends("last words");
    ASSERT_TRUE(loop.RunUntil([&] { return received == "last words"; }, 5s));
    peer.close();
    ASSERT_TRUE(loop.RunUntil([&] { return !client.Active(); }, 5s));
    EXPECT_EQ(receivedAtClose, "last words");
}

}  // namespace
}  // namespace kestrel
