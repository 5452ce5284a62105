// The view's output: written after the handler, never waiting for a descriptor that does not take
// more, bounded while it does not, quiet once it fails, and stepping the status line aside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "support/OutputPipe.h"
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
