// The traffic view's lines: the monitor text of a frame, what became of a heard frame, the order
// of a heard frame and what it made the node send, and what happens when the output refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/FrameText.h"
#include "ax25/FrameText.h"
#include "view/TrafficView.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Reason = DigiDecision::Reason;
using Verdict = DigiDecision::Verdict;

const std::string Stamp = "2026-12-18 15:40:01";

DigiDecision decision(Verdict verdict, Reason reason)
{
    DigiDecision made;
    made.verdict = verdict;
    made.reason = reason;
    return made;
}

class View : public ::testing::Test {
protected:
    View()
        : view([this](std::string_view line) {
              if (refuse > 0) {
                  --refuse;
                  return false;
              }
              lines.emplace_back(line);
              return true;
          })
    {
        view.TimeText = [] { return Stamp; };
    }

    std::vector<std::string> lines;
    int refuse = 0;  // lines the output refuses next
    TrafficView view;
};

struct FrameCase {
    const char* name;
    std::string frame;  // raw, the engine's leading byte first
    std::string shown;
};

void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrameTexts : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTexts, InTheMonitorNotation)
{
    EXPECT_EQ(TrafficView::FrameText(GetParam().frame), GetParam().shown);
}

const FrameCase frameCases[] = {
    {"UIWithPath", RawFrame("N0CALL>APRS,WIDE1-1*,WIDE2-1:hello"), "N0CALL>APRS,WIDE1-1*,WIDE2-1:hello"},
    // Only the last repeated hop bears the star, as monitors show it.
    {"StarOnTheLastRepeatedOnly", RawFrame("N0CALL>APRS,RELAY*,N0NODE*:x"), "N0CALL>APRS,RELAY,N0NODE*:x"},
    {"ControlCharactersEscaped", RawFrame("N0CALL>APRS:a\rb\x01"), "N0CALL>APRS:a<0x0d>b<0x01>"},
    {"IFrameShowsItsInformation", RawFrame("N0CALL>N1CALL,RELAY:data", 0x10), "N0CALL>N1CALL,RELAY:data"},
    {"SabmShowsItsType", RawFrame("N0CALL>N1CALL,RELAY*:", 0x3F, -1), "N0CALL>N1CALL,RELAY* <SABM>"},
    {"ReceiveReadyShowsItsType", RawFrame("N0CALL>N1CALL:", 0x41, -1), "N0CALL>N1CALL <RR>"},
    {"UIWithoutPidKeepsItsControlByte", RawFrame("N0CALL>APRS:", 0x03, -1), "N0CALL>APRS <ctl 03>"},
    {"CutAddressField", std::string("\0\x82\xa0", 3), "<bad frame of 2 bytes>"},
    {"NothingAtAll", "", "<bad frame of 0 bytes>"},
    {"LongInformationCut", RawFrame("N0CALL>APRS:" + std::string(2000, 'x')),
     "N0CALL>APRS:" + std::string(TrafficView::MaxFrameText - 12, 'x') + "..."},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameTexts, ::testing::ValuesIn(frameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text the view showed when it was made of the simulator's two notations: the plain one, with
// the type of the detailed one where the plain one shows a control byte.
std::string composedText(std::string_view raw)
{
    const std::string_view frame = raw.empty() ? raw : raw.substr(1);
    std::string text = ax25::FrameToText(frame);
    const std::size_t control = text.rfind(" <ctl ");
    if (control != std::string::npos && text.find(':') == std::string::npos) {
        const std::string detailed = ax25::FrameToDetailedText(frame);
        const std::size_t type = detailed.find(':');
        if (type != std::string::npos && type + 1 < detailed.size())
            text.replace(control + 1, std::string::npos, detailed, type + 1);
    }
    if (text.size() > TrafficView::MaxFrameText) {
        text.resize(TrafficView::MaxFrameText);
        text += "...";
    }
    return text;
}

// Whatever the bytes, the view writes a frame as those two notations together write it: random
// frames, and frames built address by address with random calls, bits, control and information.
TEST(FrameTexts, AsTheTwoNotationsTogetherForAnyBytes)
{
    std::mt19937 random(42);
    auto byte = [&] { return static_cast<char>(random() % 256); };
    for (int n = 0; n < 20000; ++n) {
        std::string raw(1, '\0');
        if (n % 2 == 0) {
            const std::size_t size = random() % 120;
            for (std::size_t i = 0; i < size; ++i)
                raw += byte();
        } else {
            const int addresses = 1 + static_cast<int>(random() % 11);
            for (int a = 0; a < addresses; ++a) {
                for (int i = 0; i < 6; ++i)
                    raw +=
                        random() % 3 == 0 ? byte() : static_cast<char>((random() % 2 ? 'A' + random() % 26 : ' ') << 1);
                raw += static_cast<char>((byte() & 0xFE) | (a + 1 == addresses || random() % 8 == 0 ? 1 : 0));
            }
            if (random() % 8 != 0)
                raw += byte();  // control
            const std::size_t info = random() % 4 == 0 ? 0 : random() % 1500;
            for (std::size_t i = 0; i < info; ++i)
                raw += byte();
        }
        ASSERT_EQ(TrafficView::FrameText(raw), composedText(raw)) << "frame " << n << ": " << ax25::EscapeBytes(raw);
    }
}

TEST(StatusTexts, NameWhatBecameOfTheFrame)
{
    struct Case {
        DigiDecision decision;
        const char* status;
    };
    const Case cases[] = {
        {decision(Verdict::Repeat, Reason::None), "heard"},
        {decision(Verdict::Tunnelled, Reason::None), "tunnelled"},
        // The next hop is no call of this node: the frame is not for it.
        {decision(Verdict::NotRepeated, Reason::NoListener), "heard"},
        {decision(Verdict::NotRepeated, Reason::HopsUsedUp), "not repeated (hops used up)"},
        {decision(Verdict::NotRepeated, Reason::AliasDenied), "not repeated (alias on deny list)"},
        {decision(Verdict::NotRepeated, Reason::NotUI), "not repeated (UI frames only)"},
        {decision(Verdict::NotRepeated, Reason::NotAllowed), "not repeated (not on allow list)"},
        {decision(Verdict::NotRepeated, Reason::Denied), "not repeated (deny list)"},
        {decision(Verdict::WrongPort, Reason::WrongPort), "not repeated (wrong port)"},
        {decision(Verdict::NotRepeated, Reason::Duplicate), "not repeated (duplicate)"},
        {decision(Verdict::NotRepeated, Reason::OwnFrame), "not repeated (own frame)"},
        // A reason added after this view was written still reads as a refusal.
        {decision(Verdict::NotRepeated, static_cast<Reason>(200)), "not repeated (refused)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrafficView::StatusText(c.decision), c.status) << static_cast<int>(c.decision.reason);
}

TEST_F(View, ARepeatedFrameIsHeardThenSent)
{
    view.Heard(1, RawFrame("N0CALL>APRS,WIDE2-1:hello"));
    view.OnDecision(1, decision(Verdict::Repeat, Reason::None));
    EXPECT_THAT(lines, IsEmpty()) << "the heard line waits for the frame's fate";
    view.OnFrameSent(2, RawFrame("N0CALL>APRS,N0NODE*,WIDE2-1:hello"));
    view.HeardDone();
    EXPECT_THAT(lines, ElementsAre(Stamp + " [1] heard   N0CALL>APRS,WIDE2-1:hello",
                                   Stamp + " [2] sent    N0CALL>APRS,N0NODE*,WIDE2-1:hello"));
}

TEST_F(View, ARefusedFrameSaysWhy)
{
    view.Heard(1, RawFrame("BAD>APRS,RELAY:x"));
    view.OnDecision(1, decision(Verdict::NotRepeated, Reason::Denied));
    view.HeardDone();
    EXPECT_THAT(lines, ElementsAre(Stamp + " [1] not repeated (deny list) BAD>APRS,RELAY:x"));
}

TEST_F(View, FramesWithoutADecisionAreHeard)
{
    // No hop left to repeat: the engine asks nothing.
    view.Heard(3, RawFrame("N0CALL>APRS:plain"));
    view.HeardDone();
    // A frame from the tunnel: sent with nothing heard.
    view.OnFrameSent(1, RawFrame("W1AW>APRS,LB*:tunnel"));
    EXPECT_THAT(lines,
                ElementsAre(Stamp + " [3] heard   N0CALL>APRS:plain", Stamp + " [1] sent    W1AW>APRS,LB*:tunnel"));
}

// The node's own frames the engine builds (its beacon, its console replies) show as sent, in the
// notation of the frame the engine makes of them; what the engine has no port for shows as not sent.
TEST_F(View, MessagesSentAndFramesNotSentShowInTheFramesNotation)
{
    struct Case {
        const char* name;
        std::function<void(TrafficView&)> send;
        std::string line;
    };
    const Case cases[] = {
        {"Beacon", [](TrafficView& v) { v.OnMessageSent(1, 'M', "N0NODE", "BEACON", "hello"); },
         " [1] sent    N0NODE>BEACON:hello"},
        {"BeaconWithAPath",
         [](TrafficView& v) {
             v.OnMessageSent(2, 'V', "N0NODE", "BEACON", std::string("\x02WIDE1-1\0\0\0RELAY\0\0\0\0\0hi", 23));
         },
         " [2] sent    N0NODE>BEACON,WIDE1-1,RELAY:hi"},
        {"ConsoleReply", [](TrafficView& v) { v.OnMessageSent(1, 'D', "N0NODE", "N0CALL", "ok\r"); },
         " [1] sent    N0NODE>N0CALL:ok<0x0d>"},
        {"FrameForAMissingPort",
         [](TrafficView& v) { v.OnNoSuchPort(2, 'K', "", "", RawFrame("N0CALL>APRS,RELAY*:hi")); },
         " [2] not sent (the engine has no port 2) N0CALL>APRS,RELAY*:hi"},
        {"BeaconForAMissingPort", [](TrafficView& v) { v.OnNoSuchPort(3, 'M', "N0NODE", "BEACON", "hello"); },
         " [3] not sent (the engine has no port 3) N0NODE>BEACON:hello"},
        {"LongReplyIsCut", [](TrafficView& v) { v.OnMessageSent(1, 'D', "N0NODE", "N0CALL", std::string(2000, 'x')); },
         " [1] sent    N0NODE>N0CALL:" + std::string(TrafficView::MaxFrameText - 14, 'x') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        c.send(view);
        EXPECT_THAT(lines, ElementsAre(Stamp + c.line));
    }
}

TEST_F(View, AHeardLineComesOutBeforeAReplySentOnItsAccount)
{
    view.Heard(1, RawFrame("N0CALL>APRS:plain"));
    view.OnMessageSent(1, 'D', "N0NODE", "N0CALL", "hi");
    view.HeardDone();
    EXPECT_THAT(lines, ElementsAre(Stamp + " [1] heard   N0CALL>APRS:plain", Stamp + " [1] sent    N0NODE>N0CALL:hi"));
}

TEST_F(View, EngineLinesAreStampedAndEscaped)
{
    view.Engine("engine connected: version 2005.127, 2 ports");
    view.Engine("lost the engine at 127.0.0.1:8000: odd\x1b[2Jtext");
    EXPECT_THAT(lines, ElementsAre(Stamp + " engine connected: version 2005.127, 2 ports",
                                   Stamp + " lost the engine at 127.0.0.1:8000: odd<0x1b>[2Jtext"));
}

TEST_F(View, RefusedLinesAreCountedOnceTheOutputTakesAgain)
{
    refuse = 3;
    for (int i = 0; i < 3; ++i)
        view.OnFrameSent(1, RawFrame("N0CALL>APRS:lost"));
    view.OnFrameSent(1, RawFrame("N0CALL>APRS:back"));
    EXPECT_THAT(lines, ElementsAre(Stamp + " 3 lines not shown: standard output not read",
                                   Stamp + " [1] sent    N0CALL>APRS:back"));
}

TEST_F(View, RoomAgainTellsTheCountAtOnceAndOnlyOnce)
{
    view.OutputHasRoom();
    EXPECT_THAT(lines, IsEmpty()) << "nothing was refused";
    refuse = 3;
    for (int i = 0; i < 2; ++i)
        view.OnFrameSent(1, RawFrame("N0CALL>APRS:lost"));
    // A count the output refused too loses no line: it is told when room comes, and once.
    view.OutputHasRoom();
    EXPECT_THAT(lines, IsEmpty());
    view.OutputHasRoom();
    view.OutputHasRoom();
    view.OnFrameSent(1, RawFrame("N0CALL>APRS:back"));
    EXPECT_THAT(lines, ElementsAre(Stamp + " 2 lines not shown: standard output not read",
                                   Stamp + " [1] sent    N0CALL>APRS:back"));
}

TEST_F(View, AStoppedViewWritesNothing)
{
    view.Heard(1, RawFrame("N0CALL>APRS,RELAY:x"));
    view.Stop();
    EXPECT_FALSE(view.On());
    view.HeardDone();
    view.Heard(1, RawFrame("N0CALL>APRS,RELAY:x"));
    view.OnDecision(1, decision(Verdict::Repeat, Reason::None));
    view.OnFrameSent(2, RawFrame("N0CALL>APRS,RELAY*:x"));
    view.OnMessageSent(1, 'M', "N0NODE", "BEACON", "hello");
    view.OnNoSuchPort(2, 'K', "", "", RawFrame("N0CALL>APRS,RELAY*:x"));
    view.HeardDone();
    view.Engine("engine closed the connection");
    EXPECT_THAT(lines, IsEmpty());
}

// A second output (the traffic log) takes every line too; each output counts what it refused on
// its own, and one stopped for good leaves the other going.
TEST_F(View, EveryOutputGetsTheLinesAndCountsItsOwnRefusals)
{
    std::vector<std::string> logged;
    const std::size_t second = view.AddOutput([&](std::string_view line) {
        logged.emplace_back(line);
        return true;
    });
    EXPECT_EQ(second, 1u);
    refuse = 1;
    view.OnFrameSent(1, RawFrame("N0CALL>APRS:one"));
    view.OutputHasRoom(second);
    view.Engine("engine closed the connection");
    EXPECT_THAT(lines, ElementsAre(Stamp + " 1 lines not shown: standard output not read",
                                   Stamp + " engine closed the connection"));
    EXPECT_THAT(logged, ElementsAre(Stamp + " [1] sent    N0CALL>APRS:one", Stamp + " engine closed the connection"));
    view.Stop(0);
    EXPECT_TRUE(view.On());
    view.OnFrameSent(2, RawFrame("N0CALL>APRS:two"));
    EXPECT_EQ(lines.size(), 2u) << "the stopped output takes nothing";
    EXPECT_THAT(logged.back(), Stamp + " [2] sent    N0CALL>APRS:two");
    view.Stop(second);
    EXPECT_FALSE(view.On());
}

// The digipeater behind the view's stage, as a test plays it: what it does with the frame it is
// handed, and the view's lines at the moment it is handed it.
struct NextStage : FrameHandler {
    std::function<void(int port, const ax25::FrameView& frame)> walk;
    const std::vector<std::string>* lines = nullptr;
    std::vector<std::string> linesWhenHanded;
    std::size_t linesWhenDone = 0;
    int port = 0;
    std::string frame;

    void OnFrame(int heardPort, const ax25::FrameView& view) override
    {
        linesWhenHanded = *lines;
        port = heardPort;
        frame = view.Bytes();
        if (walk)
            walk(heardPort, view);
        linesWhenDone = lines->size();
    }
};

struct StageCase {
    const char* name;
    // What the digipeater does: decide (or not), and send on the frame's account (or not).
    std::function<void(TrafficView& view)> walk;
    std::size_t writtenDuringWalk;  // a frame sent brings the heard line out before its own
    std::vector<std::string> lines;
};

void PrintTo(const StageCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeardStage : public View, public ::testing::WithParamInterface<StageCase> {
protected:
    HeardStage() { next.lines = &lines; }

    NextStage next;
    HeardFrames heard{view, next};
};

TEST_P(HeardStage, HandsTheFrameOnAndWritesItsLineOnceTheWalkIsOver)
{
    next.walk = [this](int, const ax25::FrameView&) { GetParam().walk(view); };
    const std::string raw = RawFrame("N0CALL>APRS,RELAY:hello");
    heard.OnFrame(1, ax25::DecodeFrame(raw));
    EXPECT_THAT(next.linesWhenHanded, IsEmpty());
    EXPECT_EQ(next.linesWhenDone, GetParam().writtenDuringWalk);
    EXPECT_EQ(next.port, 1);
    EXPECT_EQ(next.frame, raw);
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, HeardStage,
    ::testing::Values(
        StageCase{"NothingDecided", [](TrafficView&) {}, 0, {Stamp + " [1] heard   N0CALL>APRS,RELAY:hello"}},
        StageCase{"Refused",
                  [](TrafficView& view) { view.OnDecision(1, decision(Verdict::NotRepeated, Reason::Denied)); },
                  0,
                  {Stamp + " [1] not repeated (deny list) N0CALL>APRS,RELAY:hello"}},
        StageCase{"Repeated",
                  [](TrafficView& view) {
                      view.OnDecision(1, decision(Verdict::Repeat, Reason::None));
                      view.OnFrameSent(2, RawFrame("N0CALL>APRS,RELAY*:hello"));
                  },
                  2,
                  {Stamp + " [1] heard   N0CALL>APRS,RELAY:hello", Stamp + " [2] sent    N0CALL>APRS,RELAY*:hello"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewTime, LocalDateAndTime)
{
    EXPECT_THAT(ViewTimeText(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

}  // namespace
}  // namespace kestrel::test
