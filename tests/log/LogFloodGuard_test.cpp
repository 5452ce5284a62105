/*
 * Checks how a flood of log lines is cut down: within a second of its own, a source gets five
 * lines written, and the rest are counted and reported by one line that carries the last text and
 * the number left out. Lines go from the small helper functions through a Logger to the guard, and
 * the tests read back what reached the capture file. Time passes when a test advances the manual
 * loop clock, so a second ends at an exact point in the test. The guard has to be attached to the
 * logger and set running before it limits its lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogFloodGuard.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A running node's logger on the manual clock, with one time stamp for every line so the
// identical-line merge sees one second.
class LogFloodGuardTest : public ::testing::Test {
protected:
    // Without SetRunning(true) the lines would pass as start-up lines, which are not limited, and
    // the expected counts would not appear.
    LogFloodGuardTest()
    {
        log.SetFloodGuard(&guard);
        guard.SetRunning(true);
    }
    void SetUp() override
    {
        SetTimeStampSource([] { return std::string("17/12/2000 10:15:02"); });
    }
    // The stamp source is shared by all loggers, so it is emptied here to keep the fixed time out
    // of later tests.
    void TearDown() override { SetTimeStampSource({}); }

    LogCapture capture;
    // The order matters: the guard is built on the loop and the logger holds the guard's address.
    // Members are destroyed in reverse, so the logger goes before the guard and the guard before
    // the loop.
    EventLoop loop{EventLoop::Clock::Manual};
    LogFloodGuard guard{loop};
    Logger log{"YES", 5, capture.FileName()};
};

std::vector<std::string> Repeated(const std::string& line, int copies)
{
    return std::vector<std::string>(static_cast<std::size_t>(copies), line);
}

// Concatenates the groups in order, so that an expected log can put Repeated's copies and a single
// count line together.
std::vector<std::string> Joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The port is passed as an argument of its own, so lines with different ports still count as one
// source, and the port tells which lines of the burst were written.
void RefusedPeer(const Logger& log, int i)
{
    log.PutLog(1, "{L2WS} Connection from (127.0.0.1:", 40000 + i, ") refused, not in [L2WORM] ALLOW");
}

// Neither text follows itself, so the identical-line merge cannot catch them; the guard has to
// count them as two sources of 50 lines.
void AlternatingCircuitLines(const Logger& log, int i)
{
    if (i % 2 == 0)
        log.PutLog(1, "{L2D} Not Free entry Found to be allocated");
    else
        log.PutLog(1, "{L2D} <SABM> Can not create Virtual TNCs <PassThru>");
}

// K and T lines come from one call with the same text around the letter, so they share one
// allowance of five instead of getting five each.
void RefusedCommand(const Logger& log, int i)
{
    log.PutLog(1, "{KESTREL} Command ", i % 2 == 0 ? "K" : "T", " from <N0CALL> refused, not a sysop");
}

void SameLine(const Logger& log, int)
{
    log.PutLog(1, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded");
}

// A line built whole, its value inside: only identical texts share a source.
void BuiltWhole(const Logger& log, int i)
{
    // 300 and 301 are joined into the text before the call, which gives two finished texts and so
    // two sources.
    log.PutLog(1, "{L2} ERROR Frame of " + std::to_string(300 + i % 2) + " bytes is too long for AGWPE, discarded");
}

struct Flood {
    const char* name;
    void (*put)(const Logger&, int);
    // What the log holds once the second of a burst of 100 lines has ended.
    std::vector<std::string> logged;
};

class LogFloods : public LogFloodGuardTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(LogFloods, ABurstOfAHundredLinesInASecondWritesFiveOfEachSourceAndCountsTheRest)
{
    // The clock moves 1 ms after every tenth line, 10 ms in all, so the whole burst falls inside
    // the second begun by its first line.
    for (int i = 0; i < 100; ++i) {
        GetParam().put(log, i);
        loop.AdvanceMs(i % 10 == 9 ? 1 : 0);
    }
    // At 1010 ms that second is over and the guard's counts are due. The extra line differs from
    // the burst, which also makes the identical-line merge write the count it still holds.
    loop.AdvanceMs(1000);
    log.PutLog(1, "{L2} next");
    std::vector<std::string> expected = GetParam().logged;
    expected.push_back("{L2} next");
    EXPECT_THAT(capture.Messages(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFloods,
    ::testing::Values(
        Flood{"VaryingValue",
              RefusedPeer,
              {"{L2WS} Connection from (127.0.0.1:40000) refused, not in [L2WORM] ALLOW",
               "{L2WS} Connection from (127.0.0.1:40001) refused, not in [L2WORM] ALLOW",
               "{L2WS} Connection from (127.0.0.1:40002) refused, not in [L2WORM] ALLOW",
               "{L2WS} Connection from (127.0.0.1:40003) refused, not in [L2WORM] ALLOW",
               "{L2WS} Connection from (127.0.0.1:40004) refused, not in [L2WORM] ALLOW",
               "{L2WS} Connection from (127.0.0.1:40099) refused, not in [L2WORM] ALLOW (95 more lines like it "
               "left out)"}},
        Flood{"TwoAlternatingLines", AlternatingCircuitLines,
              Joined(
                  {{"{L2D} Not Free entry Found to be allocated", "{L2D} <SABM> Can not create Virtual TNCs <PassThru>",
                    "{L2D} Not Free entry Found to be allocated", "{L2D} <SABM> Can not create Virtual TNCs <PassThru>",
                    "{L2D} Not Free entry Found to be allocated", "{L2D} <SABM> Can not create Virtual TNCs <PassThru>",
                    "{L2D} Not Free entry Found to be allocated", "{L2D} <SABM> Can not create Virtual TNCs <PassThru>",
                    "{L2D} Not Free entry Found to be allocated", "{L2D} <SABM> Can not create Virtual TNCs <PassThru>",
                    "{L2D} Not Free entry Found to be allocated (45 more lines like it left out)",
                    "{L2D} <SABM> Can not create Virtual TNCs <PassThru> (45 more lines like it left out)"}})},
        Flood{"AlternatingValuesOfOneSource",
              RefusedCommand,
              {"{KESTREL} Command K from <N0CALL> refused, not a sysop",
               "{KESTREL} Command T from <N0CALL> refused, not a sysop",
               "{KESTREL} Command K from <N0CALL> refused, not a sysop",
               "{KESTREL} Command T from <N0CALL> refused, not a sysop",
               "{KESTREL} Command K from <N0CALL> refused, not a sysop",
               "{KESTREL} Command T from <N0CALL> refused, not a sysop (95 more lines like it left out)"}},
        // The identical-line merge takes the copies past the fifth, as it always has.
        Flood{"IdenticalLines", SameLine,
              Joined({Repeated("{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded", 5),
                      {"{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded (repeated 95 more times)"}})},
        Flood{"TwoTextsBuiltWhole", BuiltWhole,
              Joined({{"{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded",
                       "{L2} ERROR Frame of 300 bytes is too long for AGWPE, discarded (45 more lines like it left "
                       "out)",
                       "{L2} ERROR Frame of 301 bytes is too long for AGWPE, discarded (45 more lines like it left "
                       "out)"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFloodGuardTest, TheCountIsWrittenWhenTheSecondEndsAndTheSourceMayLogAgain)
{
    for (int i = 0; i < 8; ++i)
        RefusedPeer(log, i);
    // Eight lines at 0 ms leave five written and three held. At 999 ms nothing more has come; the
    // next millisecond ends the second and writes the count with the last port, 40007.
    loop.AdvanceMs(999);
    EXPECT_EQ(capture.Messages().size(), 5u);
    loop.AdvanceMs(1);
    EXPECT_EQ(
        capture.Messages().back(),
        "{L2WS} Connection from (127.0.0.1:40007) refused, not in [L2WORM] ALLOW (3 more lines like it left out)");
    for (int i = 10; i < 12; ++i)
        RefusedPeer(log, i);
    // Two lines stay under the limit, so no count follows them: 5 + 1 + 2 makes the 8 lines.
    loop.AdvanceMs(5000);
    const auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6], "{L2WS} Connection from (127.0.0.1:40010) refused, not in [L2WORM] ALLOW");
    EXPECT_EQ(lines[7], "{L2WS} Connection from (127.0.0.1:40011) refused, not in [L2WORM] ALLOW");
}

// The second is the source's own: it begins with its first line, not on the clock's whole second.
TEST_F(LogFloodGuardTest, ASecondBeginsWithTheSourcesFirstLine)
{
    loop.AdvanceMs(700);
    for (int i = 0; i < 5; ++i)
        RefusedPeer(log, i);
    // At 1200 ms the clock's own second has changed, but the source's runs from 700 to 1700, so
    // this sixth line is held. At 1700 its count is written and the next line passes.
    loop.AdvanceMs(500);
    RefusedPeer(log, 5);
    EXPECT_EQ(capture.Messages().size(), 5u);
    loop.AdvanceMs(500);
    RefusedPeer(log, 6);
    EXPECT_THAT(
        capture.Messages(),
        ElementsAre(::testing::_, ::testing::_, ::testing::_, ::testing::_, ::testing::_,
                    "{L2WS} Connection from (127.0.0.1:40005) refused, not in [L2WORM] ALLOW (1 more lines like "
                    "it left out)",
                    "{L2WS} Connection from (127.0.0.1:40006) refused, not in [L2WORM] ALLOW"));
}

TEST_F(LogFloodGuardTest, AFloodOfOneSourceLeavesTheOthersAlone)
{
    for (int i = 0; i < 50; ++i)
        RefusedPeer(log, i);
    log.PutLog(1, "{L2} Connected with AGWPE");
    log.PutLog(1, "{KESTREL} Command ", "K", " from <N0CALL> refused, not a sysop");
    // Five of the 50 lines plus the two others make 7; the clock has not moved, so the count of 45
    // is still held.
    const auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "{L2} Connected with AGWPE");
    EXPECT_EQ(lines[6], "{KESTREL} Command K from <N0CALL> refused, not a sysop");
}

TEST_F(LogFloodGuardTest, StartUpAndTraceLinesAreNeverLimited)
{
    const struct {
        const char* name;
        bool running;
        std::uint8_t level;
    } cases[] = {{"start-up", false, 1}, {"trace level 2", true, 2}, {"trace level 5", true, 5}};
    // Each case has its own file and logger but shares the fixture's guard, so the running flag is
    // set anew each time.
    for (const auto& c : cases) {
        LogCapture file;
        Logger traced("YES", 5, file.FileName());
        traced.SetFloodGuard(&guard);
        guard.SetRunning(c.running);
        for (int i = 0; i < 100; ++i)
            traced.PutLog(c.level, "{KESTREL} Listener #", i, " Alias(RELAY) Port(1)<->(2) Call(RELAY)");
        EXPECT_EQ(file.Messages().size(), 100u) << c.name;
    }
}

TEST_F(LogFloodGuardTest, ALoggerTakesTheGuardWithTheSettingsOfItsCreator)
{
    Logger child;
    child.CopySettings(log);
    // The two loggers take turns with one source. If the child had no guard, or a count of its
    // own, its five lines would be written too and the log would hold 10.
    for (int i = 0; i < 10; ++i)
        RefusedPeer(i % 2 == 0 ? log : child, i);
    EXPECT_EQ(capture.Messages().size(), 5u);
}

TEST_F(LogFloodGuardTest, FlushWritesTheCountsNotWrittenYet)
{
    for (int i = 0; i < 7; ++i)
        RefusedPeer(log, i);
    guard.Flush();
    EXPECT_EQ(
        capture.Messages().back(),
        "{L2WS} Connection from (127.0.0.1:40006) refused, not in [L2WORM] ALLOW (2 more lines like it left out)");
    // The second ends after the flush, but the count has already been written and must not appear
    // again.
    loop.AdvanceMs(2000);
    EXPECT_EQ(capture.Messages().size(), 6u);
}

// More sources than the table holds: the one used longest ago is forgotten, its count written
// first, so nothing goes uncounted.
TEST_F(LogFloodGuardTest, AForgottenSourceHasItsCountWrittenFirst)
{
    for (int i = 0; i < 7; ++i)
        RefusedPeer(log, i);
    // Each alias text is a new source. The first MaxSources - 1 fit beside the refused peer; the
    // last one pushes it out, so its count stands just before the last alias line, at index 5 +
    // MaxSources - 1.
    for (std::size_t i = 0; i < LogFloodGuard::MaxSources; ++i)
        log.PutLog(1, "{KESTREL} Created APRS Alias Callsign(WIDE" + std::to_string(i) + ")");
    const auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 5 + 1 + LogFloodGuard::MaxSources);
    EXPECT_EQ(
        lines[5 + LogFloodGuard::MaxSources - 1],
        "{L2WS} Connection from (127.0.0.1:40006) refused, not in [L2WORM] ALLOW (2 more lines like it left out)");
    loop.AdvanceMs(2000);
    EXPECT_EQ(capture.Messages().size(), lines.size());
}

}  // namespace
}  // namespace kestrel::test
