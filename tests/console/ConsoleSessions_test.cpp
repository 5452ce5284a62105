// Stations on the console: the welcome, replies, the user table's bound, the time-out and BYE.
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

TEST_F(ConsoleSessionsTest, ByeAsksForTheDisconnectThenSendsTheGoodbye)
{
    Connects("STAT-1");
    Sent();
    Sends("STAT-1", "BYE\r");
    const auto sent = Sent();
    ASSERT_EQ(AgwKinds(sent), "dD");
    EXPECT_EQ(sent[0].to, "STAT-1");
    EXPECT_EQ(sent[1].data, "\r** GOODBYE!\r");
    // The entry stays until the engine reports the end.
    EXPECT_EQ(UsersConnected(), 1);
    Leaves("STAT-1");
    EXPECT_EQ(UsersConnected(), 0);
    EXPECT_TRUE(WasLogged("{KESTREL} Link terminated"));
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

}  // namespace
}  // namespace kestrel::test
