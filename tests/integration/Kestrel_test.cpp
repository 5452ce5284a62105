// The real kestrel program, started in a directory of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"
#include "support/Process.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Runs the built program as a child process in a fresh temporary directory and judges it from
// outside, by its log file, its standard streams and its exit status. Tests that need a
// configuration write it first; the long-running ones start the node with -C on that directory and
// poll with WaitFor until an expected text appears, and only then send a signal. The log therefore
// serves both as evidence and as the sign that the node is far enough along.
class KestrelProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = BuiltProgram("KESTREL_BIN");
        ASSERT_FALSE(program.empty()) << "KESTREL_BIN is not set";
        // The process id keeps simultaneous runs of the test binary apart, the test name keeps
        // tests within one run apart.
        directory =
            std::filesystem::temp_directory_path() / ("kestrel-run-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    void writeIni(const std::string& text) { std::ofstream(directory / "KESTREL.INI", std::ios::binary) << text; }
    std::string logPath() const { return (directory / "KESTREL.LOG").string(); }
    // Reads the whole log afresh on each call, so it can be polled while the node writes. The
    // message must equal a logged one in full; a part of it does not match.
    bool logHas(const std::string& message) const
    {
        const auto lines = LoggedMessages(logPath());
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    std::string program;
    std::filesystem::path directory;
};

TEST_F(KestrelProgram, LogsTheConfigurationAndEndsOnSigterm)
{
    // Port 1 on loopback: nothing listens there, so the node keeps retrying the engine.
    writeIni("[KESTREL]\nCALLSIGN=n0call-1\nTCP_PORT=1\n[LISTENER]\nRELAY=1,2,RELAY\n");
    Process node(program, {"-C", directory.string()}, directory.string());
    ASSERT_TRUE(WaitFor([&] { return logHas("{KESTREL} System Initial Setup Completed"); }, 10s)) << node.Stderr();
    const auto lines = LoggedMessages(logPath());
    EXPECT_THAT(lines, Contains("{KESTREL} CALLSIGN    =N0CALL-1"));
    // RELAY=1,2,RELAY gives ports 1 and 2 and the call RELAY; the settings the INI leaves out show
    // as FALSE and 0.
    EXPECT_THAT(
        lines,
        Contains(
            "{KESTREL} Listener #1 Alias(RELAY) Port(1)<->(2) Call(RELAY) APRS(FALSE) Router(FALSE) TCP(FALSE:0)"));
    ASSERT_TRUE(WaitFor([&] { return logHas("{KESTREL} Link with AGWPE is broken"); }, 10s));

    node.Signal(SIGTERM);
    const int status = node.Wait(10s);
    // WEXITSTATUS means something only after a normal exit. The -1 of a node still running at the
    // limit fails here too.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // back() needs a non-empty log, which the waits above have already established.
    EXPECT_EQ(LoggedMessages(logPath()).back(), "{KESTREL} AX.25 L2 Digipeater Terminated");
}

TEST_F(KestrelProgram, WithoutIniRunsOnDefaultsWithLoggingOff)
{
    Process node(program, {"-C", directory.string()}, directory.string());
    // With no log in this case, standard error is where the start can be observed.
    ASSERT_TRUE(WaitFor([&] { return node.Stderr().find("INI File not found") != std::string::npos; }, 10s));
    EXPECT_THAT(node.Stderr(), HasSubstr("Initialization Failure: INI File not found, running on defaults"));
    EXPECT_TRUE(node.Running());
    node.Signal(SIGINT);
    const int status = node.Wait(10s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Checked after the exit, when the node can no longer create the file.
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

TEST_F(KestrelProgram, AboutOnSigusr1)
{
    writeIni("[KESTREL]\nCALLSIGN=N0CALL\nTCP_PORT=1\n");
    Process node(program, {"-C", directory.string()}, directory.string());
    // SIGUSR1 by default ends a process that has no handler for it, so it is sent only once setup
    // is logged.
    ASSERT_TRUE(WaitFor([&] { return logHas("{KESTREL} System Initial Setup Completed"); }, 10s));
    node.Signal(SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return node.Stdout().find("Up(") != std::string::npos; }, 10s)) << node.Stdout();
    EXPECT_TRUE(node.Running());
    node.Signal(SIGTERM);
    EXPECT_NE(node.Wait(10s), -1);
}

TEST_F(KestrelProgram, RejectsUnknownOptions)
{
    // The wrong argument is named first, then the usage.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--bogus"}, "kestrel: unknown option --bogus\n"},
        {{"--check", "-x"}, "kestrel: unknown option -x\n"},
        {{"-c"}, "kestrel: option -c needs an argument\n"},
        {{"-q", "node.ini"}, "kestrel: unexpected argument node.ini\n"},
    };
    for (const auto& [args, first] : rows) {
        Process node(program, args, directory.string());
        const int status = node.Wait(10s);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << first;
        // The match is anchored at the start, so nothing may precede the complaint, and the usage
        // must follow it directly.
        EXPECT_THAT(node.Stderr(), ::testing::StartsWith(first + "usage: kestrel"));
        EXPECT_EQ(node.Stdout(), "");
    }
}

}  // namespace
}  // namespace kestrel::test
