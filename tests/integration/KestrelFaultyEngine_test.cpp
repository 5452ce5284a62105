// The real kestrel program against an engine played on a bare TCP socket, faulty in ways the
// simulator never is: it stops reading what the node writes, or it announces a length no engine
// sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fstream>
#include <regex>

#include "agw/BrokenLengths.h"
#include "integration/NodeFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// The resident memory of a process, in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class NodeOnFaultyEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the traffic view: what is measured is the node's own bound on what waits for the engine.
        node.StartNode("CALLSIGN=N0CALL-10\nTRACE=1\n[LISTENER]\nRELAY=1,2,RELAY\n", acceptor.local_endpoint().port(),
                       {"-q"});
    }

    // Waits for the node to connect.
    void accept(asio::ip::tcp::socket& engine)
    {
        bool accepted = false;
        acceptor.async_accept(engine, [&](const std::error_code& error) { accepted = !error; });
        ASSERT_TRUE(RunUntil(
            context, [&] { return accepted; }, 10s));
        asio::write(engine, asio::buffer(AgwMessage('G', 0, std::string("2;Port1;Port2;\0", 15))));
    }

    bool loggedLike(const std::string& pattern) const
    {
        const std::regex wanted(pattern);
        for (const std::string& line : node.Log())
            if (std::regex_match(line, wanted))
                return true;
        return false;
    }

    static std::string heard(const std::string& info)
    {
        return AgwMessage('K', 0, RawFrame("N0CALL>APRS,RELAY:" + info));
    }

    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context, {asio::ip::make_address("127.0.0.1"), 0}};
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(NodeOnFaultyEngine, ThatStopsReadingCostsTheNodeNoMoreMemory)
{
    asio::ip::tcp::socket engine(context);
    accept(engine);
    // A hundred thousand frames to repeat, 25 MB the node would write back; the engine reads none.
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += heard(std::string(200, 'x'));
    const long before = residentKiB(node.node->Pid());
    for (int i = 0; i < 100; ++i)
        asio::write(engine, asio::buffer(burst));
    ASSERT_TRUE(WaitFor(
        [&] { return loggedLike("\\{L2\\} ERROR AGWPE is not reading, [0-9]+ frames dropped in the last second"); },
        10s));
    EXPECT_LT(residentKiB(node.node->Pid()) - before, 8 * 1024);
}

TEST_F(NodeOnFaultyEngine, WhoseLengthIsOutOfRangeIsLeftAndNothingInItsDataIsRepeated)
{
    asio::ip::tcp::socket engine(context);
    accept(engine);
    std::string written;
    bool closed = false;
    std::array<char, 65536> buffer{};
    std::function<void()> readMore = [&] {
        engine.async_read_some(asio::buffer(buffer), [&](const std::error_code& error, std::size_t count) {
            written.append(buffer.data(), count);
            if (error)
                closed = true;
            else
                readMore();
        });
    };
    readMore();
    const auto repeated = [&] {
        std::vector<std::string> frames;
        for (const AgwWire& message : AgwMessages(written))
            if (message.kind == 'K')
                frames.push_back(FrameText(message.data));
        return frames;
    };
    asio::write(engine, asio::buffer(heard("before")));
    ASSERT_TRUE(RunUntil(
        context, [&] { return !repeated().empty(); }, 10s));

    asio::write(engine, asio::buffer(HeaderAnnouncing('D', 65536) + heard("hidden")));
    ASSERT_TRUE(RunUntil(
        context, [&] { return closed; }, 10s));
    EXPECT_TRUE(node.Logged("{L2} ERROR Message length 65536 from AGWPE out of range, connection reset"));
    EXPECT_THAT(repeated(), ::testing::ElementsAre("N0CALL>APRS,RELAY*:before"));

    // The node connects again after its wait, as after any failed connection.
    asio::ip::tcp::socket again(context);
    accept(again);
}

}  // namespace
}  // namespace kestrel::test
