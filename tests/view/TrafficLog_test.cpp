// The traffic view's lines in a file: appended as they are, a turn's lines in one write at its
// end, a file moved away followed by a new one within a second of the loop's clock, a name per day
// from a dated pattern, and nothing that waits (a FIFO is never opened).
#include "view/TrafficLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "support/TempDirectory.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

class TrafficLogTest : public ::testing::Test {
protected:
    ~TrafficLogTest() override { CloseLogFiles(); }
    // A line written in a handler of the loop, as the view writes them.
    void lineInTurn(TrafficLog& log, const std::string& text)
    {
        loop.Post([&log, text] { log.Line(text); });
        loop.Poll();
    }

    TempDirectory temp{"kestrel-traffic-"};
    const fs::path& directory = temp.path;
    EventLoop loop{EventLoop::Clock::Manual};
};

TEST_F(TrafficLogTest, LinesOfATurnLeaveTogetherAtItsEnd)
{
    const fs::path path = directory / "traffic.log";
    TrafficLog log(path.string());
    std::string seenInTurn = "not run";
    loop.Post([&] {
        log.Line("T [1] heard   N0CALL>APRS:hi");
        log.Line("T [2] sent    N0CALL>APRS,N0NODE*:hi");
        seenInTurn = fileText(path);
    });
    loop.Poll();
    EXPECT_EQ(seenInTurn, "");
    EXPECT_EQ(fileText(path), "T [1] heard   N0CALL>APRS:hi\nT [2] sent    N0CALL>APRS,N0NODE*:hi\n");
}

TEST_F(TrafficLogTest, AMovedFileIsFollowedWithinASecond)
{
    const fs::path path = directory / "traffic.log";
    const fs::path moved = directory / "traffic.log.1";
    TrafficLog log(path.string());
    lineInTurn(log, "before");
    fs::rename(path, moved);
    loop.AdvanceMs(999);
    lineInTurn(log, "still to the moved file");
    EXPECT_FALSE(fs::exists(path));
    loop.AdvanceMs(1);
    lineInTurn(log, "after");
    fs::remove(path);
    loop.AdvanceMs(1000);
    lineInTurn(log, "after the delete");
    EXPECT_EQ(fileText(moved), "before\nstill to the moved file\n");
    EXPECT_EQ(fileText(path), "after the delete\n");
}

// A turn's lines are bounded: past 64 KiB they are written at once, as the log's are.
TEST_F(TrafficLogTest, ATurnOfManyLinesIsWrittenBeforeItEnds)
{
    const fs::path path = directory / "traffic.log";
    TrafficLog log(path.string());
    std::uintmax_t sizeInTurn = 0;
    loop.Post([&] {
        for (int i = 0; i < 100; ++i)
            log.Line(std::string(1000, 'x'));
        sizeInTurn = fs::file_size(path);
    });
    loop.Poll();
    EXPECT_GE(sizeInTurn, 64u * 1024);
    EXPECT_EQ(fs::file_size(path), 100u * 1001);
}

// A FIFO without a reader would hold an open for writing up: it is never opened, the line is lost
// and said once on standard error, and the node goes on.
TEST_F(TrafficLogTest, AFifoIsNeverOpened)
{
    const fs::path path = directory / "traffic.fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TrafficLog log(path.string());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(log.Line("lost"));
    EXPECT_TRUE(log.Line("lost too"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Kestrel: the log file " + path.string() + " is not a regular file; log lines are lost\n");
}

TEST_F(TrafficLogTest, ADatedNameGivesAFilePerDay)
{
    std::tm day{};
    day.tm_year = 126;
    day.tm_mon = 11;
    day.tm_mday = 18;
    day.tm_hour = 23;
    day.tm_min = 59;
    day.tm_sec = 59;
    day.tm_isdst = -1;
    std::time_t now = std::mktime(&day);
    TrafficLog log((directory / "traffic-%Y-%m-%d.log").string());
    log.Now = [&] { return now; };
    log.Line("late");
    ++now;
    log.Line("early");
    EXPECT_EQ(fileText(directory / "traffic-2026-12-18.log"), "late\n");
    EXPECT_EQ(fileText(directory / "traffic-2026-12-19.log"), "early\n");
    EXPECT_EQ(TrafficLog::DatedName("plain.log", now), "plain.log");
    EXPECT_EQ(TrafficLog::DatedName("%Y%m%d", now), "20261219");
}

}  // namespace
}  // namespace kestrel::test
