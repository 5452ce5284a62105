/*
 * Feeds messages to the link as if the engine had sent them and checks what comes out: the hooks
 * called with their arguments, the port data stored, and the lines logged. The tests set the hooks
 * they need, pass bytes through Engine() and then compare. The port byte in a message counts from
 * 0, while hooks, log and port table count from 1, so the expected port is one higher than the
 * byte. Table tests cover log levels, connect and disconnect texts, and handlers that throw.
 */
#include "agw/EngineLink.h"

#include <stdexcept>

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using test::AgwMessage;
using test::LinkFixture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Base for the decoding tests; the connect and disconnect suites derive from it to share the
// recorder and its list.
class EngineLinkDecode : public LinkFixture {
protected:
    // Records every station connecting and leaving as "name port call |line|".
    void RecordLineEvents()
    {
        // Builds a handler that carries its own event name, so connects and disconnects land in
        // one list in the order they happened. The bars around the line make a stray carriage
        // return or blank at its end visible in a comparison.
        auto record = [this](const char* name) {
            return [this, name](int port, const std::string& call, const std::string& line) {
                events.push_back(std::string(name) + " " + std::to_string(port) + " " + call + " |" + line + "|");
            };
        };
        hooks.connect = record("Connect");
        hooks.disconnect = record("Disconnect");
    }

    std::vector<std::string> events;
};

struct LogLevelCase {
    char kind;
    // The lowest trace level at which the line appears; one level below it must be missing.
    int level;
    const char* line;
};

class EngineLinkDecodeLogLevel : public LinkFixture, public ::testing::WithParamInterface<LogLevelCase> {};

// The lower level has to be tried first: the log is not cleared between the two rounds, so a line
// written at the higher level would spoil the check for its absence.
TEST_P(EngineLinkDecodeLogLevel, LogsEachMessageAtTheLevelOfItsKind)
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

// Port byte 1 shows as Port(2) and the pid 0x3C as {3C}. A raw frame has a header line of a
// different form, without pid and calls. S and K stand here twice because they log a second line
// at another level than their header line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineLinkDecodeLogLevel,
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
        // S and K occur at two levels, so the level has to be part of the name to keep it unique.
        // The word lower sets g apart from G by more than its case: glowerLevel5 and GLevel5.
        return std::string(1, info.param.kind) + (std::islower(info.param.kind) ? "lower" : "") + "Level" +
               std::to_string(info.param.level);
    });

// The frame must arrive byte for byte, its leading zero included, and an empty frame is handed on
// too. Port bytes 2 and 0 become ports 3 and 1.
TEST_F(EngineLinkDecode, RawFrameIsHandedOnWithTheNodesPortNumber)
{
    std::vector<std::string> frames;
    hooks.frame = [&](int port, std::string_view frame) {
        frames.push_back(std::to_string(port) + ":" + std::string(frame));
    };
    Engine(AgwMessage('K', 2, std::string("\0abc", 4)));
    Engine(AgwMessage('K', 0, ""));
    EXPECT_THAT(frames, ElementsAre(std::string("3:\0abc", 6), "1:"));
}

// Both numbers are stored low byte first, the major from byte 0 and the minor from byte 4: D5 07
// is 0x07D5, or 2005, and 7F is 127. With seven bytes the message is ignored, so no hook runs and
// the stored version stays 0.
TEST_F(EngineLinkDecode, VersionNeedsEightBytes)
{
    std::vector<std::string> versions;
    hooks.version = [&](int major, int minor) {
        versions.push_back(std::to_string(major) + "." + std::to_string(minor));
    };
    Engine(AgwMessage('R', 0, std::string("\xd5\x07\0\0\x7f\0\0", 7)));
    EXPECT_THAT(versions, IsEmpty());
    EXPECT_EQ(link->VersionMajor(), 0);
    Engine(AgwMessage('R', 0, std::string("\xd5\x07\0\0\x7f\0\0\0", 8)));
    EXPECT_THAT(versions, ElementsAre("2005.127"));
    EXPECT_EQ(link->VersionMajor(), 2005);
    EXPECT_EQ(link->VersionMinor(), 127);
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnVersion>"));
}

// The call is upper-cased before it is handed on, while the data byte passes unchanged. Unlike the
// version, port and data events, this one leaves no Fired Event line.
TEST_F(EngineLinkDecode, UnregisterAnswerIsPassedOn)
{
    std::string seen;
    hooks.unregistered = [&](const std::string& call, const std::string& data) { seen = call + data; };
    Engine(AgwMessage('x', 0, "\x01", "n0call"));
    EXPECT_EQ(seen, "N0CALL\x01");
    EXPECT_FALSE(WasLogged("{L2} Fired Event <FOnUnRegister>"));
}

// The calls are upper-cased for the hook, and the pid 0xF0 arrives as the number 240. The carriage
// return stays in the data, unlike in the lines of the connect events.
TEST_F(EngineLinkDecode, DataEventGetsUpperCasedCallsPidAndData)
{
    std::vector<std::string> seen;
    hooks.data = [&](int port, const std::string& from, const std::string& to, std::uint8_t pid,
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

// No data hook is set here, so the link must not get as far as converting the pid.
TEST_F(EngineLinkDecode, DataWithoutHandlerLogsOnlyTheMessage)
{
    Engine(AgwMessage('D', 0, "x", "A", "B", 0xF0));
    EXPECT_FALSE(WasLogged("{L2} About to convert cPid <FOnData>"));
}

// One text of a C message with its header calls, the events it must give and the connect lines it
// must log, both in order.
struct ConnectCase {
    const char* name;
    std::string text;
    const char* from;
    const char* to;
    std::vector<std::string> events;
    std::vector<std::string> logged;
};

class EngineLinkConnects : public EngineLinkDecode, public ::testing::WithParamInterface<ConnectCase> {};

// Each report hands on the first line of what the report before it left of the text.
TEST_P(EngineLinkConnects, EachReportGivesTheStationAndItsLine)
{
    RecordLineEvents();
    const ConnectCase& c = GetParam();
    Engine(AgwMessage('C', 1, c.text, c.from, c.to));
    // Whole lists are compared, so an extra event or log line fails as much as a missing one.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(LoggedStarting("{L2} Connect"), c.logged);
    EXPECT_FALSE(WasLogged("{L2} Fired Event <FOnConnect>"));
}

// "To Station" is logged as his and "With Station" as my, and the match depends on letter case. In
// the row with two reports the header names USER-1 and N0CALL, yet the second event gives USER-2,
// so the call there comes from the text. Its second log line holds what is left after the first
// carriage return. The event's line ends before the carriage return, or at the end of the text if
// there is none.
INSTANTIATE_TEST_SUITE_P(
    Texts, EngineLinkConnects,
    ::testing::Values(ConnectCase{"StationCallingTheNode",
                                  std::string("*** CONNECTED To Station USER-1\r\0", 33),
                                  "USER-1",
                                  "N0CALL",
                                  {"Connect 2 USER-1 |*** CONNECTED To Station USER-1|"},
                                  {"{L2} Connect (his) String->*** CONNECTED To Station USER-1<0x0d><0x00>"}},
                      ConnectCase{"WithoutTheFinalCr",
                                  "*** CONNECTED To Station USER-1",
                                  "USER-1",
                                  "N0CALL",
                                  {"Connect 2 USER-1 |*** CONNECTED To Station USER-1|"},
                                  {"{L2} Connect (his) String->*** CONNECTED To Station USER-1"}},
                      ConnectCase{"OwnConnection",
                                  "*** CONNECTED With Station USER-2\rnext\r",
                                  "N0CALL",
                                  "USER-2",
                                  {"Connect 2 USER-2 |*** CONNECTED With Station USER-2|"},
                                  {"{L2} Connect (my) String->*** CONNECTED With Station USER-2<0x0d>next<0x0d>"}},
                      ConnectCase{
                          "TwoReportsInOneText",
                          "*** CONNECTED To Station USER-1\r*** CONNECTED With Station USER-2\r",
                          "USER-1",
                          "N0CALL",
                          {"Connect 2 USER-1 |*** CONNECTED To Station USER-1|",
                           "Connect 2 USER-2 |*** CONNECTED With Station USER-2|"},
                          {"{L2} Connect (his) String->*** CONNECTED To Station USER-1<0x0d>*** CONNECTED With Station "
                           "USER-2<0x0d>",
                           "{L2} Connect (my) String->*** CONNECTED With Station USER-2<0x0d>"}},
                      ConnectCase{"NeitherPhrase", "*** connected to Station USER-1\r", "USER-1", "N0CALL", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisconnectCase {
    const char* name;
    const char* text;
    // The start of the expected log line; an empty string means the text matches no rule, and the
    // log check is skipped.
    const char* logged;
    std::vector<std::string> events;
};

class EngineLinkDisconnects : public EngineLinkDecode, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(EngineLinkDisconnects, FirstMatchingRuleFires)
{
    RecordLineEvents();
    const std::string text = GetParam().text;
    // The header calls differ from the call in the text, so the event shows which of them the link
    // used. The second line must appear in the log but not in the event.
    Engine(AgwMessage('d', 0, text + "\rsecond\r", "HDRFROM", "hdrto"));
    EXPECT_EQ(events, GetParam().events);
    if (*GetParam().logged) {
        EXPECT_TRUE(WasLogged(std::string(GetParam().logged) + text + "<0x0d>second<0x0d>"));
    }
}

// The word DISCONNECTED alone is not enough, and neither is RETRYOUT without it. The From and
// RETRYOUT rules give USER-1, the call in the text; the With rule gives the header's to call,
// upper-cased from hdrto to HDRTO. RETRYOUT is tested before With, which decides the text that
// contains both.
INSTANTIATE_TEST_SUITE_P(
    Texts, EngineLinkDisconnects,
    ::testing::Values(DisconnectCase{"His",
                                     "*** DISCONNECTED From Station USER-1",
                                     "{L2} Disconnect (his) String->",
                                     {"Disconnect 1 USER-1 |*** DISCONNECTED From Station USER-1|"}},
                      DisconnectCase{"RetryOutWinsOverWith",
                                     "*** DISCONNECTED RETRYOUT With USER-1",
                                     "{L2} Disconnect (retryout) String->",
                                     {"Disconnect 1 USER-1 |*** DISCONNECTED RETRYOUT With USER-1|"}},
                      DisconnectCase{"MyTakesTheHeaderToCall",
                                     "*** DISCONNECTED With Station USER-1",
                                     "{L2} Disconnect (my) String->",
                                     {"Disconnect 1 HDRTO |*** DISCONNECTED With Station USER-1|"}},
                      DisconnectCase{"NoDisconnectedWord", "*** RETRYOUT From Station USER-1", "", {}},
                      DisconnectCase{"DisconnectedAlone", "*** DISCONNECTED Station USER-1", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The text also contains With, so if matching went on after the first rule, a second line marked
// (my) would follow.
TEST_F(EngineLinkDecode, RetryOutIsLoggedOnceAsARetryOut)
{
    RecordLineEvents();
    Engine(AgwMessage('d', 0, "*** DISCONNECTED RETRYOUT With USER-1\r", "N0CALL", "USER-1"));
    EXPECT_THAT(LoggedStarting("{L2} Disconnect"),
                ElementsAre("{L2} Disconnect (retryout) String->*** DISCONNECTED RETRYOUT With USER-1<0x0d>"));
}

// The entry is stored without its final zero byte. A from call that is blank or missing leaves the
// list as it was, so the second slot stays empty.
TEST_F(EngineLinkDecode, HeardEntryNeedsAFromCall)
{
    Engine(AgwMessage('H', 0, std::string("N1CALL 12:00\0", 13), "N1CALL"));
    Engine(AgwMessage('H', 0, "empty from", "   "));
    Engine(AgwMessage('H', 0, "no from"));
    EXPECT_EQ(link->Ports()[1].heard[0], "N1CALL 12:00");
    EXPECT_EQ(link->Ports()[1].heard[1], "");
}

// The bytes are stored in the order received, so the third one, 0x19, is parameters[2]. The last
// four bytes hold 1 with the low byte first, which is the expected bytesCount. Port byte 1 selects
// entry 2.
TEST_F(EngineLinkDecode, ParametersAreStored)
{
    Engine(AgwMessage('g', 1, std::string("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12)));
    EXPECT_EQ(link->Ports()[2].parameters[2], 0x19);
    EXPECT_EQ(link->Ports()[2].bytesCount, 1);
}

// The hook reads the port count itself, so it would fail if the report came before the list was
// stored. The count is 1, like the number that opens the list, although the text names two ports.
TEST_F(EngineLinkDecode, PortListIsStoredThenReported)
{
    // Counts the calls because the check inside the hook would pass unnoticed if the hook were not
    // run at all.
    int reports = 0;
    hooks.ports = [&] {
        ++reports;
        EXPECT_EQ(link->PortCount(), 1);
    };
    Engine(AgwMessage('G', 0, std::string("1;Port1 first soundcard mono;Port2 INVALID CHANNEL;\0", 52)));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(link->Ports().GetPort(1), "Port1 first soundcard mono");
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnPort>"));
}

// A kind without a stage of its own still gets its header line and must not disturb decoding.
TEST_F(EngineLinkDecode, UnknownKindOnlyLogs)
{
    Engine(AgwMessage('Q', 0, "x"));
    EXPECT_THAT(Logged(), Contains("{L2} Decode Args Port(1) Kind[Q] {00} <> <> Len(1) + DATA"));
}

// Each stage has its own failure line, and a failing handler never stops the next message.
struct StageFailure {
    const char* name;
    // Puts a throwing handler into the one hook that the message reaches.
    std::function<void(test::LinkHooks&)> throwIn;
    std::string message;
    std::vector<std::string> lines;
};

class EngineLinkDecodeFailures : public LinkFixture, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(EngineLinkDecodeFailures, AreCaughtWithTheLineOfTheirStage)
{
    // At level 1 the ordinary message lines are gone, so the log can be compared whole with the
    // failure lines.
    link->Log().Trace = 1;
    GetParam().throwIn(hooks);
    int versions = 0;
    // The version hook serves as the witness that decoding goes on, which is why the failure of
    // that hook itself has a test apart from this table.
    hooks.version = [&](int, int) { ++versions; };
    // Both messages arrive in a single read: the first makes its handler throw, and the R behind
    // it must still be decoded. Eight bytes are the least a version message needs.
    EXPECT_NO_THROW(Engine(GetParam().message + AgwMessage('R', 0, std::string(8, '\0'))));
    EXPECT_EQ(Logged(), GetParam().lines);
    EXPECT_EQ(versions, 1);
}

// A generic lambda, so that one object fits the hooks' differing signatures.
auto fail = [](auto&&...) { throw std::runtime_error("handler"); };

// A failure in the data stage logs a second line with the upper-cased calls and the data; the
// other stages log one line. The last letter in the brackets is the message kind, in its own case.
INSTANTIATE_TEST_SUITE_P(Stages, EngineLinkDecodeFailures,
                         ::testing::Values(StageFailure{"K",
                                                        [](test::LinkHooks& h) { h.frame = fail; },
                                                        AgwMessage('K', 0, "k"),
                                                        {"{L2} Exception on Module TL2.Decode (FrameK)"}},
                                           StageFailure{"G",
                                                        [](test::LinkHooks& h) { h.ports = fail; },
                                                        AgwMessage('G', 0, "0;"),
                                                        {"{L2} Exception on Module TL2.Decode (FrameG)"}},
                                           StageFailure{"X",
                                                        [](test::LinkHooks& h) { h.registered = fail; },
                                                        AgwMessage('X', 0, "\x01"),
                                                        {"{L2} Exception on Module TL2.Decode (FrameX)"}},
                                           StageFailure{"x",
                                                        [](test::LinkHooks& h) { h.unregistered = fail; },
                                                        AgwMessage('x', 0),
                                                        {"{L2} Exception on Module TL2.Decode (Framex)"}},
                                           StageFailure{"C",
                                                        [](test::LinkHooks& h) { h.connect = fail; },
                                                        AgwMessage('C', 0, "*** CONNECTED To Station A\r"),
                                                        {"{L2} Exception on Module TL2.Decode (FrameC)"}},
                                           StageFailure{"d",
                                                        [](test::LinkHooks& h) { h.disconnect = fail; },
                                                        AgwMessage('d', 0, "*** DISCONNECTED From Station A\r"),
                                                        {"{L2} Exception on Module TL2.Decode (Framed)"}},
                                           StageFailure{"D",
                                                        [](test::LinkHooks& h) { h.data = fail; },
                                                        AgwMessage('D', 0, "hi", "user", "node"),
                                                        {"{L2} Exception on Module TL2.Decode (FrameD)",
                                                         "{L2} szFrom=USER szTo=NODE Data=hi"}}),
                         [](const auto& info) {
                             // X and x, and likewise D and d, are different kinds, so the
                             // lower-case ones get a longer name: xlower, dlower.
                             return std::string(info.param.name) + (std::islower(info.param.name[0]) ? "lower" : "");
                         });

// Stands outside the table because the table needs a working version hook to count with.
TEST_F(EngineLinkDecode, FailingVersionHandlerIsCaught)
{
    link->Log().Trace = 1;
    hooks.version = fail;
    Engine(AgwMessage('R', 0, std::string(8, '\0')));
    EXPECT_THAT(Logged(), ElementsAre("{L2} Exception on Module TL2.Decode (FrameR)"));
}

}  // namespace
}  // namespace kestrel
