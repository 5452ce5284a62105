/*
 * Checks how the BRUTUS cache keeps repeated frames and sends them again on a timer. Tests store
 * frames straight into the cache, move the manual clock on and read what the link sent at each
 * tick, along with the lines logged. An entry takes its keep count when it is stored, so that
 * count must be set before the frame is cached. Activating with BRUTUS on starts the timer, so a
 * time-out set before it already rules the first tick. Tests that set no time-out count on a
 * period of 20000 ms.
 */
#include "digi/DigiFixture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CacheTest : public DigiFixture {
protected:
    // Keeps a frame the repeater sent from port in to port out, as the repeater does.
    void Cache(int in, int out, const std::string& text)
    {
        const std::string frame = RawFrame(text);
        const std::string from = text.substr(0, text.find('>'));
        // The destination runs from behind the '>' to the first comma or colon. In
        // "N0CALL>APRS,RELAY*:hi" the '>' is at 6 and the comma at 11, so 11 - 6 - 1 = 4
        // characters give APRS; a frame without a path ends at the colon instead.
        const std::string to = text.substr(text.find('>') + 1, text.find_first_of(",:") - text.find('>') - 1);
        cache.Keep(in, from, out, to, frame);
    }

    // The frames re-sent at each tick over the given number of periods.
    std::vector<std::vector<SentFrame>> Ticks(int count, int periodMs)
    {
        std::vector<std::vector<SentFrame>> ticks;
        // Reading the sent frames also takes them away, so each element holds one period's frames
        // and a quiet period gives an empty one. Frames sent earlier and not yet read would end up
        // in the first element.
        for (int i = 0; i < count; ++i) {
            loop.AdvanceMs(periodMs);
            ticks.push_back(SentFrames());
        }
        return ticks;
    }
};

// With a keep count of 5 the frame goes out at 20, 40, 60, 80 and 100 s. The entry is still there
// after the fourth re-send and gone right after the fifth, not one tick later.
TEST_F(CacheTest, AFrameIsSentKeepMoreTimesOnePeriodApartThenLeaves)
{
    cache.SetKeepCount(5);
    cache.SetTimeOut(20000);
    Activate(true);
    Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
    const SentFrame again{2, "N0CALL>APRS,RELAY*:hi"};
    // Nothing before the period is up.
    loop.AdvanceMs(19999);
    EXPECT_THAT(SentFrames(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(SentFrames(), ElementsAre(again));
    for (int i = 2; i <= 5; ++i) {
        loop.AdvanceMs(20000);
        EXPECT_THAT(SentFrames(), ElementsAre(again)) << "re-send " << i;
        EXPECT_EQ(cache.Entries().size(), i < 5 ? 1u : 0u) << "re-send " << i;
    }
    EXPECT_THAT(Ticks(3, 20000), ElementsAre(IsEmpty(), IsEmpty(), IsEmpty()));
    EXPECT_TRUE(WasLogged("{LL} Dlte Success (First, unique)"));
}

// The pong swaps both the calls and the ports of the ping, which makes it a reply. The ping's
// entry is only marked as ended at that moment and is removed at the next tick, hence "not unique"
// in the first delete line. The pong then goes out at two ticks, its full keep count, and leaves
// at the second.
TEST_F(CacheTest, AReplyEndsTheOlderEntryWithoutAFurtherSend)
{
    cache.SetKeepCount(2);
    Activate(true);
    Cache(1, 2, "N0CALL>N0CALL-9,RELAY*:ping");
    Cache(2, 1, "N0CALL-9>N0CALL,RELAY*:pong");
    EXPECT_TRUE(WasLogged("{SMART} Previous Cached block destroyed"));
    ClearLog();
    EXPECT_THAT(Ticks(3, 20000), ElementsAre(ElementsAre(SentFrame{1, "N0CALL-9>N0CALL,RELAY*:pong"}),
                                             ElementsAre(SentFrame{1, "N0CALL-9>N0CALL,RELAY*:pong"}), IsEmpty()));
    EXPECT_THAT(LoggedStarting("{LL}"),
                ElementsAre("{LL} Dlte Success (First, not unique)", "{LL} Dlte Success (First, unique)"));
}

// A newer frame of the same pair and direction also ends the older one, so a single tick sends
// only "three" and the next is quiet.
TEST_F(CacheTest, OnlyTheNewestOfFramesInARowIsSentAgain)
{
    cache.SetKeepCount(1);
    Activate(true);
    Cache(1, 2, "N0CALL>APRS,RELAY*:one");
    Cache(1, 2, "N0CALL>APRS,RELAY*:two");
    // An entry ended earlier and not yet removed must not stop the walk before the live one.
    Cache(1, 2, "N0CALL>APRS,RELAY*:three");
    EXPECT_THAT(Ticks(2, 20000), ElementsAre(ElementsAre(SentFrame{2, "N0CALL>APRS,RELAY*:three"}), IsEmpty()));
}

// A pair is made of both calls and both ports together. The third frame swaps the calls but not
// the ports, so it is no reply to the first, and N0CALL-1 is a different station from N0CALL.
// Nothing is ended here, and one tick sends all four.
TEST_F(CacheTest, OtherStationPairsAreSentSideBySideInStoringOrder)
{
    cache.SetKeepCount(1);
    Activate(true);
    struct Stored {
        int in;
        int out;
        const char* text;
    };
    // Same calls on another port pair, and the reverse calls on the same direction, are other pairs.
    const Stored stored[] = {{1, 2, "N0CALL>APRS,RELAY*:a"},
                             {3, 4, "N0CALL>APRS,RELAY*:b"},
                             {1, 2, "APRS>N0CALL,RELAY*:c"},
                             {1, 2, "N0CALL-1>APRS,RELAY*:d"}};
    for (const Stored& s : stored)
        Cache(s.in, s.out, s.text);
    EXPECT_THAT(Ticks(1, 20000)[0],
                ElementsAre(SentFrame{2, "N0CALL>APRS,RELAY*:a"}, SentFrame{4, "N0CALL>APRS,RELAY*:b"},
                            SentFrame{2, "APRS>N0CALL,RELAY*:c"}, SentFrame{2, "N0CALL-1>APRS,RELAY*:d"}));
    EXPECT_TRUE(cache.Entries().empty());
}

// The line logged for a removal depends on where the entry stands. The count is changed between
// the frames so that a, the oldest, outlives b and c: they are removed from behind it at the first
// tick, and a leaves as the only entry at the second.
TEST_F(CacheTest, EntriesLeaveWithTheLineOfTheirPlace)
{
    Activate(true);
    cache.SetKeepCount(2);
    Cache(1, 2, "N0CALL>APRS,RELAY*:a");
    cache.SetKeepCount(1);
    Cache(1, 2, "N0CALL-1>APRS,RELAY*:b");
    Cache(1, 2, "N0CALL-2>APRS,RELAY*:c");
    ClearLog();
    loop.AdvanceMs(20000);
    // b and c expire behind a, which stays for one more send.
    EXPECT_THAT(LoggedStarting("{LL}"), ElementsAre("{LL} Dlte Success (not First)", "{LL} Dlte Success (not First)"));
    ClearLog();
    loop.AdvanceMs(20000);
    EXPECT_THAT(LoggedStarting("{LL}"), ElementsAre("{LL} Dlte Success (First, unique)"));
}

// The order of the lines follows the work of one tick: start, look at the entry, send it, then
// remove it because its single re-send is used up.
TEST_F(CacheTest, StoringAndTickingAreLogged)
{
    Activate(true);
    cache.SetKeepCount(1);
    Cache(1, 2, "N0CALL>APRS,RELAY*:a");
    EXPECT_THAT(LoggedStarting("{SMART}"), ElementsAre("{SMART} Caching Port(1) From(N0CALL) -> Port(2) To(APRS)",
                                                       "{SMART} New Cached block Allocated"));
    ClearLog();
    loop.AdvanceMs(20000);
    EXPECT_THAT(LoggedStarting("{SMART}"),
                ElementsAre("{SMART} Timer Kick Caching Start",
                            "{SMART} Reviewing Cached Port(1) From(N0CALL) -> Port(2) To(APRS)",
                            "{SMART} Frame X-Digied from Cache", "{SMART} Cache Expired killing entry"));
}

// Such an entry is stored all the same and leaves at the next tick without being sent. The cache
// is empty after each round, so the second value starts afresh.
TEST_F(CacheTest, KeepCountsOfZeroOrLessLeaveAtTheFirstTickUnsent)
{
    Activate(true);
    for (int keep : {0, -1}) {
        cache.SetKeepCount(keep);
        Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
        EXPECT_THAT(Ticks(2, 20000), ElementsAre(IsEmpty(), IsEmpty())) << keep;
        EXPECT_TRUE(cache.Entries().empty()) << keep;
    }
}

// The first tick sends a and b, the second and third only b with its count of 3, and the fourth
// nothing.
TEST_F(CacheTest, ANewKeepCountAppliesToEntriesStoredAfterIt)
{
    cache.SetKeepCount(1);
    Activate(true);
    Cache(1, 2, "N0CALL>APRS,RELAY*:a");
    cache.SetKeepCount(3);
    Cache(3, 4, "N0CALL>APRS,RELAY*:b");
    const auto ticks = Ticks(4, 20000);
    EXPECT_EQ(ticks[0].size(), 2u);
    EXPECT_EQ(ticks[1].size(), 1u);
    EXPECT_EQ(ticks[2].size(), 1u);
    EXPECT_THAT(ticks[3], IsEmpty());
}

// The clock stands at 5 s when the time-out changes, the pending tick still comes at 20 s, and the
// following ones at 25, 30 and 35 s. The keep count of 10 makes sure the entry does not run out
// within these four sends.
TEST_F(CacheTest, ANewTimeOutTakesEffectFromTheTickAfterNext)
{
    cache.SetKeepCount(10);
    Activate(true);
    Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
    loop.AdvanceMs(5000);
    cache.SetTimeOut(5000);  // console T 5000
    // The tick already counting down still comes at the old period, 20 s after activation.
    loop.AdvanceMs(14999);
    EXPECT_THAT(SentFrames(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_EQ(SentFrames().size(), 1u);
    EXPECT_THAT(Ticks(3, 5000), ElementsAre(::testing::SizeIs(1), ::testing::SizeIs(1), ::testing::SizeIs(1)));
}

// Activating without BRUTUS creates no timer, so the first stored frame has to do it, or the entry
// would never be sent or removed. It goes out one full period of 10000 ms after being stored.
TEST_F(CacheTest, BrutusChosenAtRunTimeCreatesTheTimer)
{
    cache.SetKeepCount(1);
    cache.SetTimeOut(10000);
    Activate(false);
    ASSERT_EQ(cache.TickTimer(), nullptr);
    Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
    ASSERT_NE(cache.TickTimer(), nullptr);
    EXPECT_THAT(Ticks(2, 10000), ElementsAre(ElementsAre(SentFrame{2, "N0CALL>APRS,RELAY*:hi"}), IsEmpty()));
}

// Setting the time-out only records the value; Start creates the timer with it, already running.
// Activate is left out because with BRUTUS on it would call Start itself.
TEST_F(CacheTest, ModeBrutusFromTheStartCreatesTheTimerAtTheTimeOut)
{
    cache.SetTimeOut(7000);
    ASSERT_EQ(cache.TickTimer(), nullptr);
    cache.Start();
    ASSERT_NE(cache.TickTimer(), nullptr);
    EXPECT_EQ(cache.TickTimer()->Interval(), 7000);
    EXPECT_TRUE(cache.TickTimer()->Enabled());
}

TEST_F(CacheTest, TheConsoleCanCreateTheTimerBeforeAnyFrame)
{
    cache.SetTimeOut(3000);
    Activate(false);
    cache.EnsureTimer();
    Timer* timer = cache.TickTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval(), 3000);
    EXPECT_TRUE(timer->Enabled());
    cache.EnsureTimer();
    EXPECT_EQ(cache.TickTimer(), timer) << "a second call keeps the timer";
}

// Three frames are refused while the time-out is 0. Giving a usable one is enough to make the same
// cache store and tick again, without another activation.
TEST_F(CacheTest, WithoutATickNothingIsStoredUntilATimeOutIsGiven)
{
    // A time-out of 0 gives a timer that never fires: stored entries could never leave.
    cache.SetTimeOut(0);
    cache.SetKeepCount(1);
    Activate(true);
    for (int i = 0; i < 3; ++i)
        Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
    EXPECT_TRUE(cache.Entries().empty());
    cache.SetTimeOut(4000);  // console T 4000
    Cache(1, 2, "N0CALL>APRS,RELAY*:hi");
    EXPECT_EQ(cache.Entries().size(), 1u);
    EXPECT_THAT(Ticks(2, 4000), ElementsAre(::testing::SizeIs(1), IsEmpty()));
}

// The whole log is compared here, so any further line from an idle tick would fail the test. The
// timer must be enabled again afterwards, or entries stored later would wait for ever.
TEST_F(CacheTest, ATickWithoutEntriesOnlyRestartsTheTimer)
{
    Activate(true);
    ClearLog();
    loop.AdvanceMs(20000);
    EXPECT_THAT(Logged(), ElementsAre("{SMART} Timer Kick Caching Start"));
    EXPECT_TRUE(cache.TickTimer()->Enabled());
}

TEST_F(CacheTest, TheOldestEntriesLeaveForNewOnesWithOneCountedLineASecond)
{
    cache.SetKeepCount(1);
    cache.SetLimit(3);
    Activate(true);
    // Every frame has another source call, so none ends an older one and entries leave only for
    // want of room.
    const auto store = [this](const char* from) { Cache(1, 2, std::string(from) + ">APRS,RELAY*:x"); };
    for (const char* from : {"A", "B", "C", "D", "E"})  // D drops A, E drops B
        store(from);
    loop.AdvanceMs(999);
    store("F");  // drops C
    loop.AdvanceMs(1);
    store("G");  // drops D, a second after the first line
    store("H");  // drops E, told at the next tick
    EXPECT_EQ(cache.Entries().size(), 3u);
    // The first drop, A, is told at once. B and C fall within the same second and are only
    // counted, so the line at 1000 ms covers B, C and D with Count(3). The drop of E is held back
    // until the tick.
    EXPECT_THAT(LoggedStarting("{SMART} Cache full"),
                ElementsAre("{SMART} Cache full Limit(3) oldest entries dropped Count(1)",
                            "{SMART} Cache full Limit(3) oldest entries dropped Count(3)"));
    ClearLog();
    EXPECT_THAT(Ticks(1, 20000)[0], ElementsAre(SentFrame{2, "F>APRS,RELAY*:x"}, SentFrame{2, "G>APRS,RELAY*:x"},
                                                SentFrame{2, "H>APRS,RELAY*:x"}));
    EXPECT_THAT(LoggedStarting("{SMART} Cache full"),
                ElementsAre("{SMART} Cache full Limit(3) oldest entries dropped Count(1)"));
}

// The reply must find the ping's entry with 5000 others stored in between, and must end that one
// alone.
TEST_F(CacheTest, ANewerFrameEndsItsPairsEntryAmongTenThousandOthers)
{
    // Lines per frame, and at level 5 per entry looked at, would make this a test of the log file.
    cache.Log().Trace = 1;
    link->Log().Trace = 1;
    cache.SetKeepCount(1);
    // Well above the 10002 frames stored, so no entry is dropped for room.
    cache.SetLimit(20000);
    Activate(true);
    const auto other = [](int i) { return "S" + std::to_string(i) + ">APRS,RELAY*:x"; };
    Cache(1, 2, "N0CALL>N0CALL-9,RELAY*:ping");
    for (int i = 0; i < 5000; ++i)
        Cache(1, 2, other(i));
    Cache(2, 1, "N0CALL-9>N0CALL,RELAY*:pong");
    for (int i = 5000; i < 10000; ++i)
        Cache(1, 2, other(i));
    std::vector<SentFrame> expected;
    // The storing order without the ping: 5000 others, the pong at index 5000, then the remaining
    // 5000.
    for (int i = 0; i < 10000; ++i) {
        if (i == 5000)
            expected.push_back({1, "N0CALL-9>N0CALL,RELAY*:pong"});
        expected.push_back({2, other(i)});
    }
    EXPECT_THAT(Ticks(2, 20000), ElementsAre(::testing::ElementsAreArray(expected), IsEmpty()));
    EXPECT_TRUE(cache.Entries().empty());
}

// How the entry of N0CALL>APRS leaves the cache before the pair sends again.
enum class Leaving { DroppedForRoom, SentForTheLastTime };

// Only the parameter interface is added, since CacheTest already brings the test base class and a
// second one would clash with it.
class PairStoredAfresh : public CacheTest, public ::testing::WithParamInterface<Leaving> {};

// However its earlier entry left, the pair must be stored as if new: a leftover reference to the
// removed entry would make the cache end something that is no longer there.
TEST_P(PairStoredAfresh, AfterItsEntryLeft)
{
    cache.SetKeepCount(1);
    // Room for one entry only, so storing the frame from OTHER pushes the old one out. The new
    // frame later pushes OTHER out in the same way, which is why only "new" is sent at the end.
    cache.SetLimit(1);
    Activate(true);
    Cache(1, 2, "N0CALL>APRS,RELAY*:old");
    if (GetParam() == Leaving::DroppedForRoom)
        Cache(1, 2, "OTHER>APRS,RELAY*:x");
    else
        Ticks(1, 20000);
    SentFrames();
    Cache(1, 2, "N0CALL>APRS,RELAY*:new");
    EXPECT_THAT(Ticks(2, 20000), ElementsAre(ElementsAre(SentFrame{2, "N0CALL>APRS,RELAY*:new"}), IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(Cache, PairStoredAfresh,
                         ::testing::Values(Leaving::DroppedForRoom, Leaving::SentForTheLastTime), [](const auto& info) {
                             // The names become part of the test names, which may hold only
                             // letters, digits and underscores.
                             return info.param == Leaving::DroppedForRoom ? "DroppedForRoom" : "SentForTheLastTime";
                         });

}  // namespace
}  // namespace kestrel::test
