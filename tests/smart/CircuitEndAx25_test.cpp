// Circuit ends that hand frames over as an AX.25 2.0 TNC: each frame goes out once; frames sent
// go again only on a REJ or after T1; the station's RR is answered only when it polls.
#include <string>
#include <vector>

#include "ax25/Frame.h"
#include "smart/VirtualTnc.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LinkState = CircuitEnd::LinkState;
using HandOver = CircuitEnd::HandOver;

class Ax25Way : public Queued {
protected:
    Ax25Way()
    {
        a.SetHandOver(HandOver::Ax25);
        b.SetHandOver(HandOver::Ax25);
    }

    // The raw frames the link sent as "port:control" in hex, C (command) or R (response) after it.
    std::string SentFrames()
    {
        std::string out;
        for (const AgwWire& message : Sent()) {
            if (message.kind != 'K')
                continue;
            if (!out.empty())
                out += ' ';
            const bool command = ax25::DirectionOf(message.data) == ax25::Direction::Command;
            out += std::to_string(message.portByte + 1) + ":" +
                   Hex(std::string(1, static_cast<char>(ControlOf(message.data)))) + (command ? "C" : "R");
        }
        return out;
    }
};

// ---- Frames handed over ----

struct HandOverCase {
    const char* name;
    HandOver way;
    std::vector<std::vector<std::string>> sent;  // what goes to N0B after each frame handed over
};

class HandOverWays : public Queued, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverWays, EachFrameHandedOverSends)
{
    b.SetHandOver(GetParam().way);
    for (int ns = 0; ns < 3; ++ns) {
        ASSERT_TRUE(b.Store(ns, Numbered(ns)));
        EXPECT_EQ(SentTexts(), GetParam().sent[static_cast<std::size_t>(ns)]) << "after frame " << ns;
    }
    EXPECT_TRUE(b.T1Running());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HandOverWays,
    ::testing::Values(
        // The window again from the first frame not acknowledged, every time.
        HandOverCase{"Eager",
                     HandOver::Eager,
                     {{"N0A>N0B:f0"}, {"N0A>N0B:f0", "N0A>N0B:f1"}, {"N0A>N0B:f0", "N0A>N0B:f1", "N0A>N0B:f2"}}},
        HandOverCase{"Ax25", HandOver::Ax25, {{"N0A>N0B:f0"}, {"N0A>N0B:f1"}, {"N0A>N0B:f2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ax25Way, AFullWindowHoldsNewFramesUntilTheStationAcknowledges)
{
    ASSERT_EQ(b.Window(), 3);
    for (int ns = 0; ns < 5; ++ns)
        ASSERT_TRUE(b.Store(ns, Numbered(ns)));
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0", "N0A>N0B:f1", "N0A>N0B:f2"));
    EXPECT_EQ(b.VS(), 3);
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <SendInfo> <N0B> Window full, bNS(3) waits for bNR(0)"));

    // Two acknowledged: the two frames held back go, and the RR itself gets no answer.
    FromB(SControl(0x01, 2));
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f3", "N0A>N0B:f4"));
    EXPECT_EQ(b.VA(), 2);
    EXPECT_EQ(b.VS(), 5);
}

// A frame the first station sent with P set is not a poll of the far hop.
TEST_F(Ax25Way, FrameHandedOnLeavesWithoutThePollOfItsStation)
{
    FromA(IControl(0, 0, true));
    EXPECT_EQ(SentFrames(), "2:00C 1:31R");
}

TEST_F(Ax25Way, BusyStationGetsNoFramesUntilItsRR)
{
    FromB(SControl(0x05, 0));  // RNR
    ASSERT_TRUE(b.Store(0, Numbered(0)));
    EXPECT_EQ(SentFrames(), "");
    FromB(SControl(0x01, 0));
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0"));
}

// ---- The station's supervisory frames ----

struct AnswerCase {
    const char* name;
    std::uint8_t control;  // what N0B sends, N(R) 1
    Dir dir;
    const char* sent;
};

class Answers : public Ax25Way, public ::testing::WithParamInterface<AnswerCase> {};

// b has received two frames (V(R) 2) and sent two; one is still outstanding after the frame.
TEST_P(Answers, OnlyAPollIsAnsweredAndWithTheFinalBit)
{
    FromB(IControl(0));
    FromB(IControl(1));
    ASSERT_TRUE(b.Store(0, Numbered(0)));
    ASSERT_TRUE(b.Store(1, Numbered(1)));
    Sent();

    FromB(GetParam().control, GetParam().dir);
    EXPECT_EQ(SentFrames(), GetParam().sent);
    EXPECT_EQ(b.VA(), 1);
    EXPECT_TRUE(b.T1Running()) << "frame 1 is still outstanding";
}

INSTANTIATE_TEST_SUITE_P(Supervisory, Answers,
                         ::testing::Values(AnswerCase{"RRCommand", SControl(0x01, 1), Dir::Command, ""},
                                           AnswerCase{"RRResponse", SControl(0x01, 1), Dir::Response, ""},
                                           AnswerCase{"RRFinalNotPolledFor", SControl(0x01, 1, true), Dir::Response,
                                                      ""},
                                           AnswerCase{"RNRCommand", SControl(0x05, 1), Dir::Command, ""},
                                           AnswerCase{"RRPoll", SControl(0x01, 1, true), Dir::Command, "2:51R"},
                                           AnswerCase{"RNRPoll", SControl(0x05, 1, true), Dir::Command, "2:51R"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ax25Way, AllAcknowledgedStopsT1AndStartsT3)
{
    StoreInB(2);
    FromB(SControl(0x01, 2));
    EXPECT_EQ(SentFrames(), "");
    EXPECT_FALSE(b.T1Running());
    EXPECT_TRUE(b.T3Running());
}

// ---- Sending again ----

struct RejectCase {
    const char* name;
    std::uint8_t control;
    const char* sent;
    std::uint8_t va;
};

class Rejects : public Ax25Way, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejects, SendAgainFromTheirNR)
{
    StoreInB(3);
    FromB(GetParam().control);
    EXPECT_EQ(SentFrames(), GetParam().sent);
    EXPECT_EQ(b.VA(), GetParam().va);
    EXPECT_EQ(b.VS(), 3);
    EXPECT_TRUE(b.T1Running());
}

INSTANTIATE_TEST_SUITE_P(NR, Rejects,
                         ::testing::Values(RejectCase{"FromTheFirst", SControl(0x09, 0), "2:00C 2:02C 2:04C", 0},
                                           RejectCase{"FromTheSecond", SControl(0x09, 1), "2:02C 2:04C", 1},
                                           RejectCase{"PollAnsweredFirst", SControl(0x09, 2, true), "2:11R 2:04C", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ax25Way, T1ExpiryPollsAndSendsAgainFromTheNROfTheAnswer)
{
    StoreInB(3);
    FromB(SControl(0x01, 1));  // frame 0 acknowledged: T1 counts afresh
    loop.AdvanceMs(b.T1() - 1);
    EXPECT_EQ(SentFrames(), "");

    loop.AdvanceMs(1);
    EXPECT_EQ(SentFrames(), "2:11C");
    EXPECT_EQ(b.State(), LinkState::Recovery);
    EXPECT_TRUE(b.T1Running());
    EXPECT_FALSE(b.T3Running());
    loop.AdvanceMs(b.T1());
    EXPECT_EQ(SentFrames(), "2:11C") << "unanswered, each T1 polls again and sends no frame";

    // An RR without the final bit is no answer yet.
    FromB(SControl(0x01, 1), Dir::Response);
    EXPECT_EQ(SentFrames(), "");
    EXPECT_EQ(b.State(), LinkState::Recovery);

    FromB(SControl(0x01, 2, true), Dir::Response);
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f2"));
    EXPECT_EQ(b.State(), LinkState::Connected);
    EXPECT_EQ(b.VA(), 2);
    EXPECT_TRUE(b.T1Running());

    FromB(SControl(0x01, 3));
    EXPECT_EQ(SentFrames(), "");
    EXPECT_FALSE(b.T1Running());
    EXPECT_TRUE(b.T3Running());
}

TEST_F(Ax25Way, AnswerAcknowledgingEverythingSendsNothingAgain)
{
    StoreInB(2);
    loop.AdvanceMs(b.T1());
    ASSERT_EQ(SentFrames(), "2:11C");
    FromB(SControl(0x01, 2, true), Dir::Response);
    EXPECT_EQ(SentFrames(), "");
    EXPECT_EQ(b.State(), LinkState::Connected);
    EXPECT_FALSE(b.T1Running());
    EXPECT_TRUE(b.T3Running());
}

TEST_F(Ax25Way, IdleT3PollsAsTheEagerWayDoes)
{
    FromB(SControl(0x01, 0));  // nothing outstanding: T3 runs
    loop.AdvanceMs(b.T3());
    EXPECT_EQ(SentFrames(), "2:11C");
    EXPECT_EQ(b.State(), LinkState::Connected);
}

// ---- I-frames from the station ----

TEST_F(Ax25Way, FrameInSequenceGoesOnAloneAndIsAcknowledgedOnce)
{
    FromA(IControl(0));
    EXPECT_EQ(SentFrames(), "2:00C 1:21R");
    FromA(IControl(1));
    EXPECT_EQ(SentFrames(), "2:02C 1:41R");
    EXPECT_EQ(b.VS(), 2);
}

// Frames crossing: each hop's frame carries the V(R) of the end that sends it.
TEST_F(Ax25Way, FramesCrossingCarryTheVROfTheEndSendingThem)
{
    FromA(IControl(0));
    Sent();
    FromB(IControl(0, 1));  // N0B answers: a sends it to N0A with a's V(R) 1, b acknowledges it
    EXPECT_EQ(SentFrames(), "1:20C 2:21R");
    FromA(IControl(1, 1));
    EXPECT_EQ(SentFrames(), "2:22C 1:41R");
}

// A frame waiting for the station carries the acknowledgement in place of an RR.
TEST_F(Ax25Way, FrameWaitingForTheStationCarriesTheAcknowledgement)
{
    FromA(SControl(0x05, 0));  // N0A is busy
    FromB(IControl(0));        // kept at a for N0A
    ASSERT_EQ(SentFrames(), "2:21R");
    FromA(IControl(0));  // N0A's frame says it is ready again
    EXPECT_EQ(SentFrames(), "2:20C 1:20C");
}

TEST_F(Ax25Way, FramesAfterAGapGetOneREJ)
{
    FromA(IControl(1));
    FromA(IControl(2));
    EXPECT_EQ(SentFrames(), "1:09R");
    FromA(IControl(2, 0, true));
    EXPECT_EQ(SentFrames(), "1:11R") << "a poll is still answered";
    FromA(IControl(0));
    EXPECT_EQ(SentFrames(), "2:00C 1:21R");
    FromA(IControl(2));
    EXPECT_EQ(SentFrames(), "1:29R") << "a new gap, a new REJ";
    EXPECT_THAT(b.QueueEntry(2), IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
