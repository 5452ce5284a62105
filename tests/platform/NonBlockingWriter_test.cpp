// Writes that never wait, to each kind of descriptor standard output or error may be: what a full
// or stopped one does not take is refused at once, the shared file description keeps its mode,
// and one that has failed for good says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/NonBlockingWriter.h"
#include "support/OutputPipe.h"
#include "support/Process.h"
#include "support/PseudoTerminal.h"

namespace kestrel::test {
namespace {

// One kind of descriptor: the end the writer is given, and what a reader has received.
class Descriptor {
public:
    virtual ~Descriptor() = default;
    virtual int Writer() const = 0;
    virtual std::string Read() = 0;
    // The reader goes away; false when that kind has none.
    virtual bool EndReader() = 0;
};

class PipeEnd final : public Descriptor {
public:
    int Writer() const override { return pipe_.Writer(); }
    std::string Read() override { return pipe_.Read(); }
    bool EndReader() override
    {
        pipe_.CloseReader();
        return true;
    }

private:
    OutputPipe pipe_{4096};
};

class SocketEnd final : public Descriptor {
public:
    SocketEnd()
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        const int small = 4096;
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~SocketEnd() override
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    int Writer() const override { return fds_[0]; }
    std::string Read() override
    {
        std::string text;
        char buffer[4096];
        for (ssize_t count; fds_[1] >= 0 && (count = read(fds_[1], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    bool EndReader() override
    {
        close(fds_[1]);
        fds_[1] = -1;
        return true;
    }

private:
    int fds_[2] = {-1, -1};
};

class TerminalEnd final : public Descriptor {
public:
    int Writer() const override { return terminal_.Side(); }
    std::string Read() override { return terminal_.Read(); }
    bool EndReader() override
    {
        terminal_.CloseMain();
        return true;
    }

private:
    PseudoTerminal terminal_;
};

class FileEnd final : public Descriptor {
public:
    FileEnd() : file_(std::tmpfile()) {}
    ~FileEnd() override
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    int Writer() const override { return file_ != nullptr ? fileno(file_) : -1; }
    std::string Read() override
    {
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = pread(Writer(), buffer, sizeof buffer, read_)) > 0; read_ += count)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    bool EndReader() override { return false; }

private:
    std::FILE* file_;
    off_t read_ = 0;
};

struct KindCase {
    const char* name;
    std::function<std::unique_ptr<Descriptor>()> make;
    NonBlockingWriter::Kind kind;
};

// The kinds that may refuse first, the file last.
const KindCase KindCases[] = {
    {"Pipe", [] { return std::make_unique<PipeEnd>(); }, NonBlockingWriter::Kind::Pipe},
    {"Socket", [] { return std::make_unique<SocketEnd>(); }, NonBlockingWriter::Kind::Socket},
    {"Terminal", [] { return std::make_unique<TerminalEnd>(); }, NonBlockingWriter::Kind::Terminal},
    {"File", [] { return std::make_unique<FileEnd>(); }, NonBlockingWriter::Kind::File},
};

void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.name;
}

class Kinds : public ::testing::TestWithParam<KindCase> {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    void SetUp() override
    {
        end = GetParam().make();
        if (end->Writer() < 0)
            GTEST_SKIP() << "no " << GetParam().name << " here";
    }
    std::unique_ptr<Descriptor> end;
};

TEST_P(Kinds, WritesAndLeavesTheSharedDescriptionBlocking)
{
    const int flags = fcntl(end->Writer(), F_GETFL);
    NonBlockingWriter writer(end->Writer());
    EXPECT_EQ(writer.Type(), GetParam().kind);
    EXPECT_EQ(writer.MayRefuse(), GetParam().kind != NonBlockingWriter::Kind::File);
    EXPECT_EQ(writer.Ready(), 1);
    EXPECT_EQ(writer.Write("one line\n"), 9);
    EXPECT_EQ(end->Read(), "one line\n");
    // Whoever else writes to the descriptor (the shell on a terminal) still waits as before.
    EXPECT_EQ(fcntl(end->Writer(), F_GETFL), flags);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
}

// The kinds that may refuse: a file is never full and has no reader to lose.
class RefusingKinds : public Kinds {};

TEST_P(RefusingKinds, AFullOneRefusesAtOnceAndTakesTheRestOnceRead)
{
    NonBlockingWriter writer(end->Writer());
    // Far more than the descriptor holds, in writes larger than the room a poll promises.
    const std::string block(10000, 'x');
    std::string written;
    long count = 0;
    for (int i = 0; i < 100 && (count = writer.Write(block)) > 0; ++i)
        written.append(block, 0, static_cast<std::size_t>(count));
    ASSERT_EQ(count, 0) << "never full";
    EXPECT_FALSE(writer.Failed());
    std::string read = end->Read();
    // Once read, the refused rest goes, cut wherever the descriptor cuts it.
    std::string rest = block;
    while (!rest.empty()) {
        count = writer.Write(rest);
        ASSERT_GE(count, 0);
        rest.erase(0, static_cast<std::size_t>(count));
        written.append(block, 0, static_cast<std::size_t>(count));
        read += end->Read();
    }
    // A terminal hands on what it took a moment later.
    EXPECT_TRUE(WaitFor([&] { return (read += end->Read()).size() >= written.size(); }, std::chrono::seconds(5)));
    EXPECT_EQ(read.size(), written.size());
    EXPECT_EQ(read.find_first_not_of('x'), std::string::npos);
}

TEST_P(RefusingKinds, AReaderGoneFailsForGood)
{
    NonBlockingWriter writer(end->Writer());
    ASSERT_TRUE(end->EndReader());
    EXPECT_EQ(writer.Write("lost\n"), -1);
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Write("lost\n"), -1);
    EXPECT_EQ(writer.Ready(), -1);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Kinds, ::testing::ValuesIn(KindCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Descriptors, RefusingKinds, ::testing::ValuesIn(KindCases, KindCases + 3),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoppedTerminal, RefusesWithoutWaitingAndTakesOnceGoingAgain)
{
    PseudoTerminal terminal;
    if (!terminal.Usable())
        GTEST_SKIP() << "no pseudo-terminal here";
    NonBlockingWriter writer(terminal.Side());
    ASSERT_TRUE(terminal.Stop());
    EXPECT_EQ(writer.Ready(), 0);
    EXPECT_EQ(writer.Write("held\n"), 0);
    EXPECT_FALSE(WriteWithoutWaiting(terminal.Side(), "also held\n"));
    EXPECT_EQ(terminal.Read(), "");
    ASSERT_TRUE(terminal.Resume());
    EXPECT_EQ(writer.Write("held\n"), 5);
    EXPECT_TRUE(PrintWithoutWaiting(terminal.Side(), "%s %d\n", "line", 2));
    EXPECT_EQ(terminal.Read(), "held\nline 2\n");
}

TEST(MainEnd, IsWrittenAsItIsNotOpenedAgainAsANewTerminal)
{
    PseudoTerminal terminal;
    if (!terminal.Usable())
        GTEST_SKIP() << "no pseudo-terminal here";
    NonBlockingWriter writer(terminal.Main());
    EXPECT_EQ(writer.Write("typed\n"), 6);
    pollfd ready{terminal.Side(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    char buffer[16] = {};
    EXPECT_EQ(read(terminal.Side(), buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "typed\n");
}

TEST(WriteWithoutWaiting, AFullPipeTakesWhatFitsAndTheCallReturns)
{
    OutputPipe pipe{4096};
    const std::string text(10000, 'y');
    EXPECT_FALSE(WriteWithoutWaiting(pipe.Writer(), text));
    EXPECT_EQ(pipe.Read().size(), 4096u);
    EXPECT_TRUE(WriteWithoutWaiting(pipe.Writer(), "short\n"));
    EXPECT_EQ(pipe.Read(), "short\n");
}

}  // namespace
}  // namespace kestrel::test
