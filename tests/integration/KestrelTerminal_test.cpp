// The real kestrel program with a terminal as standard output that nobody reads, or one stopped
// by ^S before the node starts: the node goes on registering and repeating all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "integration/NodeFixture.h"
#include "support/PseudoTerminal.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string Ini = "CALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\n";

// A node on the simulator whose standard output (and standard error, when asked) is the
// terminal's side; its standard error goes to a file otherwise.
class TerminalNode {
public:
    TerminalNode(const std::string& name, bool errorToo) : node_(context_, name)
    {
        node_.StartSimulator();
        node_.sim->OnArrived = [this](int, const sim::SimMessage& message) {
            kinds_ += message.kind;
            if (message.kind == 'K')
                ++repeated_;
            if (message.kind == 'k')
                rawFrames_ = true;
        };
        if (!terminal_.Usable())
            return;
        std::ofstream(node_.directory / "KESTREL.INI") << "[KESTREL]\nTCP_PORT=" << node_.sim->Port() << "\n" << Ini;
        const std::string program = BuiltProgram("KESTREL_BIN");
        const std::string directory = node_.directory.string();
        const std::string errors = directory + "/stderr.txt";
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int err = errorToo ? terminal_.Side() : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(terminal_.Side(), 1);
            dup2(err, 2);
            close_range(3, ~0U, 0);
            execl(program.c_str(), program.c_str(), "-C", directory.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TerminalNode()
    {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }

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
    // Ends the node with SIGTERM; whether it exited 0 in time.
    bool Terminate()
    {
        if (!Running())
            return false;
        kill(pid_, SIGTERM);
        if (!WaitFor([this] { return !Running(); }, 10s))
            return false;
        return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

    // Registered, and asking for the raw frames heard: frames injected from now on reach it.
    bool Registered()
    {
        return RunUntil(
            context_, [this] { return rawFrames_ && node_.sim->Registered("N0CALL-10"); }, 10s);
    }
    // Frames heard on port 1, each repeated on port 2 with RELAY marked; whether all came back.
    bool HearAndRepeat(int first, int count)
    {
        const long expected = repeated_ + count;
        for (int i = first; i < first + count; ++i)
            if (!node_.Inject(1, "N0CALL>APRS,RELAY:frame " + std::to_string(i)))
                return false;
        return RunUntil(
            context_, [&] { return repeated_ >= expected; }, 10s);
    }
    std::string LastRepeated() const
    {
        const auto frames = node_.SentFrames();
        return frames.empty() ? std::string() : frames.back();
    }
    long Repeated() const { return repeated_; }
    // The end of the node's log, for a failure's message.
    std::string LogTail() const
    {
        const auto lines = node_.Log();
        std::string text;
        for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
            text += lines[i] + "\n";
        return text + "messages from the node: " + kinds_.substr(0, 40);
    }
    PseudoTerminal& Terminal() { return terminal_; }

private:
    asio::io_context context_;
    SimNode node_;
    PseudoTerminal terminal_;
    pid_t pid_ = -1;
    int status_ = -1;
    long repeated_ = 0;
    bool rawFrames_ = false;
    // The kinds of the messages the node sent, in order.
    std::string kinds_;
};

TEST(KestrelTerminal, NobodyReadingTheViewHoldsNoFrameUp)
{
    TerminalNode node("unread-terminal", false);
    if (!node.Terminal().Usable())
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(node.Registered());
    // Two lines a frame: hundreds of kilobytes for a terminal that holds some tens.
    for (int first = 0; first < 3000; first += 100)
        ASSERT_TRUE(node.HearAndRepeat(first, 100)) << "stuck after " << node.Repeated() << " frames\n"
                                                    << node.LogTail();
    EXPECT_EQ(node.Repeated(), 3000);
    EXPECT_EQ(node.LastRepeated(), "2:N0CALL>APRS,RELAY*:frame 2999");
    // Read at last, the terminal shows the lines kept, then how many were left out.
    std::string shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            return (shown += node.Terminal().Read()).find("lines not shown: standard output not read") !=
                   std::string::npos;
        },
        10s));
    EXPECT_THAT(shown, HasSubstr("[1] heard   N0CALL>APRS,RELAY:frame 0\n"));
    EXPECT_TRUE(node.Terminate());
}

TEST(KestrelTerminal, StoppedByCtrlSAtStartUpHoldsNothingUp)
{
    TerminalNode node("stopped-terminal", true);
    if (!node.Terminal().Usable())
        GTEST_SKIP() << "no pseudo-terminal here";
    // Standard output and error both the terminal, stopped before the node draws its status line.
    ASSERT_TRUE(node.Terminal().Stop());
    ASSERT_TRUE(node.Registered());
    ASSERT_TRUE(node.HearAndRepeat(0, 5)) << node.LogTail();
    EXPECT_EQ(node.LastRepeated(), "2:N0CALL>APRS,RELAY*:frame 4");
    ASSERT_TRUE(node.Terminal().Resume());
    std::string shown;
    EXPECT_TRUE(WaitFor([&] { return (shown += node.Terminal().Read()).find("frame 4\n") != std::string::npos; }, 10s));
    EXPECT_THAT(shown, HasSubstr("[2] sent    N0CALL>APRS,RELAY*:frame 0\n"));
    EXPECT_TRUE(node.Terminate());
}

}  // namespace
}  // namespace kestrel::test
