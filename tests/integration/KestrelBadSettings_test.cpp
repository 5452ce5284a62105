// The real kestrel program started on settings an operator got wrong: it says what it refused,
// starts all the same and ends cleanly on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <string>

#include "NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

void expectCleanSigtermExit(Process& node)
{
    node.Signal(SIGTERM);
    const int status = node.Wait(10s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Opening the FIFO to empty it would wait for a reader while SIGTERM is held: the test's bound is
// the wait for the start-up line, after which the process is killed.
TEST(KestrelBadSettings, AFifoAsLogFileIsRefusedAndTheNodeLogsToKestrelLog)
{
    asio::io_context context;
    SimNode n(context, "fifo-log");
    const std::string fifo = (n.directory / "node.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    n.StartNode("CALLSIGN=N0CALL\nLOGFILE=" + fifo + "\n", 1);  // nothing listens on port 1
    Process& node = *n.node;
    ASSERT_TRUE(WaitFor([&] { return n.Logged("{KESTREL} System Initial Setup Completed"); }, 10s)) << node.Stderr();
    const std::string line =
        "{KESTREL} ERROR Value " + fifo + " is not a regular file for [KESTREL] LOGFILE, default used";
    EXPECT_EQ(n.Log().front(), line);
    EXPECT_THAT(node.Stderr(), HasSubstr("Configuration: " + line + "\n"));
    EXPECT_EQ(countOf(node.Stderr(), fifo), 1) << node.Stderr();
    expectCleanSigtermExit(node);
    EXPECT_EQ(n.Log().back(), "{KESTREL} AX.25 L2 Digipeater Terminated");
}

TEST(KestrelBadSettings, AnIniThatCannotBeReadIsSaidSo)
{
    asio::io_context context;
    SimNode n(context, "ini-directory");
    std::filesystem::create_directory(n.directory / "KESTREL.INI");
    n.node = std::make_unique<Process>(BuiltProgram("KESTREL_BIN"),
                                       std::vector<std::string>{"-C", n.directory.string()}, n.directory.string());
    Process& node = *n.node;
    const std::string message = "Initialization Failure: INI File " + std::filesystem::canonical(n.directory).string() +
                                "/KESTREL.INI cannot be read: Is a directory, running on defaults\n";
    ASSERT_TRUE(WaitFor([&] { return node.Stderr().find("Initialization Failure") != std::string::npos; }, 10s));
    EXPECT_EQ(node.Stderr(), message);
    EXPECT_TRUE(node.Running());
    expectCleanSigtermExit(node);
}

}  // namespace
}  // namespace kestrel::test
