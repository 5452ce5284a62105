// Stations on the console: the welcome, replies, the user table's bound, the time-out and BYE.
#include <functional>

#include "console/ConsoleFixture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;

class ConsoleSessionsTest : public ConsoleFixture {};

TEST_F(ConsoleSessionsTest, ConnectionGetsTheWelcomeAndOneMoreLineEnd)
{
    Connects("STAT-1");
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "D");
    EXPECT_EQ(sent[0].data, "** WELCOME\r\r");
    EXPECT_EQ(sent[0].pid, 0xF0);
    EXPECT_EQ(sent[0].portByte, 0);
    EXPECT_EQ(sent[0].to, "STAT-1");
    EXPECT_EQ(sent[0].from, NodeCall);
    EXPECT_EQ(UsersConnected(), 1);
}

TEST_F(ConsoleSessionsTest, CommandSplitOverTwoMessagesIsAnsweredWhenTheLineEnds)
{
    Connects("STAT-1");
    Sent();
    EXPECT_EQ(Reply("STAT-1", "P"), "");  // a data message without data
    EXPECT_EQ(Reply("STAT-1", "\r"), "P(001) Port1 left\rP(002) Port2 right\r");
}

TEST_F(ConsoleSessionsTest, TwoLinesInOneMessageAreAnsweredInOneReply)
{
    Connects("STAT-1");
    Sent();
    EXPECT_EQ(Reply("STAT-1", "MODE\r\nP\r\n"), "MODE is NORMAL\rP(001) Port1 left\rP(002) Port2 right\r");
}

TEST_F(ConsoleSessionsTest, SixthUserIsRefusedWithoutAWord)
{
    for (int user = 1; user <= MaxUsers; ++user)
        Connects("STAT-" + std::to_string(user));
    Sent();
    Connects("LATE-1");
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "d");
    EXPECT_EQ(sent[0].to, "LATE-1");
    EXPECT_TRUE(WasLogged("{KESTREL} Maximum Users Reached"));
    EXPECT_EQ(UsersConnected(), MaxUsers);
    // What the refused station sends is not taken.
    Sends("LATE-1", "P\r");
    EXPECT_EQ(AgwKinds(Sent()), "");
    EXPECT_TRUE(WasLogged("{KESTREL} <OnData> Connection NOT FOUND"));
}

TEST_F(ConsoleSessionsTest, UsersAreFoundByPortAndCallTogether)
{
    Connects("STAT-1", 1);
    Connects("STAT-1", 2);
    Sent();
    Leaves("STAT-1", 1);
    EXPECT_EQ(UsersConnected(), 1);
    EXPECT_EQ(users[1].port, 2);
    EXPECT_EQ(Reply("STAT-1", "MODE\r", 2), "MODE is NORMAL\r");
}

// The goodbye leaves first, and the disconnect request only once the engine holds nothing more for
// the station: an engine drops what it still holds for a link it is asked to end.
TEST_F(ConsoleSessionsTest, ByeSendsTheGoodbyeAndEndsTheLinkOnceTheEngineHoldsNothing)
{
    const struct {
        const char* typed;
        const char* reply;
    } cases[] = {
        {"BYE\r", "\r** GOODBYE!\r"},
        {"MODE\r\nBYE\r\n", "MODE is NORMAL\r\r** GOODBYE!\r"},
        {"BYE\r\nBYE\r\n", "\r** GOODBYE!\r\r** GOODBYE!\r"},  // one question, one disconnect all the same
    };
    for (const auto& row : cases) {
        Connects("STAT-1");
        Sent();
        Sends("STAT-1", row.typed);
        auto sent = Sent();
        ASSERT_EQ(AgwKinds(sent), "DY") << row.typed;
        EXPECT_EQ(sent[0].data, row.reply) << row.typed;
        // The question names the node's call first, the order every engine finds the link by.
        EXPECT_EQ(sent[1].from, NodeCall);
        EXPECT_EQ(sent[1].to, "STAT-1");
        EXPECT_EQ(sent[1].portByte, 0);
        Holds("STAT-1", 0);
        sent = Sent();
        ASSERT_EQ(AgwKinds(sent), "d") << row.typed;
        EXPECT_EQ(sent[0].to, "STAT-1");
        // The entry stays until the engine reports the end.
        EXPECT_EQ(UsersConnected(), 1);
        Leaves("STAT-1");
        EXPECT_EQ(UsersConnected(), 0);
        EXPECT_TRUE(WasLogged("{KESTREL} Link terminated"));
    }
}

// How the engine answers after a bye, step by step: the messages the node writes after each step.
TEST_F(ConsoleSessionsTest, AfterAByeTheEngineIsAskedUntilItHoldsNothing)
{
    struct Step {
        int advanceMs;  // the clock moves on first
        int holds;      // then the engine answers so many frames outstanding; -1: no answer
        const char* written;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"GoodbyeAcknowledgedLater",
         {{0, 2, ""}, {999, -1, ""}, {1, -1, "Y"}, {0, 1, ""}, {1000, 0, "Yd"}, {0, 0, ""}}},
        // Y is not every engine's: the link is ended a question later. Should the engine never
        // report the end, the time-out frees the entry then, and STAT-2's too.
        {"EngineThatNeverAnswers", {{999, -1, ""}, {1, -1, "d"}, {60000, -1, "dd"}}},
        {"AnswerOfAnotherStationIsNotTaken", {{0, -2, ""}, {1000, -1, "d"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Connects("STAT-1");
        Connects("STAT-2");
        Sent();
        Sends("STAT-1", "BYE\r");
        ASSERT_EQ(AgwKinds(Sent()), "DY");
        for (const Step& step : row.steps) {
            loop.AdvanceMs(step.advanceMs);
            if (step.holds >= 0)
                Holds("STAT-1", static_cast<std::uint32_t>(step.holds));
            if (step.holds == -2)
                Holds("STAT-2", 0);
            EXPECT_EQ(AgwKinds(Sent()), step.written) << "after " << step.advanceMs << " ms, " << step.holds;
        }
        Leaves("STAT-1");
        Leaves("STAT-2");
        Sent();
    }
}

TEST_F(ConsoleSessionsTest, AfterAByeTheEngineIsAskedThirtyTimesAtMost)
{
    Connects("STAT-1");
    Sent();
    Sends("STAT-1", "BYE\r");
    ASSERT_EQ(AgwKinds(Sent()), "DY");
    std::string written;
    for (int second = 1; second <= ConsoleSessions::GoodbyePolls; ++second) {
        Holds("STAT-1", 1);
        loop.AdvanceMs(ConsoleSessions::GoodbyePollMs);
        written += AgwKinds(Sent());
    }
    EXPECT_EQ(written, std::string(ConsoleSessions::GoodbyePolls - 1, 'Y') + "d");
}

// A station that goes on typing after its bye is answered, and still let go.
TEST_F(ConsoleSessionsTest, WhatAStationSendsAfterItsByeIsAnsweredAndTheLinkStillEnds)
{
    Connects("STAT-1");
    Sent();
    Sends("STAT-1", "BYE\r");
    ASSERT_EQ(AgwKinds(Sent()), "DY");
    loop.AdvanceMs(500);
    EXPECT_EQ(Reply("STAT-1", "MODE\r"), "MODE is NORMAL\r");
    Sends("STAT-1", "BYE\r");
    EXPECT_EQ(AgwKinds(Sent()), "D");  // no second question while the first waits
    loop.AdvanceMs(500);
    EXPECT_EQ(AgwKinds(Sent()), "d");
}

TEST_F(ConsoleSessionsTest, SilentUserIsDisconnectedAfterTheTimeOutWithoutAGoodbye)
{
    Connects("STAT-1");
    Sent();
    loop.AdvanceMs(59999);
    EXPECT_EQ(AgwKinds(Sent()), "");
    loop.AdvanceMs(1);
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "d");
    EXPECT_EQ(sent[0].to, "STAT-1");
    EXPECT_EQ(UsersConnected(), 0);
    EXPECT_EQ(users[0].timer, nullptr);
    // The engine's later report finds no user.
    Leaves("STAT-1");
    EXPECT_EQ(AgwKinds(Sent()), "");
}

TEST_F(ConsoleSessionsTest, EveryDataMessageStartsTheSilenceAgain)
{
    Connects("STAT-1");
    Sent();
    loop.AdvanceMs(50000);
    Reply("STAT-1", "MODE\r");
    loop.AdvanceMs(59999);
    EXPECT_EQ(AgwKinds(Sent()), "");
    loop.AdvanceMs(1);
    EXPECT_EQ(AgwKinds(Sent()), "d");
}

// A session's timer is made once, when the station connects: every event that times the station
// again restarts that one timer, until the link ends.
TEST_F(ConsoleSessionsTest, ASessionKeepsItsOneTimerUntilTheLinkEnds)
{
    Connects("STAT-1");
    const Timer* timer = users[0].timer.get();
    ASSERT_NE(timer, nullptr);
    const struct {
        const char* event;
        std::function<void()> happens;
    } events[] = {
        {"data", [&] { Reply("STAT-1", "MODE\r"); }},
        {"link reported again", [&] { Connects("STAT-1"); }},
        {"bye", [&] { Sends("STAT-1", "BYE\r"); }},
        {"the engine still holds the goodbye", [&] { Holds("STAT-1", 1); }},
        {"the next question", [&] { loop.AdvanceMs(ConsoleSessions::GoodbyePollMs); }},
        {"the engine holds nothing", [&] { Holds("STAT-1", 0); }},
    };
    for (const auto& row : events) {
        row.happens();
        EXPECT_EQ(users[0].timer.get(), timer) << row.event;
        EXPECT_TRUE(timer->Enabled()) << row.event;
    }
    Leaves("STAT-1");
    EXPECT_EQ(users[0].timer, nullptr);
}

TEST_F(ConsoleSessionsTest, InputWithoutALineEndIsBounded)
{
    Connects("STAT-1");
    Sent();
    const std::string chunk(1000, 'x');
    for (int piece = 0; piece < 4; ++piece)
        EXPECT_EQ(Reply("STAT-1", chunk), "");
    EXPECT_EQ(Reply("STAT-1", chunk), "*** ERROR, line too long\r");
    EXPECT_EQ(users[0].input, "");
    // The station can go on.
    EXPECT_EQ(Reply("STAT-1", "MODE\r"), "MODE is NORMAL\r");
}

TEST_F(ConsoleSessionsTest, WhatAStationTypesReachesTheLogEscaped)
{
    link->Log().Trace = 4;
    Connects("STAT-1");
    Sent();
    Sends("STAT-1", "P\r\x1b[2J");
    EXPECT_TRUE(WasLogged("{KESTREL} Port(1) <STAT-1> Message(P<0x0d><0x1b>[2J)"));
}

// A second report of a standing link (the station set it up anew) starts its session over in its
// own entry: the welcome again, what it had half typed gone.
TEST_F(ConsoleSessionsTest, LinkReportedAgainKeepsItsEntryAndGetsTheWelcomeAgain)
{
    Connects("STAT-1");
    Sent();
    EXPECT_EQ(Reply("STAT-1", "MO"), "");
    Connects("STAT-1");
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "D");
    EXPECT_EQ(sent[0].data, "** WELCOME\r\r");
    EXPECT_EQ(UsersConnected(), 1);
    EXPECT_TRUE(WasLogged("{KESTREL} <OnConnect> Connection already known, entry reused"));
    EXPECT_EQ(Reply("STAT-1", "DE\r"), "*** Error, command DE not valid, type ? for help\r");
}

TEST_F(ConsoleSessionsTest, LinkReportedAgainOnAFullConsoleIsNotRefused)
{
    for (int user = 1; user <= MaxUsers; ++user)
        Connects("STAT-" + std::to_string(user));
    Sent();
    Connects("STAT-3");
    EXPECT_EQ(AgwKinds(Sent()), "D");
    EXPECT_FALSE(WasLogged("{KESTREL} Maximum Users Reached"));
    EXPECT_EQ(Reply("STAT-3", "MODE\r"), "MODE is NORMAL\r");
}

class ShortTimeOutConsole : public ConsoleFixture {
public:
    ShortTimeOutConsole() : ConsoleFixture({.active = true, .timeoutMs = 3000}) {}
};

// One entry means one timer: a link reported twice is not ended by a timer left from the first
// report while the station types, and is ended once when it falls silent.
TEST_F(ShortTimeOutConsole, LinkReportedTwiceIsNotEndedWhileTheStationTypes)
{
    Connects("STAT-1");
    loop.AdvanceMs(500);
    Connects("STAT-1");
    Sent();
    int nowMs = 500;
    for (const int atMs : {2000, 2500, 3500, 4500, 5500, 6500, 7500}) {
        loop.AdvanceMs(atMs - nowMs);
        nowMs = atMs;
        EXPECT_EQ(Reply("STAT-1", "MODE\r"), "MODE is NORMAL\r") << "at " << atMs << " ms";
    }
    loop.AdvanceMs(2999);
    EXPECT_EQ(AgwKinds(Sent()), "");
    loop.AdvanceMs(1);
    EXPECT_EQ(AgwKinds(Sent()), "d");
    EXPECT_EQ(UsersConnected(), 0);
    loop.AdvanceMs(60000);
    EXPECT_EQ(AgwKinds(Sent()), "");
}

class InactiveConsole : public ConsoleFixture {
public:
    InactiveConsole() : ConsoleFixture({.active = false, .timeoutMs = 60000}) {}
};

TEST_F(InactiveConsole, EveryConnectionIsRefused)
{
    Connects("STAT-1");
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "d");
    EXPECT_EQ(sent[0].to, "STAT-1");
    EXPECT_TRUE(WasLogged("{KESTREL} Connects not Allowed at this time"));
    EXPECT_EQ(UsersConnected(), 0);
}

class NoTimeOutConsole : public ConsoleFixture {
public:
    NoTimeOutConsole() : ConsoleFixture({.active = true, .timeoutMs = 0}) {}
};

TEST_F(NoTimeOutConsole, UserTimeOutZeroNeverEndsAUser)
{
    Connects("STAT-1");
    Sent();
    loop.AdvanceMs(24 * 3600 * 1000);
    EXPECT_EQ(AgwKinds(Sent()), "");
    EXPECT_EQ(UsersConnected(), 1);
}

// Without a time-out nothing frees an entry but the engine's report of the end: links reported
// again must not leave entries behind that lock the console and haunt the user list.
TEST_F(NoTimeOutConsole, ReconnectsAndOneDisconnectLeaveEverySlotFree)
{
    for (int report = 0; report < 5; ++report)
        Connects("STAT-1");
    Leaves("STAT-1");
    EXPECT_EQ(UsersConnected(), 0);
    for (int user = 1; user <= MaxUsers; ++user)
        Connects("NEW-" + std::to_string(user));
    EXPECT_FALSE(WasLogged("{KESTREL} Maximum Users Reached"));
    EXPECT_EQ(UsersConnected(), MaxUsers);
    EXPECT_EQ(AgwKinds(Sent()), "DDDDDDDDDD");  // five welcomes to the one, one to each new station
    const std::string info = Reply("NEW-1", "I\r");
    EXPECT_EQ(info.find("Call(STAT-1)"), std::string::npos) << info;
    for (int user = 1; user <= MaxUsers; ++user) {
        const std::string listed = "Port(1) Call(NEW-" + std::to_string(user) + ")\r";
        const auto first = info.find(listed);
        ASSERT_NE(first, std::string::npos) << info;
        EXPECT_EQ(info.find(listed, first + 1), std::string::npos) << info;
    }
}

}  // namespace
}  // namespace kestrel::test
