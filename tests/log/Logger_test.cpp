#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/Logger.h"
#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimeStampSource([] { return std::string("17/12/2000 10:15:02"); }); }
    void TearDown() override { SetTimeStampSource({}); }
    LogCapture capture;
};

TEST_F(LoggerTest, LineFormatIsStampBlankMessageCrLf)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "{L2} hello");
    log.PutLog(1, "");
    EXPECT_EQ(fileText(capture.FileName()), "17/12/2000 10:15:02 {L2} hello\r\n17/12/2000 10:15:02 \r\n");
}

struct LevelCase {
    std::string debug;
    int trace;
    std::vector<std::string> expected;
};

class LoggerLevels : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LoggerLevels, WritesOnlyLevelsUpToTheTrace)
{
    Logger log(GetParam().debug, GetParam().trace, capture.FileName());
    for (int level = 1; level <= 5; ++level) {
        log.PutLog(static_cast<std::uint8_t>(level), "level " + std::to_string(level));
        log.DumpHex(static_cast<std::uint8_t>(level), std::string(1, static_cast<char>('0' + level)));
    }
    std::vector<std::string> messages;
    for (const std::string& line : capture.Messages())
        if (line.rfind("level", 0) == 0)
            messages.push_back(line);
    EXPECT_THAT(messages, ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerLevels,
                         ::testing::Values(LevelCase{"YES", 3, {"level 1", "level 2", "level 3"}},
                                           LevelCase{"YES", 5, {"level 1", "level 2", "level 3", "level 4", "level 5"}},
                                           LevelCase{"YES", 0, {}}, LevelCase{"YES", -1, {}},
                                           LevelCase{"yes", 5, {}}, LevelCase{"NOT", 5, {}}, LevelCase{"", 5, {}}));

struct DumpCase {
    std::string data;
    std::vector<std::string> lines;
};

class LoggerDumps : public LoggerTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(LoggerDumps, FormatsSixteenBytesALine)
{
    Logger log("YES", 5, capture.FileName());
    log.DumpHex(5, GetParam().data);
    std::string expected;
    for (const std::string& line : GetParam().lines)
        expected += line + "\r\n";
    EXPECT_EQ(fileText(capture.FileName()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerDumps,
    ::testing::Values(
        DumpCase{std::string("AB\r"), {" |41 42 0D -- -- -- -- -- -- -- -- -- -- -- -- -- |AB.             "}},
        DumpCase{"", {}},
        DumpCase{"0123456789ABCDEF", {" |30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 |0123456789ABCDEF"}},
        DumpCase{"0123456789ABCDEFz",
                 {" |30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 |0123456789ABCDEF",
                  " |7A -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- |z               "}},
        DumpCase{std::string("{|}~\x7F\x80\xFF \x1F", 9),
                 {" |7B 7C 7D 7E 7F 80 FF 20 1F -- -- -- -- -- -- -- |....... .       "}}));

TEST_F(LoggerTest, EveryDumpLineHasTheSameLength)
{
    for (std::size_t size = 1; size <= 16; ++size)
        EXPECT_EQ(HexDumpLine(std::string(size, 'x')).size(), 67u) << size;
}

TEST_F(LoggerTest, DeletedFileIsCreatedAgainByTheNextLine)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "first");
    std::filesystem::remove(capture.FileName());
    log.PutLog(1, "second");
    EXPECT_THAT(capture.Messages(), ElementsAre("second"));
}

TEST_F(LoggerTest, RenamedFileIsFollowedByANewOne)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "before");
    const std::string moved = capture.FileName() + ".old";
    std::filesystem::rename(capture.FileName(), moved);
    log.PutLog(1, "after");
    EXPECT_THAT(LoggedMessages(moved), ElementsAre("before"));
    EXPECT_THAT(capture.Messages(), ElementsAre("after"));
    std::filesystem::remove(moved);
}

TEST_F(LoggerTest, UnwritableFileLosesTheLineQuietlyAndOnce)
{
    Logger log("YES", 1, "/nonexistent-dir/kestrel.log");
    ::testing::internal::CaptureStderr();
    log.PutLog(1, "lost");
    log.PutLog(1, "lost again");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(LoggerTest, ObjectsSharingAFileAppendInTurn)
{
    Logger a("YES", 1, capture.FileName());
    Logger b;
    b.CopySettings(a);
    a.PutLog(1, "{L2} one");
    b.PutLog(1, "{L2DIGI} two");
    a.PutLog(1, "{L2} three");
    EXPECT_THAT(capture.Messages(), ElementsAre("{L2} one", "{L2DIGI} two", "{L2} three"));
}

TEST_F(LoggerTest, TruncateEmptiesAnExistingLog)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "old");
    Logger::Truncate(capture.FileName());
    EXPECT_THAT(capture.Messages(), IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
