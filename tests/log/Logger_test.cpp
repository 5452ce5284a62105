/*
 * Checks what a Logger leaves in its file: the form of lines and hex dumps, the levels let
 * through, the merging of identical lines, and which kinds of file it will write to. Further tests
 * follow the file while it is held open, through deletion, renaming and truncation, and follow the
 * lines that wait during an event loop handler. The time stamp and the once-a-second check of the
 * file name run on replaceable clocks, so no test has to sleep. Those clocks and the open files
 * outlive a single Logger, so the fixtures put them back after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Returns the raw bytes, stamps and line ends included, where the capture's Messages gives the
// text without them. A file that cannot be opened reads as empty.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTimeStampSource([] { return std::string("17/12/2000 10:15:02"); });
    }
    void TearDown() override { SetTimeStampSource({}); }
    LogCapture capture;
};

TEST_F(LoggerTest, LineFormatIsStampBlankMessageCrLf)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "{L2} hello");
    // An empty message still gets its stamp, the blank after it and the line end.
    log.PutLog(1, "");
    EXPECT_EQ(fileText(capture.FileName()), "17/12/2000 10:15:02 {L2} hello\r\n17/12/2000 10:15:02 \r\n");
}

// A line is written when debug is exactly "YES" and its level is not above trace. Levels start at
// 1 here, so a trace of 0 or -1 writes nothing, and neither does "yes" in small letters.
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
    // Dump lines begin with a blank and a bar, so this keeps the PutLog lines alone for the
    // comparison.
    std::vector<std::string> messages;
    for (const std::string& line : capture.Messages())
        if (line.rfind("level", 0) == 0)
            messages.push_back(line);
    EXPECT_THAT(messages, ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerLevels,
                         ::testing::Values(LevelCase{"YES", 3, {"level 1", "level 2", "level 3"}},
                                           LevelCase{"YES", 5, {"level 1", "level 2", "level 3", "level 4", "level 5"}},
                                           LevelCase{"YES", 0, {}}, LevelCase{"YES", -1, {}}, LevelCase{"yes", 5, {}},
                                           LevelCase{"NOT", 5, {}}, LevelCase{"", 5, {}}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so -1 is
                             // spelled "Minus1" and the empty setting "Unset".
                             const int trace = info.param.trace;
                             return (info.param.debug.empty() ? std::string("Unset") : info.param.debug) +
                                    (trace < 0 ? "_TraceMinus" : "_Trace") + std::to_string(trace < 0 ? -trace : trace);
                         });

struct DumpCase {
    std::string data;
    std::vector<std::string> lines;
};

class LoggerDumps : public LoggerTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(LoggerDumps, FormatsSixteenBytesALine)
{
    Logger log("YES", 5, capture.FileName());
    log.DumpHex(5, GetParam().data);
    // The whole file is compared, which also shows that dump lines carry no time stamp and that
    // empty data writes nothing at all.
    std::string expected;
    for (const std::string& line : GetParam().lines)
        expected += line + "\r\n";
    EXPECT_EQ(fileText(capture.FileName()), expected);
}

// Missing bytes show as "--" and are padded with blanks in the text column. Sixteen bytes fill one
// line exactly and the seventeenth starts another. In the text column "z" shows as itself, but "{"
// and the higher bytes tried here become dots, as control characters do. The test name is made
// from the data size, so a new case needs a size not used yet.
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
                 {" |7B 7C 7D 7E 7F 80 FF 20 1F -- -- -- -- -- -- -- |....... .       "}}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.data.size()); });

// A dump of two pieces (a header and its frame) reads as the dump of the two joined, wherever the
// pieces split a line.
TEST_F(LoggerTest, ADumpOfTwoPiecesIsTheDumpOfThemJoined)
{
    Logger log("YES", 5, capture.FileName());
    // 70 bytes make four full lines and one of 6, so the split falls at each position within a
    // line, on the line borders and at both ends.
    std::string data;
    for (int i = 0; i < 70; ++i)
        data += static_cast<char>(i * 7);
    for (std::size_t split = 0; split <= data.size(); ++split) {
        // With size equal to split the second piece is empty; with the full size it holds the
        // rest.
        for (const std::size_t size : {split, data.size()}) {
            std::filesystem::resize_file(capture.FileName(), 0);
            const std::string whole = data.substr(0, size);
            log.DumpHex(5, std::string_view(whole).substr(0, split), std::string_view(whole).substr(split));
            const std::string twoPieces = fileText(capture.FileName());
            std::filesystem::resize_file(capture.FileName(), 0);
            log.DumpHex(5, whole);
            EXPECT_EQ(twoPieces, fileText(capture.FileName())) << "split " << split << " of " << size;
        }
    }
}

TEST_F(LoggerTest, EveryDumpLineHasTheSameLength)
{
    // The length is 2 for the blank and bar, 16 * 3 for the bytes, 1 for the second bar and 16 for
    // the text: 67.
    for (std::size_t size = 1; size <= 16; ++size)
        EXPECT_EQ(HexDumpLine(std::string(size, 'x')).size(), 67u) << size;
}

// The file is held open from line to line and its name looked at again once a second, so that
// logrotate's move (or a delete) is followed without a stat, an open and a close per line.
class LoggerFileTest : public LoggerTest {
protected:
    // The clock starts at 0 and moves when a test sets nowMs, so a test decides which line meets
    // the next check of the name.
    void SetUp() override
    {
        LoggerTest::SetUp();
        SetLogCheckClock([this] { return nowMs; });
    }
    // The clock function holds this fixture's address and has to go before the fixture does.
    // Closing the files keeps the next test from writing through one still held open here.
    void TearDown() override
    {
        SetLogCheckClock({});
        CloseLogFiles();
        LoggerTest::TearDown();
    }
    std::int64_t nowMs = 0;
};

TEST_F(LoggerFileTest, DeletedFileIsCreatedAgainWithinASecond)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "first");
    std::filesystem::remove(capture.FileName());
    // One millisecond before the check is due, the line still goes to the held file and is lost
    // with it. At 1000 ms the missing name is noticed and a new file is made.
    nowMs = 999;
    log.PutLog(1, "into the deleted file");
    EXPECT_FALSE(std::filesystem::exists(capture.FileName()));
    nowMs = 1000;
    log.PutLog(1, "second");
    EXPECT_THAT(capture.Messages(), ElementsAre("second"));
}

TEST_F(LoggerFileTest, MovedFileIsFollowedByANewOneWithinASecond)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "before");
    const std::string moved = capture.FileName() + ".old";
    std::filesystem::rename(capture.FileName(), moved);
    nowMs = 500;
    log.PutLog(1, "still before");
    nowMs = 1000;
    log.PutLog(1, "after");
    // This is half a second after the last check, so the line goes through the new file already
    // held open.
    nowMs = 1500;
    log.PutLog(1, "after again");
    EXPECT_THAT(LoggedMessages(moved), ElementsAre("before", "still before"));
    EXPECT_THAT(capture.Messages(), ElementsAre("after", "after again"));
    std::filesystem::remove(moved);
}

TEST_F(LoggerFileTest, FileTruncatedInPlaceIsWrittenFromItsStart)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "old line");
    ASSERT_EQ(::truncate(capture.FileName().c_str(), 0), 0);  // logrotate's copytruncate
    log.PutLog(1, "new line");
    EXPECT_THAT(capture.Messages(), ElementsAre("new line"));
    // Both lines take 20 + 8 + 2 = 30 bytes. Had the writer kept its old position, the file would
    // be 60 bytes long with 30 zero bytes in front. The clock has not moved, so the name check
    // plays no part.
    EXPECT_EQ(std::filesystem::file_size(capture.FileName()), std::string("17/12/2000 10:15:02 new line\r\n").size());
}

// In a handler of the loop, lines wait for the end of the turn and then leave together, in order;
// outside the loop's handlers a line is written at once.
class LoggerTurnTest : public LoggerFileTest {
protected:
    EventLoop loop{EventLoop::Clock::Manual};
    Logger log{"YES", 1, capture.FileName()};
};

TEST_F(LoggerTurnTest, LinesOfAHandlerWaitForTheTurnsEnd)
{
    // The starting text shows whether the handler ran at all, since an empty result is what the
    // test expects.
    std::string seenInHandler = "not run";
    loop.Post([&] {
        log.PutLog(1, "first");
        log.DumpHex(1, "AB");
        log.PutLog(1, "second");
        seenInHandler = fileText(capture.FileName());
    });
    loop.Post([&] { log.PutLog(1, "third"); });
    loop.Poll();
    EXPECT_EQ(seenInHandler, "");
    EXPECT_THAT(capture.Messages(), ElementsAre("first", HexDumpLine("AB"), "second", "third"));
    // No Poll follows, so this line is in the file at once or the check fails.
    log.PutLog(1, "outside");
    EXPECT_THAT(fileText(capture.FileName()), ::testing::EndsWith("outside\r\n"));
}

TEST_F(LoggerTurnTest, ATurnThatWritesMuchWritesItOutBeforeItEnds)
{
    std::size_t sizeInHandler = 0;
    loop.Post([&] {
        const std::string line(1000, 'x');
        // Level 2 keeps the hundred equal lines out of the merge that shortens such runs at level
        // 1, so all 100 are expected below.
        log.Trace = 2;
        for (int i = 0; i < 100; ++i)
            log.PutLog(2, line);
        sizeInHandler = std::filesystem::file_size(capture.FileName());
    });
    loop.Poll();
    // The lines come to 100 * (20 + 1000 + 2) = 102200 bytes, more than 64 KiB, so part of them
    // must have left while the handler was still running.
    EXPECT_GE(sizeInHandler, 64u * 1024) << "what waits is bounded";
    EXPECT_EQ(capture.Messages().size(), 100u);
}

TEST_F(LoggerTurnTest, LinesWaitingWhenTheNameMovesGoToTheFileTheyWereWrittenTo)
{
    const std::string moved = capture.FileName() + ".old";
    loop.Post([&] {
        log.PutLog(1, "before the move");
        std::filesystem::rename(capture.FileName(), moved);
        // The check falls due while the first line is still waiting. That line has to go to the
        // file held open, now under its moved name, before the logger turns to the new one.
        nowMs = 1000;
        log.PutLog(1, "after the move");
    });
    loop.Poll();
    EXPECT_THAT(LoggedMessages(moved), ElementsAre("before the move"));
    EXPECT_THAT(capture.Messages(), ElementsAre("after the move"));
    std::filesystem::remove(moved);
}

TEST_F(LoggerTurnTest, LinesWaitingAreWrittenWhenTheLoopStopsOrTheProcessExits)
{
    loop.Post([&] {
        log.PutLog(1, "before the stop");
        loop.Stop();
    });
    loop.Run();
    EXPECT_THAT(capture.Messages(), ElementsAre("before the stop"));
    // The block runs in a child process that writes to the same file. std::exit does not destroy
    // the fixture's objects, so the waiting line has to be written without the logger's
    // destructor. The earlier line must appear once, not again from the child.
    EXPECT_EXIT(
        {
            loop.Post([&] {
                log.PutLog(1, "before the exit");
                std::exit(0);
            });
            loop.Poll();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(capture.Messages(), ElementsAre("before the stop", "before the exit"));
}

TEST_F(LoggerFileTest, NameTurnedIntoAFifoIsNotWrittenAfterTheCheck)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLog(1, "first");
    std::filesystem::remove(capture.FileName());
    ASSERT_EQ(::mkfifo(capture.FileName().c_str(), 0644), 0);
    // O_NONBLOCK lets the reader open the FIFO without waiting for a writer.
    const int reader = ::open(capture.FileName().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    nowMs = 1000;
    ::testing::internal::CaptureStderr();
    log.PutLog(1, "lost");
    ::testing::internal::GetCapturedStderr();
    char byte = 0;
    // Read gives 0 when there is no writer and -1 when one is there but has sent nothing; a 1
    // would mean that the line got through.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    std::filesystem::remove(capture.FileName());
}

TEST_F(LoggerTest, UnwritableFileLosesTheLineQuietlyAndOnce)
{
    Logger log("YES", 1, "/nonexistent-dir/kestrel.log");
    ::testing::internal::CaptureStderr();
    log.PutLog(1, "lost");
    log.PutLog(1, "lost again");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The directory does not exist, so neither line can be stored; two failures may give one line
    // of complaint at most.
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(LoggerTest, ObjectsSharingAFileAppendInTurn)
{
    Logger a("YES", 1, capture.FileName());
    Logger b;
    // The copy takes over the file name, the debug setting and the trace, without which b would
    // not write to this file.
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

// A FIFO as the log, with a reader waiting on it so that a writer would get through rather than
// hang: no line, dump or truncation may reach it.
TEST_F(LoggerTest, AFifoIsNeitherWrittenNorWaitedFor)
{
    const std::string fifo = capture.FileName() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Trace 5 lets both the line and the dump through the level test, so what stops them is the
    // kind of file.
    Logger log("YES", 5, fifo);
    ::testing::internal::CaptureStderr();
    Logger::Truncate(fifo);
    log.PutLog(1, "lost");
    log.DumpHex(1, "lost");
    ::testing::internal::GetCapturedStderr();
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    std::filesystem::remove(fifo);
}

TEST_F(LoggerTest, OnlyARegularFileOrANewNameMayHoldTheLog)
{
    const std::string fifo = capture.FileName() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The cases are an existing regular file, a name not yet taken, a FIFO, a directory and a
    // device.
    const struct {
        std::string name;
        bool may;
    } cases[] = {
        {capture.FileName(), true},
        {capture.FileName() + ".new", true},
        {fifo, false},
        {std::filesystem::temp_directory_path().string(), false},
        {"/dev/null", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logger::MayHoldLog(c.name), c.may) << c.name;
    std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// A CR and LF inside a message would otherwise begin a new line that looks like an entry of its
// own. Bytes below a blank and 0x7f are shown as <0x..>, while "~" and the two UTF-8 bytes stay as
// they are.
TEST_F(LoggerTest, ControlCharactersFromOutsideShowInAVisibleForm)
{
    struct Case {
        std::string message;
        const char* shown;
    };
    const Case cases[] = {
        {"{KESTREL} CallSigns From(\r\nFAKE) or To(APRS) access denied",
         "{KESTREL} CallSigns From(<0x0d><0x0a>FAKE) or To(APRS) access denied"},
        {std::string("nul\0esc\x1b"
                     "del\x7f",
                     12),
         "nul<0x00>esc<0x1b>del<0x7f>"},
        {"\xc3\xa9 and ~ stay", "\xc3\xa9 and ~ stay"},
    };
    Logger log("YES", 1, capture.FileName());
    for (const Case& c : cases)
        log.PutLog(1, c.message);
    EXPECT_THAT(capture.Messages(), ElementsAre(cases[0].shown, cases[1].shown, cases[2].shown));
}

TEST_F(LoggerTest, TheNodesOwnConsoleTextsAreWrittenAsTheyAre)
{
    Logger log("YES", 1, capture.FileName());
    log.PutLogAsIs(1, "{KESTREL} GOODBYE     =** GOODBYE!\r");
    // The message's own CR is kept and the line end is added after it, hence \r\r\n.
    EXPECT_EQ(fileText(capture.FileName()), "17/12/2000 10:15:02 {KESTREL} GOODBYE     =** GOODBYE!\r\r\n");
}

TEST_F(LoggerTest, AFloodOfOneErrorLineIsCountedAfterAFewCopiesASecond)
{
    std::string second = "17/12/2000 10:15:02";
    // The stamp source reads the local by reference, so setting it moves the logger to the next
    // second.
    SetTimeStampSource([&second] { return second; });
    Logger log("YES", 5, capture.FileName());
    for (int i = 0; i < 20; ++i)
        log.PutLog(1, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded");
    // A different line ends the run: 20 copies gave 5 written lines, and the other 15 are reported
    // before this one.
    log.PutLog(3, "{L2} other");
    for (int i = 0; i < 3; ++i)
        log.PutLog(4, "{L2} Read from AGWPE Socket ");
    second = "17/12/2000 10:15:03";
    for (int i = 0; i < 7; ++i)
        log.PutLog(1, "{L2} ERROR again");
    // The same text in a new second ends the run too: 7 - 5 = 2 are reported first, and then this
    // copy is written as the first of a new run.
    second = "17/12/2000 10:15:04";
    log.PutLog(1, "{L2} ERROR again");
    const std::string flood = "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded";
    EXPECT_THAT(capture.Messages(),
                ElementsAre(flood, flood, flood, flood, flood, flood + " (repeated 15 more times)", "{L2} other",
                            "{L2} Read from AGWPE Socket ", "{L2} Read from AGWPE Socket ",
                            "{L2} Read from AGWPE Socket ", "{L2} ERROR again", "{L2} ERROR again", "{L2} ERROR again",
                            "{L2} ERROR again", "{L2} ERROR again", "{L2} ERROR again (repeated 2 more times)",
                            "{L2} ERROR again"));
}

}  // namespace
}  // namespace kestrel::test
