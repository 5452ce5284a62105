// The real kestrel program, told to shut down the moment its main has begun.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NodeFixture.h"
#include "support/Process.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

constexpr std::uint64_t Bit(int signal)
{
    return std::uint64_t{1} << (signal - 1);
}

struct StartupCase {
    const char* name;
    int signal;
    bool withIni;  // with an INI the node logs, so its last line can be checked
};

const StartupCase StartupCases[] = {
    {"SIGTERM with INI", SIGTERM, true},
    {"SIGINT with INI", SIGINT, true},
    {"SIGTERM without INI", SIGTERM, false},
    {"SIGINT without INI", SIGINT, false},
};
// 200 starts in all: the start-up window lasts about a millisecond, so one start proves little.
constexpr int RunsPerCase = 50;

std::string describeStatus(int status)
{
    if (status == -1)
        return "still running";
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(KestrelProgramStartup, ShutdownSignalRightAfterMainBeganEndsTheNodeCleanly)
{
    const std::string program = BuiltProgram("KESTREL_BIN");
    ASSERT_FALSE(program.empty()) << "KESTREL_BIN is not set";

    asio::io_context context;
    int signalledWhileHeld = 0;
    int terminatedLogs = 0;
    std::vector<std::string> failures;
    for (const StartupCase& c : StartupCases) {
        SimNode n(context, c.withIni ? "startup-ini" : "startup-bare");
        const std::string directory = std::filesystem::canonical(n.directory).string();
        for (int run = 0; run < RunsPerCase; ++run) {
            std::filesystem::remove(n.directory / "KESTREL.LOG");
            if (c.withIni)
                n.StartNode("CALLSIGN=N0CALL-1\n", 1);  // nothing listens on port 1
            else
                n.node = std::make_unique<Process>(program, std::vector<std::string>{"-C", n.directory.string()},
                                                   n.directory.string());
            Process& node = *n.node;
            // main's chdir for -C shows in /proc whether or not the node holds signals: once the node
            // sits in its directory, main has begun and FormCreate is yet to come.
            ASSERT_TRUE(SpinFor([&] { return WorkingDirectory(node.Pid()) == directory; }, 5s))
                << c.name << ", run " << run << ": main never began; " << node.Stderr();
            const auto blocked = BlockedSignals(node.Pid());
            node.Signal(c.signal);
            const bool held = blocked && (*blocked & Bit(SIGTERM)) != 0;
            const int status = node.Wait(10s);
            signalledWhileHeld += held;
            const std::string label = std::string(c.name) + ", run " + std::to_string(run) +
                                      (held ? " (signalled while main held it)" : " (signalled with nothing held)");
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                failures.push_back(label + ": " + describeStatus(status));
                continue;
            }
            if (!c.withIni)
                continue;
            const auto lines = n.Log();
            if (lines.empty() || lines.back() != "{KESTREL} AX.25 L2 Digipeater Terminated")
                failures.push_back(label + ": last log line " + (lines.empty() ? "(none)" : lines.back()));
            else
                ++terminatedLogs;
        }
    }
    EXPECT_THAT(failures, IsEmpty());
    // Otherwise every signal above came after start-up and the hold went untried.
    EXPECT_GT(signalledWhileHeld, 0);
    EXPECT_GT(terminatedLogs, 0);
    RecordProperty("SignalledWhileHeld", signalledWhileHeld);
}

}  // namespace
}  // namespace kestrel::test
