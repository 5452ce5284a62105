#include "agw/EngineLink.h"

#include <stdexcept>

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::AgwMessage;
using test::LinkFixture;

class TL2Decode : public LinkFixture {
protected:
    // Records every line event as "name port call |line|".
    void RecordLineEvents()
    {
        auto record = [this](const char* name) {
            return [this, name](EngineLink&, int port, const std::string& call, const std::string& line) {
                events.push_back(std::string(name) + " " + std::to_string(port) + " " + call + " |" + line + "|");
            };
        };
        link->FOnMyConnect = record("MyConnect");
        link->FOnHisConnect = record("HisConnect");
        link->FOnConnect = record("Connect");
        link->FOnRetryOut = record("RetryOut");
        link->FOnMyDisconnect = record("MyDisconnect");
        link->FOnHisDisconnect = record("HisDisconnect");
        link->FOnDisconnect = record("Disconnect");
    }

    std::vector<std::string> events;
};

struct LogLevelCase {
    char kind;
    int level;
    const char* line;
};

class TL2DecodeLogLevel : public LinkFixture, public ::testing::WithParamInterface<LogLevelCase> {};

TEST_P(TL2DecodeLogLevel, LogsEachMessageAtTheLevelOfItsKind)
{
    const LogLevelCase& c = GetParam();
    const std::string message = AgwMessage(c.kind, 1, "ab", "fm", "to", 0x3C);
    link->Log().Trace = c.level - 1;
    Engine(message);
    EXPECT_FALSE(WasLogged(c.line));
    link->Log().Trace = c.level;
    Engine(message);
    EXPECT_TRUE(WasLogged(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TL2DecodeLogLevel,
    ::testing::Values(LogLevelCase{'H', 5, "{L2} Decode Args Port(2) Kind[H] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'G', 5, "{L2} Decode Args Port(2) Kind[G] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'g', 5, "{L2} Decode Args Port(2) Kind[g] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'I', 4, "{L2} Decode Args Port(2) Kind[I] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'U', 4, "{L2} Decode Args Port(2) Kind[U] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'S', 4, "{L2} Decode Args Port(2) Kind[S] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'T', 4, "{L2} Decode Args Port(2) Kind[T] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'S', 3, "AGWMessage <S>"},
                      LogLevelCase{'D', 3, "{L2} Decode Args Port(2) Kind[D] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'C', 3, "{L2} Decode Args Port(2) Kind[C] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'y', 3, "{L2} Decode Args Port(2) Kind[y] {3C} <fm> <to> Len(2) + DATA"},
                      LogLevelCase{'K', 3, "{L2} Decode KISS Port(2) Kind[K] Len(2) + RAW AX.25 Frame"},
                      LogLevelCase{'K', 5, "AGW Message <K>"}),
    [](const auto& info) {
        return std::string(1, info.param.kind) + (std::islower(info.param.kind) ? "lower" : "") + "Level" +
               std::to_string(info.param.level);
    });

TEST_F(TL2Decode, RawFrameIsHandedOnWithTheNodesPortNumber)
{
    std::vector<std::string> frames;
    link->FOnRawFrame = [&](EngineLink&, int port, std::string_view frame) {
        frames.push_back(std::to_string(port) + ":" + std::string(frame));
    };
    Engine(AgwMessage('K', 2, std::string("\0abc", 4)));
    Engine(AgwMessage('K', 0, ""));
    EXPECT_THAT(frames, ElementsAre(std::string("3:\0abc", 6), "1:"));
}

TEST_F(TL2Decode, VersionNeedsEightBytes)
{
    std::vector<std::string> versions;
    link->FOnVersion = [&](EngineLink&, int major, int minor) {
        versions.push_back(std::to_string(major) + "." + std::to_string(minor));
    };
    Engine(AgwMessage('R', 0, std::string("\xd5\x07\0\0\x7f\0\0", 7)));
    EXPECT_THAT(versions, IsEmpty());
    EXPECT_EQ(link->VersionMajor, 0);
    Engine(AgwMessage('R', 0, std::string("\xd5\x07\0\0\x7f\0\0\0", 8)));
    EXPECT_THAT(versions, ElementsAre("2005.127"));
    EXPECT_EQ(link->VersionMajor, 2005);
    EXPECT_EQ(link->VersionMinor, 127);
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnVersion>"));
}

TEST_F(TL2Decode, UnregisterAnswerIsPassedOn)
{
    std::string seen;
    link->FOnUnRegister = [&](EngineLink&, const std::string& call, const std::string& data) { seen = call + data; };
    Engine(AgwMessage('x', 0, "\x01", "n0call"));
    EXPECT_EQ(seen, "N0CALL\x01");
    EXPECT_FALSE(WasLogged("{L2} Fired Event <FOnUnRegister>"));
}

TEST_F(TL2Decode, DataEventGetsUpperCasedCallsPidAndData)
{
    std::vector<std::string> seen;
    link->FOnData = [&](EngineLink&, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                        const std::string& data) {
        seen.push_back(std::to_string(port) + " " + from + ">" + to + " " + std::to_string(pid) + " " + data);
    };
    Engine(AgwMessage('D', 0, "bye\r", "user-1", "n0call", 0xF0));
    EXPECT_THAT(seen, ElementsAre("1 USER-1>N0CALL 240 bye\r"));
    EXPECT_TRUE(WasLogged("{L2} About to convert cPid <FOnData>"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnData>"));
    // The header line shows the calls as received.
    EXPECT_TRUE(WasLogged("{L2} Decode Args Port(1) Kind[D] {F0} <user-1> <n0call> Len(4) + DATA"));
}

TEST_F(TL2Decode, DataWithoutHandlerLogsOnlyTheMessage)
{
    Engine(AgwMessage('D', 0, "x", "A", "B", 0xF0));
    EXPECT_FALSE(WasLogged("{L2} About to convert cPid <FOnData>"));
}

TEST_F(TL2Decode, StationConnectingGivesHisConnectThenConnectWithTheNextLine)
{
    RecordLineEvents();
    Engine(AgwMessage('C', 1, std::string("*** CONNECTED To Station USER-1\r\0", 33), "USER-1", "N0CALL"));
    EXPECT_THAT(events, ElementsAre("HisConnect 2 USER-1 |*** CONNECTED To Station USER-1|",
                                    std::string("Connect 2 USER-1 |\0|", 20)));
    EXPECT_TRUE(WasLogged("{L2} Connect (his) String->*** CONNECTED To Station USER-1<0x0d><0x00>"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnHisConnect>"));
    EXPECT_FALSE(WasLogged("{L2} Fired Event <FOnConnect>"));
}

TEST_F(TL2Decode, ConnectAloneGetsTheFirstLine)
{
    link->FOnConnect = [&](EngineLink&, int port, const std::string& call, const std::string& line) {
        events.push_back(std::to_string(port) + " " + call + " |" + line + "|");
    };
    Engine(AgwMessage('C', 0, "*** CONNECTED To Station USER-1\r", "USER-1", "N0CALL"));
    EXPECT_THAT(events, ElementsAre("1 USER-1 |*** CONNECTED To Station USER-1|"));
}

TEST_F(TL2Decode, OwnConnectionGivesMyConnect)
{
    RecordLineEvents();
    Engine(AgwMessage('C', 0, "*** CONNECTED With Station USER-2\rnext\r", "N0CALL", "USER-2"));
    EXPECT_THAT(events, ElementsAre("MyConnect 1 USER-2 |*** CONNECTED With Station USER-2|", "Connect 1 USER-2 |next|"));
    EXPECT_TRUE(WasLogged("{L2} Connect (my) String->*** CONNECTED With Station USER-2<0x0d>next<0x0d>"));
}

TEST_F(TL2Decode, ConnectionTextWithoutEitherPhraseFiresNothing)
{
    RecordLineEvents();
    Engine(AgwMessage('C', 0, "*** connected to Station USER-1\r", "USER-1", "N0CALL"));
    EXPECT_THAT(events, IsEmpty());
}

struct DisconnectCase {
    const char* name;
    const char* text;
    const char* logged;
    std::vector<std::string> events;
};

class TL2Disconnects : public TL2Decode, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(TL2Disconnects, FirstMatchingRuleFires)
{
    RecordLineEvents();
    const std::string text = GetParam().text;
    Engine(AgwMessage('d', 0, text + "\rsecond\r", "HDRFROM", "hdrto"));
    EXPECT_EQ(events, GetParam().events);
    if (*GetParam().logged) {
        EXPECT_TRUE(WasLogged(std::string(GetParam().logged) + text + "<0x0d>second<0x0d>"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TL2Disconnects,
    ::testing::Values(
        DisconnectCase{"His", "*** DISCONNECTED From Station USER-1", "{L2} Disconnect (his) String->",
                       {"HisDisconnect 1 USER-1 |*** DISCONNECTED From Station USER-1|",
                        "Disconnect 1 USER-1 |second|"}},
        DisconnectCase{"RetryOutWinsOverWith", "*** DISCONNECTED RETRYOUT With USER-1",
                       "{L2} Disconnect (retryout) String->",
                       {"RetryOut 1 USER-1 |*** DISCONNECTED RETRYOUT With USER-1|", "Disconnect 1 USER-1 |second|"}},
        DisconnectCase{"MyTakesTheHeaderToCall", "*** DISCONNECTED With Station USER-1",
                       "{L2} Disconnect (my) String->",
                       {"MyDisconnect 1 HDRTO |*** DISCONNECTED With Station USER-1|", "Disconnect 1 HDRTO |second|"}},
        DisconnectCase{"NoDisconnectedWord", "*** RETRYOUT From Station USER-1", "", {}},
        DisconnectCase{"DisconnectedAlone", "*** DISCONNECTED Station USER-1", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TL2Decode, RetryOutFiresItsEventWithItsLogLine)
{
    RecordLineEvents();
    Engine(AgwMessage('d', 0, "*** DISCONNECTED RETRYOUT With USER-1\r", "N0CALL", "USER-1"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnRetryOut>"));
    EXPECT_FALSE(WasLogged("{L2} Fired Event <FOnMyDisconnect>"));
}

TEST_F(TL2Decode, HeardEntryNeedsAFromCall)
{
    Engine(AgwMessage('H', 0, std::string("N1CALL 12:00\0", 13), "N1CALL"));
    Engine(AgwMessage('H', 0, "empty from", "   "));
    Engine(AgwMessage('H', 0, "no from"));
    EXPECT_EQ(link->Ports[0].heard[0], "N1CALL 12:00");
    EXPECT_EQ(link->Ports[0].heard[1], "");
}

TEST_F(TL2Decode, ParametersAreStoredThenReported)
{
    int reports = 0;
    link->FOnParameter = [&](EngineLink& l) {
        ++reports;
        EXPECT_EQ(l.Ports[1].parameters[2], 0x19);
    };
    Engine(AgwMessage('g', 1, std::string("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12)));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnParameter>"));
}

TEST_F(TL2Decode, PortListIsStoredThenReported)
{
    int reports = 0;
    link->FOnPort = [&](EngineLink& l) {
        ++reports;
        EXPECT_EQ(l.PortCount, 1);
    };
    Engine(AgwMessage('G', 0, std::string("1;Port1 first soundcard mono;Port2 INVALID CHANNEL;\0", 52)));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(link->GetPort(1), "Port1 first soundcard mono");
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnPort>"));
}

TEST_F(TL2Decode, UnknownKindOnlyLogs)
{
    Engine(AgwMessage('Q', 0, "x"));
    EXPECT_THAT(Logged(), Contains("{L2} Decode Args Port(1) Kind[Q] {00} <> <> Len(1) + DATA"));
}

// Each stage has its own failure line, and a failing handler never stops the next message.
struct StageFailure {
    const char* name;
    std::function<void(EngineLink&)> throwIn;
    std::string message;
    std::vector<std::string> lines;
};

class TL2DecodeFailures : public LinkFixture, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(TL2DecodeFailures, AreCaughtWithTheLineOfTheirStage)
{
    link->Log().Trace = 1;
    GetParam().throwIn(*link);
    int versions = 0;
    link->FOnVersion = [&](EngineLink&, int, int) { ++versions; };
    EXPECT_NO_THROW(Engine(GetParam().message + AgwMessage('R', 0, std::string(8, '\0'))));
    EXPECT_EQ(Logged(), GetParam().lines);
    EXPECT_EQ(versions, 1);
}

auto fail = [](auto&&...) { throw std::runtime_error("handler"); };

INSTANTIATE_TEST_SUITE_P(
    Stages, TL2DecodeFailures,
    ::testing::Values(
        StageFailure{"K", [](EngineLink& l) { l.FOnRawFrame = fail; }, AgwMessage('K', 0, "k"),
                     {"{L2} Exception on Module TL2.Decode (FrameK)"}},
        StageFailure{"g", [](EngineLink& l) { l.FOnParameter = fail; }, AgwMessage('g', 0, "p"),
                     {"{L2} Exception on Module TL2.Decode (Frameg)"}},
        StageFailure{"G", [](EngineLink& l) { l.FOnPort = fail; }, AgwMessage('G', 0, "0;"),
                     {"{L2} Exception on Module TL2.Decode (FrameG)"}},
        StageFailure{"X", [](EngineLink& l) { l.FOnRegister = fail; }, AgwMessage('X', 0, "\x01"),
                     {"{L2} Exception on Module TL2.Decode (FrameX)"}},
        StageFailure{"x", [](EngineLink& l) { l.FOnUnRegister = fail; }, AgwMessage('x', 0),
                     {"{L2} Exception on Module TL2.Decode (Framex)"}},
        StageFailure{"C", [](EngineLink& l) { l.FOnConnect = fail; }, AgwMessage('C', 0, "*** CONNECTED To Station A\r"),
                     {"{L2} Exception on Module TL2.Decode (FrameC)"}},
        StageFailure{"d", [](EngineLink& l) { l.FOnDisconnect = fail; },
                     AgwMessage('d', 0, "*** DISCONNECTED From Station A\r"),
                     {"{L2} Exception on Module TL2.Decode (Framed)"}},
        StageFailure{"D", [](EngineLink& l) { l.FOnData = fail; }, AgwMessage('D', 0, "hi", "user", "node"),
                     {"{L2} Exception on Module TL2.Decode (FrameD)", "{L2} szFrom=USER szTo=NODE Data=hi"}}),
    [](const auto& info) { return std::string(info.param.name) + (std::islower(info.param.name[0]) ? "lower" : ""); });

TEST_F(TL2Decode, FailingVersionHandlerIsCaught)
{
    link->Log().Trace = 1;
    link->FOnVersion = fail;
    Engine(AgwMessage('R', 0, std::string(8, '\0')));
    EXPECT_THAT(Logged(), ElementsAre("{L2} Exception on Module TL2.Decode (FrameR)"));
}

}  // namespace
}  // namespace kestrel
