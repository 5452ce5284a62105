// The real kestrel program writing to standard output and error that nobody reads any more (a
// closed terminal, a pager that quit), and told to hang up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/LogCapture.h"
#include "support/Process.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

const std::string HangUpLine = "{KESTREL} Signal SIGHUP received, ignored";
const std::string TerminatedLine = "{KESTREL} AX.25 L2 Digipeater Terminated";

constexpr std::uint64_t Bit(int signal)
{
    return std::uint64_t{1} << (signal - 1);
}

// The signals a process has handlers for, as /proc shows them; 0 once it is gone.
std::uint64_t CaughtSignals(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("SigCgt:"))
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// The status of a node that should have ended with exit 0; a signal that killed it is named.
void expectExitZero(int status)
{
    ASSERT_NE(status, -1) << "still running";
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A node whose standard output and error are pipes with no reader left: every write to them fails.
class UnreadNode {
public:
    UnreadNode(const std::string& program, const std::string& directory)
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // What the node does with SIGPIPE and SIGHUP must be its own doing, not inherited.
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The read ends, held by close-on-exec descriptors only, are gone once the node runs.
            execl(program.c_str(), program.c_str(), "-C", directory.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
    }
    ~UnreadNode()
    {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    UnreadNode(const UnreadNode&) = delete;
    UnreadNode& operator=(const UnreadNode&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running()
    {
        if (pid_ <= 0 || status_ != -1)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        status_ = status;
        return false;
    }
    void Signal(int signal)
    {
        if (Running())
            kill(pid_, signal);
    }
    // The exit status (as from waitpid), or -1 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit)
    {
        WaitFor([this] { return !Running(); }, limit);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

class KestrelOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = BuiltProgram("KESTREL_BIN");
        ASSERT_FALSE(program.empty()) << "KESTREL_BIN is not set";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
        directory =
            std::filesystem::temp_directory_path() / ("kestrel-output-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Nothing listens on port 1 of loopback: the node keeps retrying the engine.
    void writeIni(const std::string& extra)
    {
        std::ofstream(directory / "KESTREL.INI", std::ios::binary) << "[KESTREL]\nCALLSIGN=N0CALL-1\nTCP_PORT=1\n"
                                                                   << extra;
    }
    std::vector<std::string> log() const { return LoggedMessages((directory / "KESTREL.LOG").string()); }
    std::string lastLogged() const
    {
        const auto lines = log();
        return lines.empty() ? std::string() : lines.back();
    }
    int countLogged(const std::string& line) const
    {
        const auto lines = log();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    std::string program;
    std::filesystem::path directory;
};

struct UnreadCase {
    const char* name;
    const char* ini;  // appended to a working configuration
    bool aboutText;   // SIGUSR1: the about text goes to standard output
    bool logWritten;  // otherwise each log line fails and the node says so on standard error
};

const UnreadCase UnreadCases[] = {
    {"AboutText", "", true, true},
    // The error goes to standard error as a message box while the node starts.
    {"ConfigurationError", "[BRUTUS]\nKEEP=many\n", false, true},
    {"UnwritableLog", "LOGFILE=no-such-directory/KESTREL.LOG\n", false, false},
};

void PrintTo(const UnreadCase& c, std::ostream* out)
{
    *out << c.name;
}

class KestrelUnreadOutput : public KestrelOutput, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(KestrelUnreadOutput, NeverEndsTheNode)
{
    const UnreadCase& c = GetParam();
    writeIni(c.ini);
    UnreadNode node(program, directory.string());
    // Once the front end has taken the signals, the node has started and answers them.
    ASSERT_TRUE(WaitFor([&] { return (CaughtSignals(node.Pid()) & Bit(SIGHUP)) != 0 || !node.Running(); }, 10s));
    if (!node.Running()) {
        expectExitZero(node.Wait(0ms));
        FAIL() << "ended while starting";
    }
    if (c.aboutText)
        node.Signal(SIGUSR1);
    // The node dispatches signals in the order they reach it, and takes two pending at once
    // together: once the hang-up is logged, SIGUSR1 has reached it too, so its about text is
    // written before the SIGTERM below is handled.
    node.Signal(SIGHUP);
    if (c.logWritten) {
        EXPECT_TRUE(WaitFor([&] { return countLogged(HangUpLine) == 1 || !node.Running(); }, 10s));
    }
    EXPECT_TRUE(node.Running());
    node.Signal(SIGTERM);
    expectExitZero(node.Wait(10s));
    if (c.logWritten) {
        EXPECT_EQ(lastLogged(), TerminatedLine);
        EXPECT_EQ(countLogged(HangUpLine), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, KestrelUnreadOutput, ::testing::ValuesIn(UnreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KestrelOutput, HangUpIsLoggedAndIgnored)
{
    writeIni("");
    // Without its traffic view (-q) the node has nothing of its own to say on standard output.
    Process node(program, {"-q", "-C", directory.string()}, directory.string());
    ASSERT_TRUE(WaitFor([&] { return countLogged("{KESTREL} Link with AGWPE is broken") > 0; }, 10s)) << node.Stderr();
    node.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return countLogged(HangUpLine) == 1 || !node.Running(); }, 10s));
    EXPECT_TRUE(node.Running());
    node.Signal(SIGTERM);
    expectExitZero(node.Wait(10s));
    EXPECT_EQ(countLogged(HangUpLine), 1);
    EXPECT_EQ(lastLogged(), TerminatedLine);
    EXPECT_THAT(node.Stdout(), IsEmpty());
    EXPECT_THAT(node.Stderr(), IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
