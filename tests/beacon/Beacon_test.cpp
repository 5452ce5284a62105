/*
 * Checks the periodic beacon: the messages it sends, its limits on text length, the order of ports
 * and the life of its timer. Most tests drive it through a real link, with the fixture playing the
 * engine on a manual clock, and compare both the sent messages and the log. The PlayedLink tests
 * replace the link by hooks, so that a send can stop the beacon or throw. Looking at sent messages
 * also uses them up, so each look shows just what came since the last one; log lines stay until
 * the file is truncated.
 */
#include "beacon/Beacon.h"

#include <climits>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "beacon/BeaconFixture.h"

namespace kestrel {
namespace {

using test::BeaconFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const started = "{L2Beacon} L2 BroadCast Object started";
const char* const stopped = "{L2Beacon} L2 BroadCast Object stopped";
const char* const tick = "{L2Beacon} Beacon Timer Tick";
// This line comes from the link's log, not the beacon's, and its {L2} prefix keeps it out of
// BeaconLines().
const char* const refused = "{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE";

struct FrameCase {
    const char* name;
    std::string via;
    std::uint8_t pid;
    char kind;
    std::string data;  // what the engine receives after the header
};

void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class BeaconFrames : public BeaconFixture, public ::testing::WithParamInterface<FrameCase> {};

// Header and data are compared as hex so that zero bytes and the PID show in a failure. The port
// byte is 0 for the node's port 1, and the announced length covers the via block as well as the
// text.
TEST_P(BeaconFrames, AreOneUnprotoRequestWithTheViaBlockBeforeTheText)
{
    const FrameCase& c = GetParam();
    EngineWithPorts(1);
    beacon.Text = "Kestrel node";
    beacon.ID = "BEACON";
    beacon.Via = c.via;
    beacon.Pid = c.pid;
    beacon.TimerTick();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::Hex(sent[0].header),
              test::Hex(test::AgwHeader(c.kind, 0, c.data.size(), "N0CALL-5", "BEACON", c.pid)));
    EXPECT_EQ(test::Hex(sent[0].data), test::Hex(c.data));
}

// A via block is one count byte and ten zero-padded bytes for each call: two calls take 1 + 2 * 10
// = 21 bytes, one takes 11. The lengths are given explicitly because the literals contain zeros.
INSTANTIATE_TEST_SUITE_P(
    Paths, BeaconFrames,
    ::testing::Values(FrameCase{"NoVia", "", 240, 'M', "Kestrel node"},
                      FrameCase{"OtherPid", "", 0xCF, 'M', "Kestrel node"},
                      FrameCase{"TwoCalls", "WIDE1-1 WIDE2-2", 240, 'V',
                                std::string("\x02WIDE1-1\0\0\0WIDE2-2\0\0\0", 21) + "Kestrel node"},
                      FrameCase{"BlanksAroundOneCall", "  RELAY   ", 240, 'V',
                                std::string("\x01RELAY\0\0\0\0\0", 11) + "Kestrel node"},
                      // No call in the path: a 'V' without its count byte would make the engine misread the text.
                      FrameCase{"BlanksOnly", "   ", 240, 'M', "Kestrel node"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one message a beacon sends: the via block's calls (none for 'M') and the text after it.
struct OneMessage {
    std::vector<std::string> calls;
    std::string text;
};

// Reads each message as the engine does: 'V' data starts with the count of 10-byte call fields.
std::vector<OneMessage> ReadBeacons(const std::vector<test::AgwWire>& sent)
{
    // ASSERT macros need a void function, so the checks here are EXPECTs and the reading goes on
    // after a failure. That is why each access below is bounded again.
    std::vector<OneMessage> messages;
    for (const test::AgwWire& message : sent) {
        EXPECT_TRUE(message.kind == 'M' || message.kind == 'V') << message.kind;
        EXPECT_EQ(message.announced, message.data.size());
        OneMessage read;
        std::size_t at = 0;
        if (message.kind == 'V') {
            // The cast keeps a count byte above 127 from turning negative where char is signed.
            const std::size_t count = message.data.empty() ? 0 : static_cast<std::uint8_t>(message.data[0]);
            EXPECT_TRUE(count >= 1 && count <= 8) << count;
            at = 1 + 10 * count;
            EXPECT_LE(at, message.data.size());
            // Call n occupies bytes 1 + 10n to 10 + 10n, so it is read only if the data holds at
            // least 11 + 10n bytes. Going through c_str() drops the zero padding.
            for (std::size_t n = 0; n < count && 11 + 10 * n <= message.data.size(); ++n)
                read.calls.push_back(message.data.substr(1 + 10 * n, 10).c_str());
        }
        // substr throws when its start lies beyond the end, so a block announced longer than the
        // data gives an empty text instead.
        read.text = message.data.substr(std::min(at, message.data.size()));
        messages.push_back(read);
    }
    return messages;
}

struct LengthCase {
    const char* name;
    std::vector<std::string> via;
    std::string text;
    // An empty optional is different from an empty text: it means that no message may leave at
    // all.
    std::optional<std::string> sent;  // what the one message carries; none: nothing is sent
    std::uint8_t level;               // of the line; 0: none
    std::string line;
};

void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string Repeated(char c, std::size_t count)
{
    return std::string(count, c);
}

// Must stay above lengthCases: objects in one source file are initialized from top to bottom, and
// the table copies these vectors.
const std::vector<std::string> twoCalls{"WIDE1-1", "WIDE2-2"};                              // a block of 21 bytes
const std::vector<std::string> eightCalls{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"};  // 81 bytes

// The longest text is 255 bytes less the via block's.
const LengthCase lengthCases[] = {
    {"AtTheLimit", {}, Repeated('x', 255), Repeated('x', 255), 0, ""},
    {"AtTheLimitWithVia", twoCalls, Repeated('x', 234), Repeated('x', 234), 0, ""},
    {"AtTheLimitWithEightCalls", eightCalls, Repeated('x', 174), Repeated('x', 174), 0, ""},
    {"OneOverCutAtTheLineEnd",
     {},
     Repeated('a', 200) + '\r' + Repeated('b', 55),
     Repeated('a', 200) + '\r',
     2,
     "{L2Beacon} Beacon text cut at a line end Len(256) Max(255) Sent(201) for Port(1)"},
    {"OneOverCutAtTheLastLineEndThatFits",
     {},
     "one\rtwo\r" + Repeated('a', 246) + "\rz",
     "one\rtwo\r" + Repeated('a', 246) + '\r',
     2,
     "{L2Beacon} Beacon text cut at a line end Len(256) Max(255) Sent(255) for Port(1)"},
    {"OneOverWithViaCutAtTheLineEnd", twoCalls, Repeated('a', 100) + '\n' + Repeated('b', 134),
     Repeated('a', 100) + '\n', 2, "{L2Beacon} Beacon text cut at a line end Len(235) Max(234) Sent(101) for Port(1)"},
    {"OverWithoutALineEnd",
     {},
     Repeated('x', 256),
     std::nullopt,
     1,
     "{L2Beacon} ERROR Beacon text too long Len(256) Max(255), not sent for Port(1)"},
    {"OverWithViaWithoutALineEnd", twoCalls, Repeated('x', 235), std::nullopt, 1,
     "{L2Beacon} ERROR Beacon text too long Len(235) Max(234), not sent for Port(1)"},
    {"OverWithALineEndOnlyBeyondTheLimit", eightCalls, Repeated('x', 174) + "\rmore", std::nullopt, 1,
     "{L2Beacon} ERROR Beacon text too long Len(179) Max(174), not sent for Port(1)"},
};

// A text that is too long is cut after its last line end within the limit, and that line end is
// sent too: 200 bytes, '\r' and 55 more make 256, of which 201 go out. With eight calls the limit
// is 255 - 81 = 174; a '\r' behind 174 bytes would be the 175th, so there is no usable cut and
// nothing is sent.
class BeaconLengths : public BeaconFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(BeaconLengths, GoAsOneWellFormedMessageCutAtALineEndOrNotAtAll)
{
    const LengthCase& c = GetParam();
    EngineWithPorts(1);
    std::string via;
    // The blank left after the last call does no harm, since blanks around calls are not counted
    // as calls.
    for (const std::string& call : c.via)
        via += call + " ";
    // The error line belongs to level 1 and the notice of a cut to level 2. Running both levels
    // shows that a cut is silent at 1, and that the level never changes what is sent.
    for (const std::uint8_t trace : {1, 2}) {
        SCOPED_TRACE(trace);
        beacon.Log().Trace = trace;
        // Emptied for each round, or the second would also see the lines of the first.
        Logger::Truncate(capture.FileName());
        beacon.Post(1, "N0CALL-5", "BEACON", via, c.text);
        const auto messages = ReadBeacons(Sent());
        if (!c.sent) {
            EXPECT_THAT(messages, IsEmpty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].calls, c.via);
            EXPECT_EQ(messages[0].text, *c.sent);
        }
        std::vector<std::string> lines;
        // Up to level 2 the beacon writes no other line here, so the list can be compared as a
        // whole.
        if (c.level != 0 && trace >= c.level)
            lines.push_back(c.line);
        EXPECT_EQ(BeaconLines(), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, BeaconLengths, ::testing::ValuesIn(lengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CycleCase {
    const char* name;
    // An empty list and no list are different cases: 0 reported ports send nothing, while -1 only
    // connects, and the beacon then tries ports 16 down to 1.
    int reported;  // ports in the engine's list; -1: no list yet
    std::vector<int> ports;
};

void PrintTo(const CycleCase& c, std::ostream* out)
{
    *out << c.name;
}

class BeaconCycles : public BeaconFixture, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(BeaconCycles, SendOnEveryPortHighestFirst)
{
    const CycleCase& c = GetParam();
    if (c.reported < 0)
        Connect();
    else
        EngineWithPorts(c.reported);
    beacon.TimerTick();
    // Only 'M' and 'V' messages are counted, so requests the link makes on connecting do not
    // disturb the case without a list.
    EXPECT_EQ(BeaconPorts(), c.ports);
    std::vector<std::string> expected{tick};
    // One line follows for each port, in sending order; with no ports the tick line stands alone.
    for (int port : c.ports)
        expected.push_back("{L2Beacon} Post Performed for Port(" + std::to_string(port) + ")");
    EXPECT_EQ(BeaconLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    PortLists, BeaconCycles,
    ::testing::Values(CycleCase{"ThreePorts", 3, {3, 2, 1}}, CycleCase{"NoPorts", 0, {}},
                      CycleCase{"BeforeAnyList", -1, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BeaconFixture, StartSendsAtOnceThenEveryIntervalUntilStopped)
{
    EngineWithPorts(1);
    // The first cycle runs inside this call, before the started line is written, which is why that
    // line comes last below.
    beacon.SetActive(true);
    EXPECT_TRUE(beacon.Active);
    ASSERT_NE(beacon.CycleTimer, nullptr);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    EXPECT_THAT(BeaconLines(), ElementsAre(tick, "{L2Beacon} Post Performed for Port(1)", started));

    // Stopping one millisecond short and then adding it pins the cycle to exactly 60000 ms.
    loop.AdvanceMs(Every - 1);
    EXPECT_THAT(BeaconPorts(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    loop.AdvanceMs(Every);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));

    Logger::Truncate(capture.FileName());
    beacon.SetActive(false);
    EXPECT_FALSE(beacon.Active);
    // Stopping releases the timer instead of just pausing it, so a null CycleTimer goes together
    // with Active being false.
    EXPECT_EQ(beacon.CycleTimer, nullptr);
    EXPECT_THAT(BeaconLines(), ElementsAre(stopped));
    loop.AdvanceMs(10 * Every);
    EXPECT_THAT(BeaconPorts(), IsEmpty());

    // A restart does not resume the old countdown: it sends at once, as the first start did.
    beacon.SetActive(true);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
}

TEST_F(BeaconFixture, StartingOrStoppingTwiceDoesNothingMore)
{
    EngineWithPorts(1);
    // Stopping a beacon that was never started must not even log the stopped line.
    beacon.SetActive(false);
    EXPECT_THAT(BeaconLines(), IsEmpty());
    beacon.SetActive(true);
    // The second start neither sends again nor logs again.
    beacon.SetActive(true);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    EXPECT_THAT(LoggedStarting(started), ElementsAre(started));
    // One timer only: one cycle per interval.
    loop.AdvanceMs(Every);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    beacon.SetActive(false);
    beacon.SetActive(false);
    EXPECT_THAT(LoggedStarting(stopped), ElementsAre(stopped));
}

TEST_F(BeaconFixture, EachCycleCountsTheNextFromItsOwnEnd)
{
    EngineWithPorts(1);
    beacon.SetActive(true);
    BeaconPorts();
    loop.AdvanceMs(Every / 2);
    // A tick by hand at 30000 ms restarts the countdown, so the next cycle is due at 90000 ms and
    // not at 60000. The step of Every - 1 passes the old due time without a send.
    beacon.TimerTick();
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    loop.AdvanceMs(Every - 1);
    EXPECT_THAT(BeaconPorts(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
}

TEST_F(BeaconFixture, AChangedIntervalTakesEffectAfterTheNextCycle)
{
    EngineWithPorts(1);
    beacon.SetActive(true);
    BeaconPorts();
    // The running countdown keeps the interval it was started with. The new value is read when the
    // cycle at 60000 ms starts the timer again, so the one after it comes at 61000 ms.
    beacon.Interval = 1000;
    loop.AdvanceMs(Every - 1);
    EXPECT_THAT(BeaconPorts(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
    loop.AdvanceMs(1000);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
}

TEST_F(BeaconFixture, AnIntervalBeyondTheTimersRangeIsItsLongest)
{
    EngineWithPorts(1);
    // UINT32_MAX is 4294967295 ms, more than the 2147483647 an int can hold. The interval is held
    // to INT_MAX instead of wrapping to a negative or short time.
    beacon.Interval = UINT32_MAX;
    beacon.SetActive(true);
    BeaconPorts();
    loop.AdvanceMs(std::int64_t{INT_MAX} - 1);
    EXPECT_THAT(BeaconPorts(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(BeaconPorts(), ElementsAre(1));
}

TEST_F(BeaconFixture, WithoutAnEngineTheLinkRefusesAndTheScheduleGoesOn)
{
    // The engine reported two ports, then went away.
    EngineWithPorts(2);
    // The number of ports survives the loss of the connection, so the beacon still goes through
    // ports 2 and 1.
    socket->PeerClose();
    Logger::Truncate(capture.FileName());
    beacon.SetActive(true);
    // A refusal by the link is not an exception, so the beacon logs its Post Performed line all
    // the same; that line tells that the link was called, not that anything went out.
    const std::vector<std::string> cycle{tick, refused, "{L2Beacon} Post Performed for Port(2)", refused,
                                         "{L2Beacon} Post Performed for Port(1)"};
    auto expected = cycle;
    expected.push_back(started);
    EXPECT_EQ(Logged(), expected);
    Logger::Truncate(capture.FileName());
    loop.AdvanceMs(Every);
    // Without the started line this time, since only the timer ran.
    EXPECT_EQ(Logged(), cycle);
    EXPECT_TRUE(socket->Written.empty());
}

// The link as a test plays it: the ports it reports, and a hook for every beacon handed to it.
struct SenderHooks : UnprotoSender {
    int ports = 0;
    std::function<void(int port)> send;

    int PortCount() const override { return ports; }
    void SendUnproto(int port, std::uint8_t, const std::string&, const std::string&, std::string_view) override
    {
        // Calling an empty std::function throws, so a test that sets no hook just gets silence.
        // Both send methods pass on the port alone, which makes it irrelevant to these tests
        // whether a via path is set.
        if (send)
            send(port);
    }
    void SendUnprotoVia(int port, std::uint8_t, const std::string&, const std::string&, std::string_view) override
    {
        if (send)
            send(port);
    }
};

// A beacon on the played link, logging into the fixture's capture.
class PlayedLink : public BeaconFixture {
protected:
    PlayedLink()
    {
        // Takes over the log level and the captured file, so that the fixture's log helpers also
        // see this beacon's lines.
        played.Log().CopySettings(beacon.Log());
        played.Interval = Every;
    }

    // Must be declared before played: members are destroyed in reverse order, so the beacon is
    // gone before the sender it refers to.
    SenderHooks sender;
    Beacon played{loop, sender};
};

TEST_F(BeaconFixture, WithAComposerEachPortsTextIsTheComposers)
{
    EngineWithPorts(2);
    // Level 1 keeps the link's own lines out of the exact list at the end, while level 2 lets the
    // composer's event line through.
    link->Log().Trace = 1;
    Logger host("YES", 2, capture.FileName());
    ListenerTable listeners{};
    listeners[0] = Listener{.inPort = 1, .outPort = 2, .call = "RELAY", .alias = {}, .aprs = true};
    const BeaconComposer composer(host, listeners, true);
    Beacon composed(loop, *link, &composer);
    composed.Log().CopySettings(beacon.Log());
    composed.FromCall = "N0CALL-5";
    composed.ID = "BEACON";
    composed.Via = "WIDE1-1";
    composed.Text = "hello";
    composed.TimerTick();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t n = 0; n < sent.size(); ++n) {
        // Messages come highest port first: n = 0 is port 2 and n = 1 is port 1. portByte counts
        // from 0, hence the + 1.
        EXPECT_EQ(sent[n].portByte + 1, 2 - static_cast<int>(n));
        EXPECT_EQ(sent[n].kind, 'V');
        EXPECT_EQ(sent[n].from, "N0CALL-5");
        EXPECT_EQ(sent[n].to, "BEACON");
        EXPECT_EQ(sent[n].data, std::string("\x01WIDE1-1\0\0\0", 11) + "hello\rRELAY Ports(1<->2) APRS \r");
    }
    // The event line appears once for each port, so the text is composed anew for every send and
    // not once for the cycle.
    EXPECT_THAT(Logged(), ElementsAre(tick, "{KESTREL} Event <OnBeacon>", "{L2Beacon} Post Performed for Port(2)",
                                      "{KESTREL} Event <OnBeacon>", "{L2Beacon} Post Performed for Port(1)"));
}

// A verbose beacon whose listener table does not fit one message ends after the last whole
// listener line that does, on every port.
TEST_F(BeaconFixture, AVerboseBeaconTooLongForOneMessageEndsAtItsLastWholeLine)
{
    EngineWithPorts(2);
    link->Log().Trace = 1;
    Logger host("YES", 1, capture.FileName());
    ListenerTable listeners{};
    std::string expected = "hello\r";
    for (int n = 0; n < 12; ++n) {
        listeners[n] =
            Listener{.inPort = 1, .outPort = 2, .call = "RELAY" + std::to_string(n), .alias = {}, .aprs = true};
        const std::string line = listeners[n].call + " Ports(1<->2) APRS \r";
        // One via call takes 11 bytes, which leaves 244 for the text. "hello\r" has 6 bytes and a
        // line such as RELAY0's has 26, so nine lines fit (6 + 9 * 26 = 240) and the tenth would
        // make 266. Later lines are no shorter, so no line is added after one that did not fit.
        if (11 + expected.size() + line.size() <= 255)
            expected += line;
    }
    const BeaconComposer composer(host, listeners, true);
    // Guards the test itself: if the whole table fitted, nothing would be cut and the checks below
    // would prove nothing.
    ASSERT_GT(composer.Compose("hello").size(), 255u) << "the table must not fit";
    Beacon composed(loop, *link, &composer);
    composed.Log().CopySettings(beacon.Log());
    composed.ID = "BEACON";
    composed.Via = "WIDE1-1";
    composed.Text = "hello";
    composed.TimerTick();
    const auto messages = ReadBeacons(Sent());
    ASSERT_EQ(messages.size(), 2u);
    for (const OneMessage& message : messages) {
        EXPECT_THAT(message.calls, ElementsAre("WIDE1-1"));
        EXPECT_EQ(message.text, expected);
    }
}

TEST_F(PlayedLink, StoppedFromInsideItsOwnTickTheBeaconLeavesTheReleasedTimerAlone)
{
    sender.ports = 3;
    played.SetActive(true);
    std::vector<int> ports;
    // Set only after the start, so the first cycle passes unrecorded and the stop happens in a
    // cycle run by the timer itself.
    sender.send = [&](int port) {
        ports.push_back(port);
        if (port == 2)
            played.SetActive(false);
    };
    loop.AdvanceMs(Every);
    // The timer whose tick was still running has been released. The end of that cycle must notice
    // this and neither use the old timer nor create a new one.
    EXPECT_EQ(played.CycleTimer, nullptr);
    EXPECT_FALSE(played.Active);
    EXPECT_TRUE(WasLogged(stopped));
    // The cycle under way is finished; no other follows.
    EXPECT_THAT(ports, ElementsAre(3, 2, 1));
    loop.AdvanceMs(10 * Every);
    EXPECT_THAT(ports, ElementsAre(3, 2, 1));
}

TEST_F(PlayedLink, AFailingSendCostsItsPortOneLineAndTheScheduleGoesOn)
{
    sender.ports = 2;
    // The hook throws for every port. The beacon has to catch this for each port separately, or
    // port 1 would never be tried after port 2 failed.
    sender.send = [](int) { throw std::runtime_error("send failed"); };
    const char* const failed = "{L2Beacon} Exception on module Post";
    played.SetActive(true);
    // The failure line takes the place of Post Performed, and the start still completes.
    EXPECT_THAT(BeaconLines(), ElementsAre(tick, failed, failed, started));
    loop.AdvanceMs(Every);
    // Four lines, because the log was not emptied: two ports in each of two cycles.
    EXPECT_THAT(LoggedStarting(failed), ElementsAre(failed, failed, failed, failed));
}

TEST_F(BeaconFixture, ReleasedWhileRunningItsTimerGoesWithIt)
{
    EngineWithPorts(1);
    // Held by pointer so that it can be destroyed in the middle of the test while the loop lives
    // on.
    auto running = std::make_unique<Beacon>(loop, *link);
    running->Log().CopySettings(beacon.Log());
    running->Interval = Every;
    running->SetActive(true);
    BeaconPorts();
    running.reset();
    EXPECT_TRUE(WasLogged("{L2Beacon} L2 BroadCast Object Released"));
    // A timer left in the loop would call into a destroyed beacon here; ten intervals without a
    // send show that it went too.
    loop.AdvanceMs(10 * Every);
    EXPECT_THAT(BeaconPorts(), IsEmpty());
}

}  // namespace
}  // namespace kestrel
