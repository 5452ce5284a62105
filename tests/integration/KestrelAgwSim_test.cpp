// The real kestrel program against the AGWPE simulator on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// Binding to port 0 lets the system pick an unused port. The acceptor closes on return, so
// connections to that port are refused until a simulator is started on it.
unsigned short freePort()
{
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The node's CPU time so far, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so reading starts after the last one. The next field is number 3, hence the
    // loop's start; 14 and 15 are the user and system time.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

class NodeOnSimulator : public ::testing::Test {
protected:
    void startSimulator(unsigned short port = 0) { node.StartSimulator(port); }
    // The extra text lands in [KESTREL], ahead of [LISTENER], and must end in a newline.
    void startNode(unsigned short enginePort, const std::string& extra = "")
    {
        node.StartNode("CALLSIGN=N0CALL-10\nTRACE=3\n" + extra + "[LISTENER]\nRELAY=1,2,RELAY\n", enginePort);
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        return RunUntil(context, done, limit);
    }
    std::vector<std::string> log() const { return node.Log(); }
    bool logged(const std::string& line) const { return node.Logged(line); }
    int countLogged(const std::string& line) const { return node.CountLogged(line); }

    asio::io_context context;
    SimNode node{context, ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // A reference to the node's own list: clearing it in a test makes the node's record start
    // afresh. It must be declared after node.
    std::vector<char>& arrived = node.arrived;
};

TEST_F(NodeOnSimulator, ConnectsRegistersFirstAndLogsVersionAndPorts)
{
    startSimulator();
    startNode(node.sim->Port());
    ASSERT_TRUE(runUntil([&] { return arrived.size() >= 9; }, 10s)) << node.node->Stderr();
    // X, the registration, has to come first. The closing pair H, g appears twice, once for each
    // of the simulator's two ports.
    EXPECT_THAT(std::vector<char>(arrived.begin(), arrived.begin() + 9),
                ElementsAre('X', 'G', 'R', 'k', 'm', 'H', 'g', 'H', 'g'));
    EXPECT_TRUE(node.sim->Registered("N0CALL-10"));
    ASSERT_TRUE(runUntil([&] { return logged("{KESTREL} Version=2005.127"); }, 10s));
    EXPECT_THAT(log(), Contains("{KESTREL} Registered <N0CALL-10> rc(1)"));
    EXPECT_THAT(log(), Contains("{KESTREL} Event <OnPort> AGWPE(N0CALL-10)"));
}

TEST_F(NodeOnSimulator, EngineDownAtStartIsRetriedIdlyThenReached)
{
    const unsigned short port = freePort();
    startNode(port);
    ASSERT_TRUE(runUntil([&] { return countLogged("{KESTREL} Link with AGWPE is broken") >= 3; }, 15s))
        << node.node->Stderr();
    // Three failures in about 3 s: the attempts wait 1 s, 2 s, 4 s... instead of spinning.
    EXPECT_LE(countLogged("{KESTREL} Link with AGWPE is broken"), 4);
    // Both sides are in clock ticks, so the limit is half a second of processor time since the
    // node started.
    EXPECT_LT(cpuTicks(node.node->Pid()), sysconf(_SC_CLK_TCK) / 2) << "the node idles between attempts";
    startSimulator(port);
    // The limit has to outlast the retry wait already running when the simulator comes up, and
    // those waits double.
    ASSERT_TRUE(runUntil([&] { return node.sim->Registered("N0CALL-10"); }, 35s));
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.front(), 'X');
}

TEST_F(NodeOnSimulator, ReconnectsAfterTheEngineClosesWhenAsked)
{
    startSimulator();
    startNode(node.sim->Port(), "RECONNECT=YES\n");
    // Every request read first: a close with unread bytes is a reset, which the node takes as an error.
    ASSERT_TRUE(runUntil([&] { return arrived.size() >= 9; }, 10s));
    node.sim->DropClients();
    arrived.clear();
    // Asking for a new request as well as the registration ties this to the second link, since the
    // list was emptied after the drop.
    ASSERT_TRUE(runUntil([&] { return !arrived.empty() && node.sim->Registered("N0CALL-10"); }, 10s));
    EXPECT_EQ(arrived.front(), 'X');
    EXPECT_TRUE(logged("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"));
}

TEST_F(NodeOnSimulator, StaysDownAfterTheEngineClosesByDefault)
{
    startSimulator();
    startNode(node.sim->Port());
    // Every request read first: a close with unread bytes is a reset, which the node takes as an error.
    ASSERT_TRUE(runUntil([&] { return arrived.size() >= 9; }, 10s));
    node.sim->DropClients();
    ASSERT_TRUE(runUntil([&] { return logged("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"); }, 10s));
    arrived.clear();
    // Longer than the 1 s that a first retry waits, so a node that did try again would be seen
    // here.
    runUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(arrived.empty());
    EXPECT_TRUE(node.node->Running());
}

}  // namespace
}  // namespace kestrel::test
