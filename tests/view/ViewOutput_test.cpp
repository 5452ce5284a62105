// The view's output: written after the handler, never waiting for a descriptor that does not take
// more, bounded while it does not, quiet once it fails, and stepping the status line aside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "support/OutputPipe.h"
#include "support/Process.h"
#include "support/PseudoTerminal.h"
#include "view/ViewOutput.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;

class Output : public ::testing::Test {
protected:
    // A reader that has gone must not end the test program.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    Output() : loop(EventLoop::Clock::Manual), output(loop, pipe.Writer())
    {
        output.BeforeWrite = [this] { events.push_back("aside@" + std::to_string(pipe.Waiting())); };
        output.AfterWrite = [this] { events.push_back("back@" + std::to_string(pipe.Waiting())); };
        output.OnFailed = [this] { events.push_back("failed"); };
    }

    EventLoop loop;
    // A page: the test can fill it.
    OutputPipe pipe{4096};
    ViewOutput output;
    std::vector<std::string> events;
};

TEST_F(Output, LinesLeaveTogetherAfterTheHandler)
{
    EXPECT_TRUE(output.Line("one"));
    EXPECT_TRUE(output.Line("two"));
    EXPECT_EQ(pipe.Read(), "");
    loop.Poll();
    // The screen is cleared before the first byte, and given back once all is out.
    EXPECT_THAT(events, ElementsAre("aside@0", "back@8"));
    EXPECT_EQ(pipe.Read(), "one\ntwo\n");
    EXPECT_EQ(output.Pending(), 0u);
}

TEST_F(Output, AFullPipeHoldsNothingUpAndLosesNothingTaken)
{
    const std::string line(99, 'x');
    std::size_t taken = 0;
    // Far more than the pipe and the bound together: every call returns at once.
    for (int i = 0; i < 2000; ++i) {
        if (output.Line(line + std::to_string(i % 10)))
            ++taken;
        loop.Poll();
    }
    EXPECT_LT(taken, 2000u);
    EXPECT_GT(output.Pending(), ViewOutput::MaxPending - 101);
    std::string read;
    while (output.Pending() > 0) {
        read += pipe.Read();
        loop.AdvanceMs(ViewOutput::RetryMs);
    }
    read += pipe.Read();
    ASSERT_EQ(read.size(), taken * 101);
    for (std::size_t i = 0; i < taken; ++i)
        ASSERT_EQ(read.substr(i * 101, 101), line + std::to_string(i % 10) + "\n") << i;
    // Aside once for all the lines that waited, back once they are out: never back in between,
    // with half a line on the screen.
    ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[2].rfind("aside@", 0), 0u);
    EXPECT_EQ(events[3].rfind("back@", 0), 0u);
}

TEST_F(Output, RoomIsToldOnceWhatWaitedIsOutAfterARefusal)
{
    int rooms = 0;
    output.OnRoom = [&] { ++rooms; };
    const std::string line(99, 'r');
    while (output.Line(line))
        loop.Poll();
    EXPECT_EQ(rooms, 0);
    // Refused again: still one room to tell once the queue is out.
    EXPECT_FALSE(output.Line(line));
    while (output.Pending() > 0) {
        pipe.Read();
        loop.AdvanceMs(ViewOutput::RetryMs);
    }
    EXPECT_EQ(rooms, 1);
    output.Line("later");
    loop.Poll();
    EXPECT_EQ(rooms, 1) << "nothing was refused since";
}

TEST_F(Output, ALineQueuedOnRoomIsWrittenWithoutWaitingForTheRetry)
{
    output.OnRoom = [&] { output.Line("counted"); };
    const std::string line(99, 'c');
    while (output.Line(line))
        loop.Poll();
    std::string read;
    while (read.find("counted\n") == std::string::npos && read.size() < 200000) {
        read += pipe.Read();
        loop.Poll();
        read += pipe.Read();
        if (output.Pending() > 0 && read.find("counted\n") == std::string::npos)
            loop.AdvanceMs(ViewOutput::RetryMs);
    }
    EXPECT_TRUE(read.ends_with(line + "\ncounted\n")) << read.substr(read.size() > 200 ? read.size() - 200 : 0);
    // Aside for the count too, back once it is out.
    EXPECT_EQ(events.back().rfind("back@", 0), 0u);
}

TEST_F(Output, AReaderGoneEndsItQuietly)
{
    output.Line("before");
    loop.Poll();
    pipe.CloseReader();
    EXPECT_TRUE(output.Line("after"));
    loop.Poll();
    EXPECT_TRUE(output.Failed());
    EXPECT_FALSE(output.Line("later"));
    loop.AdvanceMs(10 * ViewOutput::RetryMs);
    EXPECT_THAT(events, ElementsAre("aside@0", "back@7", "failed"));
}

TEST_F(Output, AFlushPostedForAnOutputGoneDoesNothing)
{
    auto shortLived = std::make_unique<ViewOutput>(loop, pipe.Writer());
    shortLived->Line("never");
    shortLived.reset();
    loop.Poll();
    EXPECT_EQ(pipe.Read(), "");
}

// A terminal nobody reads takes less than a poll promises, and one stopped by ^S takes nothing.
class TerminalOutput : public ::testing::Test {
protected:
    TerminalOutput() : loop(EventLoop::Clock::Manual)
    {
        if (!terminal.Usable())
            return;
        output = std::make_unique<ViewOutput>(loop, terminal.Side());
        output->BeforeWrite = [this] { events.push_back("aside"); };
        output->AfterWrite = [this] { events.push_back("back"); };
    }
    void SetUp() override
    {
        if (!terminal.Usable())
            GTEST_SKIP() << "no pseudo-terminal here";
    }
    // Reads until every pending line is out; what the terminal showed, new-lines as written.
    std::string drain()
    {
        std::string read;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output->Pending() > 0 && std::chrono::steady_clock::now() < end) {
            read += terminal.Read();
            loop.AdvanceMs(ViewOutput::RetryMs);
        }
        WaitFor([&] { return (read += terminal.Read()).ends_with('\n'); }, std::chrono::seconds(5));
        return read;
    }

    EventLoop loop;
    PseudoTerminal terminal;
    std::unique_ptr<ViewOutput> output;
    std::vector<std::string> events;
};

TEST_F(TerminalOutput, NobodyReadingHoldsNothingUpAndLosesNoLineTaken)
{
    // Thousands of frames' lines, many times what the terminal holds: each call returns at once.
    std::vector<std::string> taken;
    for (int i = 0; i < 5000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(60, '.');
        if (output->Line(line))
            taken.push_back(std::move(line));
        loop.Poll();
    }
    EXPECT_LT(taken.size(), 5000u);
    EXPECT_LE(output->Pending(), ViewOutput::MaxPending);
    const std::string read = drain();
    std::string expected;
    for (const std::string& line : taken)
        expected += line + "\n";
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected) << "lines lost, cut or out of order";
}

TEST_F(TerminalOutput, StoppedByCtrlSItWaitsWithoutSteppingAside)
{
    ASSERT_TRUE(terminal.Stop());
    EXPECT_TRUE(output->Line("held"));
    loop.Poll();
    loop.AdvanceMs(3 * ViewOutput::RetryMs);
    EXPECT_EQ(output->Pending(), 5u);
    EXPECT_TRUE(events.empty()) << "the status line is left alone while nothing can be written";
    ASSERT_TRUE(terminal.Resume());
    EXPECT_EQ(drain(), "held\n");
    EXPECT_THAT(events, ElementsAre("aside", "back"));
}

TEST(FileOutput, AFileTakesEveryLineEvenPastTheBound)
{
    EventLoop loop(EventLoop::Clock::Manual);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ViewOutput output(loop, fileno(file));
    const std::string line(99, 'f');
    // Within one handler, several times the bound.
    const int count = 4 * static_cast<int>(ViewOutput::MaxPending / 100);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(output.Line(line)) << i;
    loop.Poll();
    EXPECT_EQ(output.Pending(), 0u);
    std::fseek(file, 0, SEEK_END);
    EXPECT_EQ(std::ftell(file), count * 100L);
    std::fclose(file);
}

TEST(ViewWanted, OnlyADescriptorOpenForWritingAndNotTheNullDevice)
{
    OutputPipe pipe;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int closed = dup(pipe.Writer());
    close(closed);
    EXPECT_TRUE(ViewWanted(pipe.Writer()));
    EXPECT_TRUE(ViewWanted(fileno(file)));
    EXPECT_FALSE(ViewWanted(null));
    EXPECT_FALSE(ViewWanted(closed));
    const int readOnly = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(ViewWanted(readOnly));
    close(readOnly);
    close(null);
    std::fclose(file);
}

}  // namespace
}  // namespace kestrel::test
