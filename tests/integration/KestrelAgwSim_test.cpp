// The real kestrel program against the AGWPE simulator on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agwsim/AgwSim.h"
#include "agwsim/FrameText.h"
#include "support/LogCapture.h"
#include "support/Process.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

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
    void SetUp() override
    {
        program = BuiltProgram("KESTREL_BIN");
        ASSERT_FALSE(program.empty()) << "KESTREL_BIN is not set";
        directory = std::filesystem::temp_directory_path() /
                    ("kestrel-sim-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override
    {
        node.reset();
        sim.reset();
        std::filesystem::remove_all(directory);
    }

    void startSimulator(unsigned short port = 0)
    {
        sim = std::make_unique<sim::AgwSim>(context, 2, port);
        sim->OnArrived = [this](int, const sim::SimMessage& message) { arrived.push_back(message.kind); };
    }
    void startNode(unsigned short enginePort, const std::string& extra = "")
    {
        std::ofstream(directory / "KESTREL.INI")
            << "[KESTREL]\nCALLSIGN=N0CALL-10\nTRACE=3\nTCP_PORT=" << enginePort << "\n" << extra
            << "[LISTENER]\nRELAY=1,2,RELAY\n";
        node = std::make_unique<Process>(program, std::vector<std::string>{"-C", directory.string()},
                                         directory.string());
    }
    // Runs the simulator until done() holds, for at most the real time given.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            context.run_one_for(10ms);
            if (context.stopped())
                context.restart();
        }
        return true;
    }
    std::vector<std::string> log() const { return LoggedMessages((directory / "KESTREL.LOG").string()); }
    bool logged(const std::string& line) const
    {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int countLogged(const std::string& line) const
    {
        const auto lines = log();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    std::string program;
    std::filesystem::path directory;
    asio::io_context context;
    std::unique_ptr<sim::AgwSim> sim;
    std::unique_ptr<Process> node;
    std::vector<char> arrived;
};

TEST_F(NodeOnSimulator, ConnectsRegistersFirstAndLogsVersionAndPorts)
{
    startSimulator();
    startNode(sim->Port());
    ASSERT_TRUE(runUntil([&] { return arrived.size() >= 9; }, 10s)) << node->Stderr();
    EXPECT_THAT(std::vector<char>(arrived.begin(), arrived.begin() + 9),
                ElementsAre('X', 'G', 'R', 'k', 'm', 'H', 'g', 'H', 'g'));
    EXPECT_TRUE(sim->Registered("N0CALL-10"));
    ASSERT_TRUE(runUntil([&] { return logged("{KESTREL} Version=2005.127"); }, 10s));
    EXPECT_THAT(log(), Contains("{KESTREL} Registered <N0CALL-10> rc(1)"));
    EXPECT_THAT(log(), Contains("{KESTREL} Event <OnPort> AGWPE(N0CALL-10)"));
}

TEST_F(NodeOnSimulator, EngineDownAtStartIsRetriedIdlyThenReached)
{
    const unsigned short port = freePort();
    startNode(port);
    ASSERT_TRUE(runUntil([&] { return countLogged("{KESTREL} Link with AGWPE is broken") >= 3; }, 15s))
        << node->Stderr();
    // Three failures in about 3 s: the attempts wait 1 s, 2 s, 4 s... instead of spinning.
    EXPECT_LE(countLogged("{KESTREL} Link with AGWPE is broken"), 4);
    EXPECT_LT(cpuTicks(node->Pid()), sysconf(_SC_CLK_TCK) / 2) << "the node idles between attempts";
    startSimulator(port);
    ASSERT_TRUE(runUntil([&] { return sim->Registered("N0CALL-10"); }, 35s));
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.front(), 'X');
}

TEST_F(NodeOnSimulator, ReconnectsAfterTheEngineClosesWhenAsked)
{
    startSimulator();
    startNode(sim->Port(), "RECONNECT=YES\n");
    ASSERT_TRUE(runUntil([&] { return sim->Registered("N0CALL-10"); }, 10s));
    sim->DropClients();
    arrived.clear();
    ASSERT_TRUE(runUntil([&] { return !arrived.empty() && sim->Registered("N0CALL-10"); }, 10s));
    EXPECT_EQ(arrived.front(), 'X');
    EXPECT_TRUE(logged("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"));
}

TEST_F(NodeOnSimulator, StaysDownAfterTheEngineClosesByDefault)
{
    startSimulator();
    startNode(sim->Port());
    ASSERT_TRUE(runUntil([&] { return sim->Registered("N0CALL-10"); }, 10s));
    sim->DropClients();
    ASSERT_TRUE(runUntil([&] { return logged("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"); }, 10s));
    arrived.clear();
    runUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(arrived.empty());
    EXPECT_TRUE(node->Running());
}

}  // namespace
}  // namespace kestrel::test
