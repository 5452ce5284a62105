/*
 * Plays the two stations of a virtual circuit against its two ends, a for N0A on port 1 and b for
 * N0B on port 2, and checks what the ends do with each frame. A frame taken by one end is stored
 * in the other end's queue and sent from there, so many expectations list traffic on both ports,
 * in the order it left. Reading the sent frames also drains them, and the log is cleared
 * separately, so a test drops the traffic of its own preparation before the step it checks. Time
 * moves only when a test advances the manual clock, which lets timer expiry be pinned to the
 * millisecond. The connected fixture is the usual start, with table-driven cases for states,
 * acknowledgements, control bytes and failures.
 */
#include "smart/CircuitEnd.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "smart/VirtualTnc.h"

namespace kestrel {

// DiscPending is entered by nothing, and 2 is no state at all: their rows set the state directly.
struct CircuitEndTestAccess {
    // Writes the field alone: no transition is logged and no timer starts or stops, so the end
    // keeps the timers it had.
    static void SetState(CircuitEnd& end, CircuitEnd::LinkState state) { end.state_ = state; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CircuitEnd. A failed comparison then reads State(5), the same form the log uses.
static void PrintTo(CircuitEnd::LinkState state, std::ostream* out)
{
    *out << "State(" << static_cast<int>(state) << ")";
}

}  // namespace kestrel

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using LinkState = CircuitEnd::LinkState;
constexpr LinkState S0 = LinkState::Created;
constexpr LinkState S1 = LinkState::Disconnected;
constexpr LinkState S3 = LinkState::Setup;
constexpr LinkState S4 = LinkState::DiscPending;
constexpr LinkState S5 = LinkState::Connected;
constexpr LinkState S6 = LinkState::Recovery;
// A scoped enumeration can hold any value of its underlying type, so the cast is well defined even
// without an enumerator for 2.
constexpr LinkState Unused = static_cast<LinkState>(2);

// ---- The state table ----

constexpr int ANY = -1;

// One row: a frame with this control byte arrives in this state, and the remaining fields say what
// must follow. A row that leaves out t1 or t3 gets ANY, and that timer is then not checked.
struct StateCase {
    const char* name;
    LinkState state;
    std::uint8_t control;  // what station N0A sends
    Dir dir;
    // Hex control bytes in the order sent, separated by spaces; an empty string demands silence.
    // "2:00 1:21" means the partner sent first.
    const char* sent;  // what goes out, "port:control"
    LinkState after;
    int t1 = ANY;  // 0 stopped, 1 running
    int t3 = ANY;
    bool handled = true;
};

class StateTable : public VirtualTnc, public ::testing::WithParamInterface<StateCase> {
protected:
    // An end of N0A's in the state, brought there the way the circuit table or the station would,
    // so its timers run as they would there.
    CircuitEnd& Enter(LinkState state)
    {
        // The fixture's end is already connected, but without running timers. The connected states
        // therefore go back to Disconnected first and connect by SABM, which starts T1 and T3 as
        // the Disconnected_SABM rows require.
        switch (state) {
        case S0:
            return Unstarted();
        case S1:
            a.StartDisconnected();  // as the table starts a new circuit's end
            return a;
        case S3:
        case S5:
        case S6:
            a.StartDisconnected();
            FromA(0x3F);  // SABM: UA, connected, T1 and T3 running
            // Setup is reached from Connected, since a UA that nobody asked for makes the end send
            // its own SABM.
            if (state == S3)
                FromA(0x73);  // UA while connected: SABM sent, T1 only
            // Advancing by exactly T1 is enough to fire it, and T3 is still pending then: by
            // default 15000 ms against 30000.
            if (state == S6)
                loop.AdvanceMs(a.T1());  // T1 runs out: RR sent, T1 only
            return a;
        default:
            CircuitEndTestAccess::SetState(a, state);
            return a;
        }
    }
};

TEST_P(StateTable, AnswersAndMovesAsTheTableSays)
{
    const StateCase& c = GetParam();
    CircuitEnd& end = Enter(c.state);
    // A wrong starting state would make the expectations below meaningless, so the test stops
    // here.
    ASSERT_EQ(end.State(), c.state);
    // Enter has sent frames of its own, for example 1:73 and 1:3F on the way to Setup. They must
    // not count as the answer to the frame under test.
    Sent();
    ClearLog();

    EXPECT_EQ(FromA(end, c.control, c.dir), c.handled);
    EXPECT_EQ(SentControls(), c.sent);
    EXPECT_EQ(end.State(), c.after);
    if (c.t1 != ANY) {
        EXPECT_EQ(end.T1Running(), c.t1 == 1) << "T1";
    }
    if (c.t3 != ANY) {
        EXPECT_EQ(end.T3Running(), c.t3 == 1) << "T3";
    }
}

// The direction decides what bit 0x10 means: 0x11 as a command is a poll that wants an answer, as
// a response it is the final bit that ends Recovery. Several rows differ in nothing else.
constexpr Dir C = Dir::Command;
constexpr Dir R = Dir::Response;

// I-frames carry N(S) in bits 1 to 3, so 0x06 is N(S) 3 and 0x04 is N(S) 2, both out of sequence
// while V(R) is 0 and answered by REJ 0x19. After a frame in sequence V(R) is 1, and RR 0x01 goes
// out as 0x21. Where a poll gives "1:11 1:01", the first frame answers the poll and the second is
// the RR an end sends when its queue holds nothing.
const StateCase stateCases[] = {
    // Controls: I 00 (10 with P), RR 01/11, RNR 05/15, REJ 09/19, UI 03, DM 0F/1F, SABM 2F/3F, DISC 43/53,
    // UA 63/73, FRMR 87. Sent supervisory frames carry V(R) in the top bits.
    {"Disconnected_I", S1, 0x00, C, "1:0F", S1, 0, 0},
    {"Disconnected_IPoll", S1, 0x10, C, "1:1F", S1},
    {"Disconnected_RR", S1, 0x01, C, "1:0F", S1},
    {"Disconnected_RNR", S1, 0x05, C, "1:0F", S1},
    {"Disconnected_REJ", S1, 0x09, C, "1:0F", S1},
    {"Disconnected_UI", S1, 0x03, C, "1:0F", S1},
    {"Disconnected_DM", S1, 0x0F, R, "", S1, 0, 0},
    {"Disconnected_SABMPoll", S1, 0x3F, C, "1:73", S5, 1, 1},
    {"Disconnected_SABM", S1, 0x2F, C, "1:63", S5, 1, 1},
    {"Disconnected_DISCPoll", S1, 0x53, C, "1:1F", S1},
    {"Disconnected_UAFinal", S1, 0x73, R, "1:1F", S1},
    {"Disconnected_FRMR", S1, 0x87, R, "1:0F", S1},

    {"Setup_DM", S3, 0x0F, R, "", S1, 0, 0},
    {"Setup_DMFinal", S3, 0x1F, R, "", S1, 0, 0},
    {"Setup_SABMPoll", S3, 0x3F, C, "1:73", S3, 1, 0},
    {"Setup_DISCPoll", S3, 0x53, C, "1:1F", S1, 0, 0},
    {"Setup_UAFinal", S3, 0x73, R, "", S5, 0, 1},
    {"Setup_I", S3, 0x00, C, "", S3, 1},
    {"Setup_IPoll", S3, 0x10, C, "1:1F", S3, 1},
    {"Setup_RRPoll", S3, 0x11, C, "1:1F", S3},
    {"Setup_RRFinal", S3, 0x11, R, "", S3},
    {"Setup_REJ", S3, 0x09, C, "", S3},
    {"Setup_UI", S3, 0x03, C, "", S3},
    {"Setup_FRMR", S3, 0x87, R, "", S3},

    {"DiscPending_DM", S4, 0x0F, R, "", S1, 0, 0},
    {"DiscPending_UAFinal", S4, 0x73, R, "", S1, 0, 0},
    {"DiscPending_SABMPoll", S4, 0x3F, C, "1:1F", S4},
    {"DiscPending_DISCPoll", S4, 0x53, C, "1:73", S4},
    {"DiscPending_IPoll", S4, 0x10, C, "1:1F", S4},
    {"DiscPending_RRPoll", S4, 0x11, C, "1:1F", S4},
    {"DiscPending_RR", S4, 0x01, C, "", S4},
    {"DiscPending_FRMR", S4, 0x87, R, "", S4},

    {"Connected_SABMPollBeforeData", S5, 0x3F, C, "1:73", S5, 0, 1},
    {"Connected_DISCPoll", S5, 0x53, C, "1:73", S1, 0, 0},
    {"Connected_DM", S5, 0x0F, R, "", S1, 0, 0},
    {"Connected_UAFinal", S5, 0x73, R, "1:3F", S3, 1, 0},
    {"Connected_FRMR", S5, 0x87, R, "1:3F", S3, 1, 0},
    {"Connected_RR", S5, 0x01, C, "1:01", S5, 1, 1},
    {"Connected_RRPoll", S5, 0x11, C, "1:11 1:01", S5, 1, 1},
    {"Connected_RRFinal", S5, 0x11, R, "1:01", S5, 1, 1},
    {"Connected_RNR", S5, 0x05, C, "", S5, 1, 1},
    {"Connected_RNRPoll", S5, 0x15, C, "1:11", S5, 1, 1},
    {"Connected_REJ", S5, 0x09, C, "1:01", S5, 0, 1},
    {"Connected_REJPoll", S5, 0x19, C, "1:11 1:01", S5, 0, 1},
    // The partner sends the frame on (port 2) before this end answers with V(R) 1.
    {"Connected_IInSequence", S5, 0x00, C, "2:00 1:21", S5},
    {"Connected_IInSequencePoll", S5, 0x10, C, "1:11 2:10 1:31", S5},
    {"Connected_IOutOfSequence", S5, 0x06, C, "1:19", S5},
    {"Connected_UI", S5, 0x03, C, "", S5},

    {"Recovery_SABMPollBeforeData", S6, 0x3F, C, "1:73", S5, 0, 1},
    {"Recovery_DISCPoll", S6, 0x53, C, "1:73", S1, 0, 0},
    {"Recovery_DM", S6, 0x0F, R, "", S1, 0, 0},
    {"Recovery_UAFinal", S6, 0x73, R, "1:3F", S3, 1, 0},
    {"Recovery_FRMR", S6, 0x87, R, "1:3F", S3, 1, 0},
    {"Recovery_RRFinal", S6, 0x11, R, "", S5, 0, 1},
    {"Recovery_RRResponseWithoutFinal", S6, 0x01, R, "1:01", S6, 1, 1},
    {"Recovery_RR", S6, 0x01, C, "1:01", S6, 1, 1},
    {"Recovery_RRPoll", S6, 0x11, C, "1:11 1:01", S6, 1, 1},
    {"Recovery_RNRFinal", S6, 0x15, R, "", S6, 0, 1},
    {"Recovery_RNR", S6, 0x05, C, "", S6, 1, 1},
    {"Recovery_RNRPoll", S6, 0x15, C, "1:11", S6, 1, 1},
    {"Recovery_REJFinal", S6, 0x19, R, "", S6, 0, 1},
    {"Recovery_REJ", S6, 0x09, C, "1:01", S6, 1, 1},
    {"Recovery_REJPoll", S6, 0x19, C, "1:11 1:01", S6, 1, 1},
    {"Recovery_IInSequence", S6, 0x00, C, "2:00 1:21", S6, 1},
    {"Recovery_IInSequencePoll", S6, 0x10, C, "1:11 2:10 1:31 1:21", S6, 1},
    {"Recovery_IOutOfSequence", S6, 0x04, C, "1:19", S6, 1},
    {"Recovery_UI", S6, 0x03, C, "", S6},

    {"Created_RefusesEveryFrame", S0, 0x00, C, "", S0, 0, 0, false},
    {"Created_RefusesSABM", S0, 0x3F, C, "", S0, 0, 0, false},
    {"UnusedStateTwo_Refuses", Unused, 0x3F, C, "", Unused, 0, 0, false},
};

// The row's name becomes part of the test name, so names must be unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, StateTable, ::testing::ValuesIn(stateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Frames from the station ----

TEST_F(VirtualTnc, PostLogsTheDecodedFrameAndTheState)
{
    Post(a, Frame("N0A>N0B,N0DIG*:hi", IControl(0, 0, true)));
    const auto lines = Lines();
    // Handling the frame logs more after the decoding, so only a minimum is required; the
    // assertion also keeps the indexing below in range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "{VL2TNC} From(1:N0A) To(N0B) VIA(N0DIG) Kind(I) R(0) S(0) Type(I) PID(F0) Len(2)");
    EXPECT_EQ(lines[1], "{VL2TNC} Poll Bit is PF(16)");
    EXPECT_EQ(lines[2], "{VL2TNC} Command/Resp Poll(TRUE) Final(FALSE)");
    EXPECT_EQ(lines[3], "{VL2TNC} FSM=LAPB_CONNECTED");
    // The poll bit stays readable after Post has returned.
    EXPECT_TRUE(a.PF());
}

TEST_F(VirtualTnc, PostInTheCreatedStateDecodesButDoesNotHandle)
{
    CircuitEnd& created = Unstarted();
    ClearLog();
    // The same 0x11 is logged as Final, not Poll, because it comes as a response. The list is
    // exact: the FSM line of the test above must be absent, as refusal comes after decoding and
    // before the state is handled.
    EXPECT_FALSE(FromA(created, 0x11, R));
    EXPECT_THAT(Lines(), ElementsAre("{VL2TNC} From(1:N0A) To(N0B) VIA() Kind(S) R(0) S(0) Type(RR) PID(00) Len(0)",
                                     "{VL2TNC} Poll Bit is PF(16)", "{VL2TNC} Command/Resp Poll(FALSE) Final(TRUE)"));
}

TEST_F(VirtualTnc, PostWhileInactiveIsRefusedUndecoded)
{
    a.SetActive(false);
    // N(S) 0 would be in sequence, so V(R) still being 0 shows that the frame was not taken.
    EXPECT_FALSE(FromA(IControl(0)));
    EXPECT_THAT(Lines(), ElementsAre("{VL2TNC} Virtual TNC Object (N0A) not active"));
    EXPECT_EQ(SentControls(), "");
    EXPECT_EQ(a.VR(), 0);
}

// ---- I-frame reception ----

TEST_F(VirtualTnc, FrameOutOfSequenceIsRejectedEveryTimeAndDropped)
{
    EXPECT_TRUE(FromA(IControl(2)));
    EXPECT_TRUE(FromA(IControl(2)));
    // V(R) is 0, so N(S) 2 is refused with REJ asking for 0. The repeat gets a second REJ; an
    // earlier one does not suppress it.
    EXPECT_EQ(SentControls(), "1:19 1:19");
    EXPECT_EQ(a.VR(), 0);
    EXPECT_EQ(b.QueueEnd(), 0);
    EXPECT_TRUE(b.QueueEntry(2).empty());
}

// Each frame is stored at the partner, which sends its window at once, before this end answers.
TEST_F(VirtualTnc, FrameInSequenceIsStoredAtThePartnerAsReceived)
{
    const std::string first = Frame("N0A>N0B:one", IControl(0, 0));
    const std::string second = Frame("N0A>N0B:two", IControl(1, 0));
    Post(a, first);
    Post(a, second);
    EXPECT_EQ(b.QueueEntry(0), first);
    EXPECT_EQ(b.QueueEntry(1), second);
    EXPECT_EQ(a.VR(), 2);
    EXPECT_TRUE(a.DataReceived());
    // The first frame gives 2:00 and then RR with N(R) 1. N0B has acknowledged nothing, so storing
    // the second makes b send its window again from frame 0, 2:00 and 2:02, before a answers with
    // N(R) 2, which is 0x41.
    EXPECT_EQ(SentControls(), "2:00 1:21 2:00 2:02 1:41");
}

TEST_F(VirtualTnc, PartnerStoresTheFrameUnderItsOwnNumberAndSendsItUnchanged)
{
    const std::string frame = Frame("N0A>N0B,N0DIG*:data", IControl(0, 0));
    Post(a, frame);
    EXPECT_EQ(b.QueueEntry(0), frame);
    EXPECT_EQ(b.QueueEnd(), 1);
    // Outgoing frames get the sending end's V(R) as their N(R). The bytes come out equal here
    // because b has received nothing, so its V(R) is 0 like the N(R) in the frame.
    EXPECT_THAT(SentData(), Contains(frame));
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <Store> <N0B> Frame Stored at iNS(0) Next to be stored at bVS(1)"));
}

TEST_F(VirtualTnc, SABMAfterDataIsAnsweredAndResetsNothing)
{
    // This one frame sets DataReceived and so separates the case from the
    // Connected_SABMPollBeforeData row, where the SABM restarts the link.
    FromA(IControl(0));
    Sent();
    ClearLog();
    FromA(0x3F);
    EXPECT_EQ(SentControls(), "1:73");
    EXPECT_EQ(a.VR(), 1);
    EXPECT_EQ(b.QueueEnd(), 1);
    EXPECT_THAT(Lines(), Not(Contains("{VL2TNC} <Clr_Ex>")));
}

TEST_F(VirtualTnc, FullPartnerQueueRefusesWithRNRUntilTheOtherStationAcknowledges)
{
    // Seven is the most the queue takes. Entries are numbered modulo 8, and a queue end equal to
    // V(A) means an empty queue, so an eighth unacknowledged frame would bring the end round to
    // V(A) and a full queue would look empty.
    for (int ns = 0; ns < 7; ++ns)
        FromA(IControl(ns));
    ASSERT_EQ(a.VR(), 7);
    ASSERT_EQ(b.QueueEnd(), 7);
    Sent();
    ClearLog();

    // An eighth frame would fill the queue; the station must send it again.
    const std::string eighth = Frame("N0A>N0B:eight", IControl(7));
    Post(a, eighth);
    // RNR 0x15 with V(R) 7 in the top three bits: 0x15 + 0xE0 = 0xF5. V(R) stays at 7, so the
    // station knows which frame to repeat.
    EXPECT_EQ(SentControls(), "1:F5");
    EXPECT_EQ(a.VR(), 7);
    EXPECT_TRUE(a.OwnBusy());
    EXPECT_TRUE(b.QueueEntry(7).empty());
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <Store> <N0B> Frame iNS(7) will make queue full -DISCARD-"));

    // Acknowledging nothing new leaves the refusal standing.
    FromB(SControl(0x01, 0));
    EXPECT_TRUE(a.OwnBusy());
    Sent();

    // N0B acknowledges three frames: N0A is polled to go on, and b sends from the new V(A).
    FromB(SControl(0x01, 3));
    // 0xF1 is RR 0x11 with V(R) 7. The window of three then starts at V(A) 3: N(S) 3, 4 and 5 are
    // 06, 08 and 0A.
    EXPECT_EQ(SentControls(), "1:F1 2:06 2:08 2:0A");
    EXPECT_FALSE(a.OwnBusy());
    EXPECT_EQ(b.VA(), 3);

    Post(a, eighth);
    // V(R) wraps from 7 to 0, and the RR that follows is therefore a plain 0x01. The eighth frame
    // is stored in entry 7 but not sent yet, as the window still covers 3 to 5.
    EXPECT_EQ(a.VR(), 0);
    EXPECT_EQ(b.QueueEntry(7), eighth);
    EXPECT_EQ(SentControls(), "2:06 2:08 2:0A 1:01");
}

// ---- Sending to the station ----

TEST_F(Queued, SendInfoSendsAWindowFromVAEveryTime)
{
    StoreInB(5);
    b.SendInfo();
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0", "N0A>N0B:f1", "N0A>N0B:f2"));
    // Sending does not move V(A), so a second call repeats the same window. An acknowledgement is
    // what moves it: after N(R) 2 below, the window is frames 2 to 4.
    b.SendInfo();
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0", "N0A>N0B:f1", "N0A>N0B:f2"));
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <SendInfo> <N0B> Frames Queued->Sending bNS(0) bVS(5)"));
    EXPECT_TRUE(b.T1Running());

    FromB(SControl(0x01, 2));
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f2", "N0A>N0B:f3", "N0A>N0B:f4"));
}

TEST_F(Queued, WindowZeroSendsOneFrame)
{
    StoreInB(3);
    // A window of zero still lets one frame out, so the queue can drain as acknowledgements come
    // in.
    b.SetWindow(0);
    b.SendInfo();
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0"));
}

TEST_F(Queued, PeerBusyGetsRRInsteadOfFrames)
{
    StoreInB(2);
    FromB(SControl(0x05, 0));  // RNR
    b.SendInfo();
    // The RNR itself draws no answer, so this single RR comes from SendInfo, which holds back both
    // queued frames while the peer is busy.
    EXPECT_EQ(SentControls(), "2:01");
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <SendInfo> <N0B> Remote is Busy, RR(0)"));
}

TEST_F(Queued, AnEmptyEntryIsNeverSent)
{
    ASSERT_TRUE(b.Store(0, Numbered(0)));
    // Store accepts an empty frame and counts it. On sending, it ends the burst instead of being
    // skipped: f2 lies inside the window of three but stays back, as it would reach N0B out of
    // sequence.
    ASSERT_TRUE(b.Store(1, ""));
    ASSERT_TRUE(b.Store(2, Numbered(2)));
    Sent();
    b.SendInfo();
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0"));
}

TEST_F(Queued, AcknowledgedEntriesAreEmptied)
{
    StoreInB(3);
    FromB(SControl(0x01, 2));
    EXPECT_TRUE(b.QueueEntry(0).empty());
    EXPECT_TRUE(b.QueueEntry(1).empty());
    // N(R) 2 acknowledges the frames before number 2, not number 2 itself, which must stay for
    // sending again.
    EXPECT_FALSE(b.QueueEntry(2).empty());
}

TEST_F(Queued, StoreSendsAtOnce)
{
    EXPECT_TRUE(b.Store(0, Frame("N0A>N0B:f0", IControl(0))));
    // Store sends the window itself and starts T1; a caller needs no SendInfo after it.
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0"));
    EXPECT_TRUE(b.T1Running());
}

// A queue position, the N(R) that N0B then sends, and the result. An ignored N(R) leaves V(A)
// where it was and logs a line.
struct AckCase {
    const char* name;
    std::uint8_t va;
    std::uint8_t queueEnd;
    int nr;
    std::uint8_t vaAfter;
    bool ignored;
    const char* sent;  // what b sends from the queue after it
};

class Acknowledgement : public Queued, public ::testing::WithParamInterface<AckCase> {
protected:
    // b's queue at V(A) va and queue end queueEnd as the stations bring it there: frames stored up
    // to V(A) and acknowledged by N0B, then the frames outstanding stored after them.
    void Fill(std::uint8_t va, std::uint8_t queueEnd)
    {
        for (std::uint8_t entry = 0; entry != va; ++entry)
            ASSERT_TRUE(b.Store(entry, Numbered(entry)));
        // With V(A) 0 there is nothing to acknowledge, and the end already stands there.
        if (va != 0)
            FromB(SControl(0x01, va));
        // Wraps modulo 8: for V(A) 6 and queue end 1 it stores entries 6, 7 and 0.
        for (std::uint8_t entry = va; entry != queueEnd; entry = (entry + 1) & 7)
            ASSERT_TRUE(b.Store(entry, Numbered(entry)));
        ASSERT_EQ(b.VA(), va);
        ASSERT_EQ(b.QueueEnd(), queueEnd);
        Sent();
        ClearLog();
    }
};

TEST_P(Acknowledgement, MovesVAOnlyOverFramesOutstanding)
{
    const AckCase& c = GetParam();
    Fill(c.va, c.queueEnd);

    // N(R) counts if its distance from V(A) modulo 8 is no more than the number of frames
    // outstanding. With V(A) 6 and queue end 1 there are three: N(R) 7 is at distance 1 and taken,
    // N(R) 5 at distance 7 and ignored.
    FromB(SControl(0x01, c.nr));
    EXPECT_EQ(b.VA(), c.vaAfter);
    // An ignored N(R) does not stop the sending: b repeats its window from the old V(A), or sends
    // RR if nothing is outstanding.
    EXPECT_EQ(SentControls(), c.sent);
    const std::string line =
        "{VL2TNC} <AckOurs> <N0B> N(R)(" + std::to_string(c.nr) + ") outside the frames outstanding, ignored";
    EXPECT_EQ(capture.Logged(line), c.ignored);
    EXPECT_TRUE(b.T3Running());
}

// In JustBeforeTheWrap, N(R) 7 frees entry 6 and leaves 7 and 0, sent as 2:0E and 2:00. In
// AllAcrossTheWrap nothing is left, so RR goes out.
INSTANTIATE_TEST_SUITE_P(NR, Acknowledgement,
                         ::testing::Values(AckCase{"NothingNew", 0, 2, 0, 0, false, "2:00 2:02"},
                                           AckCase{"One", 0, 2, 1, 1, false, "2:02"},
                                           AckCase{"All", 0, 2, 2, 2, false, "2:01"},
                                           AckCase{"PastQueueEnd", 0, 2, 3, 0, true, "2:00 2:02"},
                                           AckCase{"FarPast", 0, 2, 7, 0, true, "2:00 2:02"},
                                           AckCase{"AcrossTheWrap", 6, 1, 0, 0, false, "2:00"},
                                           AckCase{"JustBeforeTheWrap", 6, 1, 7, 7, false, "2:0E 2:00"},
                                           AckCase{"AllAcrossTheWrap", 6, 1, 1, 1, false, "2:01"},
                                           AckCase{"PastQueueEndAcrossTheWrap", 6, 1, 2, 6, true, "2:0C 2:0E 2:00"},
                                           AckCase{"BehindVA", 6, 1, 5, 6, true, "2:0C 2:0E 2:00"},
                                           AckCase{"NothingOutstanding", 3, 3, 4, 3, true, "2:01"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Timers ----

TEST_F(Queued, SendInfoWithNothingQueuedSendsRRAndRestartsT3)
{
    b.SendInfo();
    EXPECT_EQ(SentControls(), "2:01");
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <SendInfo> <N0B> Frame bVS(0) is equal bNS, Nothing to send send RR(0)"));
    ASSERT_TRUE(b.T3Running());

    // One millisecond short and then the last one fixes the expiry at exactly T3.
    loop.AdvanceMs(b.T3() - 1);
    EXPECT_EQ(SentControls(), "");
    loop.AdvanceMs(1);
    EXPECT_EQ(SentControls(), "2:11");  // the T3 poll
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <T2Tick> T3 Timer Tick"));
    // The poll starts T3 anew, so an idle link is polled again after another full T3.
    loop.AdvanceMs(b.T3() - 1);
    EXPECT_EQ(SentControls(), "");
    loop.AdvanceMs(1);
    EXPECT_EQ(SentControls(), "2:11");
}

TEST_F(Queued, T3WithFramesQueuedSendsThem)
{
    // Set before anything is stored, because storing starts T1. With the default times T1 would
    // run out first and the end would go into Recovery.
    b.SetT1(3 * b.T3());  // T3 runs out first
    StoreInB(1);
    FromB(SControl(0x01, 0));  // starts T3
    Sent();
    loop.AdvanceMs(b.T3());
    // Queued frames go out in place of the idle poll.
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0"));
}

TEST_F(Queued, T1ExpiryResendsEntersRecoveryAndFinalRRBringsItBack)
{
    StoreInB(2);
    FromB(SControl(0x01, 0));  // nothing acknowledged: sent again, T1 and T3 running
    Sent();
    ASSERT_TRUE(b.T1Running() && b.T3Running());
    loop.AdvanceMs(b.T1() - 1);
    EXPECT_EQ(SentControls(), "");

    loop.AdvanceMs(1);
    // The expiry sends the window again from V(A), restarts T1 and stops T3, as the end now waits
    // for a final response.
    EXPECT_THAT(SentTexts(), ElementsAre("N0A>N0B:f0", "N0A>N0B:f1"));
    EXPECT_EQ(b.State(), S6);
    EXPECT_TRUE(b.T1Running());
    EXPECT_FALSE(b.T3Running());
    EXPECT_THAT(Lines(), Contains("{VL2TNC} <T1Tick> T1 Timer Tick"));

    // A response with the final bit both acknowledges the two frames and ends Recovery. It gets no
    // answer, unlike an RR command, which would draw an RR from an empty queue.
    FromB(SControl(0x01, 2, true), R);
    EXPECT_EQ(SentControls(), "");
    EXPECT_EQ(b.State(), S5);
    EXPECT_EQ(b.VA(), 2);
    EXPECT_FALSE(b.T1Running());
    EXPECT_TRUE(b.T3Running());
}

TEST_F(Queued, RecoverySendsAtMostOneBurstPerT1)
{
    StoreInB(2);
    loop.AdvanceMs(5 * b.T1());
    // T1 restarts with each expiry and nothing else sends meanwhile, so five expiries give five
    // bursts.
    EXPECT_EQ(SentData().size(), 10u);  // five bursts of two
    EXPECT_EQ(b.State(), S6);

    // All acknowledged without the final bit: each T1 still sends one RR, and only that.
    FromB(SControl(0x01, 2));
    EXPECT_EQ(SentControls(), "2:01");
    loop.AdvanceMs(b.T1() - 1);
    EXPECT_EQ(SentControls(), "");
    loop.AdvanceMs(1);
    EXPECT_EQ(SentControls(), "2:01");
    loop.AdvanceMs(4 * b.T1());
    EXPECT_EQ(SentControls(), "2:01 2:01 2:01 2:01");
    EXPECT_EQ(b.State(), S6);
}

TEST_F(VirtualTnc, SetupWaitsOnT1WithoutSendingAgain)
{
    FromA(0x73);  // UA while connected: SABM, LAPB_SETUP
    EXPECT_EQ(SentControls(), "1:3F");
    loop.AdvanceMs(10 * a.T1());
    // Ten expiries restart T1 without a second SABM, and the end stays in Setup until the station
    // says something.
    EXPECT_EQ(SentControls(), "");
    EXPECT_EQ(a.State(), S3);
    EXPECT_TRUE(a.T1Running());
}

TEST_F(VirtualTnc, TimersSetToZeroNeverFire)
{
    // The times must be zero before the SABM, which is what would start the timers.
    a.SetT1(0);
    a.SetT3(0);
    a.StartDisconnected();
    FromA(0x3F);
    Sent();
    loop.AdvanceMs(1000000);
    EXPECT_EQ(SentControls(), "");
}

// ---- Control frames ----

struct ControlCase {
    // The V(R) to reach first, the control byte passed to SendControl, and the byte that must go
    // out. Supervisory frames get V(R) in the top three bits: 0x19 with V(R) 5 is 0x19 + 0xA0 =
    // 0xB9. Unnumbered ones such as 0x63 leave unchanged.
    std::uint8_t vr;
    std::uint8_t control;
    std::uint8_t sent;
};

class ControlByte : public VirtualTnc, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlByte, SupervisoryFramesCarryVR)
{
    // V(R) is raised by receiving real frames, which works up to 7, the most that b's queue holds.
    for (int ns = 0; ns < GetParam().vr; ++ns)
        FromA(IControl(ns));
    ASSERT_EQ(a.VR(), GetParam().vr);
    Sent();
    a.SendControl(GetParam().control);
    const auto sent = SentData();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ControlOf(sent[0]), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlByte,
                         ::testing::Values(ControlCase{5, 0x01, 0xA1}, ControlCase{5, 0x11, 0xB1},
                                           ControlCase{5, 0x19, 0xB9}, ControlCase{7, 0x15, 0xF5},
                                           ControlCase{0, 0x01, 0x01}, ControlCase{5, 0x63, 0x63},
                                           ControlCase{5, 0x3F, 0x3F}, ControlCase{5, 0x1F, 0x1F}),
                         [](const auto& info) {
                             char name[24];
                             // V(R) is part of the name because 0x01 appears with both 5 and 0.
                             // The longest result, with a three-digit V(R), is 15 characters and
                             // fits the buffer.
                             std::snprintf(name, sizeof name, "VR%u_Control%02X", unsigned{info.param.vr},
                                           unsigned{info.param.control});
                             return std::string(name);
                         });

TEST_F(VirtualTnc, SendCtlCopiesTheTemplateAddressFieldWithItsPath)
{
    SetTemplate(a, RawFrame("N0B>N0A,N0DIG*,WIDE2-1:x", 0x00));
    a.SendControl(0x01);
    // One leading byte and four addresses of seven bytes make 29; the control byte brings it to
    // the logged N(30). The template's own control byte and text are not copied.
    EXPECT_THAT(SentData(), ElementsAre(a.TemplateHeader().substr(0, 1 + 4 * 7) + '\x01'));
    EXPECT_THAT(Lines(),
                ElementsAre("{VL2TNC} <SendCtl> <N0A> Ctl(1) N(30)", "{VL2TNC} <SendCtl> Digi Path being added"));
}

TEST_F(VirtualTnc, SendCtlWithoutPathCopiesDestinationAndSource)
{
    a.SendControl(0x63);
    // Without a path the field is 1 + 2 * 7 = 15 bytes, so N(16) with the control byte. The log
    // shows the control in decimal: 99 is 0x63.
    EXPECT_THAT(SentData(), ElementsAre(a.TemplateHeader().substr(0, 15) + '\x63'));
    EXPECT_THAT(Lines(), ElementsAre("{VL2TNC} <SendCtl> <N0A> Ctl(99) N(16)"));
}

// A way to make sending impossible and the one line that must be logged for it.
struct UnsentCase {
    const char* name;
    std::function<void(CircuitEnd&)> setUp;
    const char* line;
};

class NothingSent : public VirtualTnc, public ::testing::WithParamInterface<UnsentCase> {};

TEST_P(NothingSent, SendCtlSendsNothing)
{
    GetParam().setUp(a);
    a.SendControl(0x01);
    EXPECT_EQ(SentControls(), "");
    EXPECT_THAT(Lines(), ElementsAre(GetParam().line));
}

// The source address without its end mark and nothing after it that could end the field.
std::string UnendedTemplate()
{
    // The control byte 0x00 has its lowest bit clear and no text follows, so a search for the end
    // mark cannot stop on a later byte by chance.
    std::string frame = RawFrame("N0B>N0A,N0DIG", 0x00);
    // Byte 21 is the last of the third address, 1 + 3 * 7 - 1, here that of N0DIG. Bit 0 of an
    // address's last byte marks the end of an AX.25 address field.
    frame[21] = static_cast<char>(static_cast<std::uint8_t>(frame[21]) & 0xFE);
    return frame;
}

// The cut template keeps 12 bytes and so ends inside the second address, which fills bytes 8 to
// 14. An empty, a cut and an unended template are reported with the same line.
INSTANTIATE_TEST_SUITE_P(
    Templates, NothingSent,
    ::testing::Values(UnsentCase{"Inactive", [](CircuitEnd& t) { t.SetActive(false); },
                                 "{VL2TNC} <SendCtl> <N0A> Object is Inactive"},
                      UnsentCase{"NoTemplate", [](CircuitEnd& t) { t.SetTemplate(ax25::FrameView()); },
                                 "{VL2TNC} <SendCtl> <N0A> Template Header not Available"},
                      UnsentCase{"TemplateCutInItsAddressField",
                                 [](CircuitEnd& t) { VirtualTnc::SetTemplate(t, t.TemplateHeader().substr(0, 12)); },
                                 "{VL2TNC} <SendCtl> <N0A> Template Header not Available"},
                      UnsentCase{"TemplateWithoutEndMark",
                                 [](CircuitEnd& t) { VirtualTnc::SetTemplate(t, UnendedTemplate()); },
                                 "{VL2TNC} <SendCtl> <N0A> Template Header not Available"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualTnc, SendInfoWhileInactiveSendsNothing)
{
    b.SetActive(false);
    b.SendInfo();
    // An active end with an empty queue would send RR here, so silence shows the check for
    // activity at work.
    EXPECT_EQ(SentControls(), "");
    EXPECT_THAT(Lines(), ElementsAre("{VL2TNC} <SendInfo> <N0B> Object is Inactive"));
}

// ---- States, activation and lifetime ----

TEST_F(VirtualTnc, EveryTransitionIsLoggedEvenToTheSameState)
{
    // The fixture starts connected, so this transition goes from Connected to Connected and must
    // be logged nevertheless.
    FromA(0x3F);  // SABM before data: connected again, no change
    FromA(0x53);  // DISC
    EXPECT_EQ(a.State(), S1);
    EXPECT_EQ(LoggedStarting("{VL2TNC} <LAPBState>"),
              (std::vector<std::string>{"{VL2TNC} <LAPBState> State(5)", "{VL2TNC} <LAPBState> State(1)"}));
}

TEST_F(VirtualTnc, SetActiveResetsTheLinkVariablesOnly)
{
    // The steps up to the assertions move each link variable off its initial value; otherwise the
    // reset could not be seen.
    for (int ns = 0; ns < 3; ++ns)
        FromB(IControl(ns));   // stored at a, queue end 3
    FromA(SControl(0x01, 2));  // V(A) 2
    for (int ns = 0; ns < 8; ++ns)
        FromA(IControl(ns, 2));  // V(R) 7: the eighth would fill b's queue, a is busy
    FromA(SControl(0x05, 2));    // RNR: the station is busy
    a.SetWindow(7);
    ASSERT_EQ(a.VR(), 7);
    ASSERT_EQ(a.VA(), 2);
    ASSERT_EQ(a.QueueEnd(), 3);
    ASSERT_FALSE(a.QueueEntry(2).empty());
    ASSERT_TRUE(a.OwnBusy() && a.PeerBusy() && a.DataReceived());
    ClearLog();
    a.SetActive(false);
    // Going inactive keeps the values; the reset belongs to activation.
    EXPECT_EQ(a.VR(), 7);

    a.SetActive(true);
    EXPECT_EQ(a.VR(), 0);
    EXPECT_EQ(a.VA(), 0);
    EXPECT_EQ(a.QueueEnd(), 0);
    EXPECT_TRUE(a.QueueEntry(2).empty());
    EXPECT_FALSE(a.OwnBusy() || a.PeerBusy() || a.DataReceived());
    // The window goes back to its default of 3 too, while state and template survive.
    EXPECT_EQ(a.Window(), 3);
    EXPECT_EQ(a.State(), S5);
    EXPECT_FALSE(a.TemplateHeader().empty());
    EXPECT_THAT(Lines(), ElementsAre("{VL2TNC} Virtual TNC initialized for CallSign(N0A)"));
}

TEST_F(VirtualTnc, DestructionStopsTheTimers)
{
    auto end = std::make_unique<CircuitEnd>(loop, *link);
    // A new end logs little and to its own file, so it is set to write where Lines() reads.
    end->Log().Debug = "YES";
    end->Log().Trace = 5;
    end->Log().LogFileName = capture.FileName();
    end->SetCall("N0C");
    end->SetPort(3);
    // SendControl refuses without a template or while inactive, so both are in place before the
    // SABM that needs a UA.
    SetTemplate(*end, a.TemplateHeader());
    end->SetActive(true);
    end->StartDisconnected();
    Post(*end, Frame("N0C>N0B", 0x3F));
    // Both timers must be pending, or the destruction below would have nothing to stop.
    ASSERT_TRUE(end->T1Running() && end->T3Running());
    Sent();

    end.reset();
    EXPECT_THAT(Lines(), Contains("{VL2TNC} L2 Connection Object (N0C) Destroyed"));
    // Ten default T3 periods: a timer left registered would fire in this time and call into the
    // destroyed end.
    loop.AdvanceMs(10 * 30000);
    EXPECT_EQ(SentControls(), "");
}

TEST(CircuitEndDefaults, AsCreated)
{
    EventLoop loop(EventLoop::Clock::Manual);
    // LinkCall returns a reference, so the string has to be a member that lives as long as the
    // sender. The sender is declared before the end and outlives it.
    struct NoSender : FrameSender {
        void SendFrame(int, std::string_view) override {}
        const std::string& LinkCall() const override { return call; }
        std::string call;
    } sender;
    const CircuitEnd end(loop, sender);
    EXPECT_EQ(end.Log().Debug, "NOT");
    EXPECT_EQ(end.Log().Trace, 1);
    EXPECT_EQ(end.Log().LogFileName, "VL2TNC.LOG");
    EXPECT_FALSE(end.Active());
    EXPECT_EQ(end.State(), LinkState::Created);
    EXPECT_EQ(end.T1(), 15000);
    EXPECT_EQ(end.T3(), 30000);
    EXPECT_EQ(end.Window(), 3);
    EXPECT_FALSE(end.T1Running() || end.T3Running());
}

// ---- Failures stay inside ----

struct FailureCase {
    const char* name;
    std::function<void(VirtualTnc&)> act;
    const char* line;
};

class Failure : public VirtualTnc, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, IsCaughtAndLogged)
{
    // Exceptions are caught inside the ends, so neither a frame from the station nor a direct call
    // lets one through to its caller.
    EXPECT_NO_THROW(GetParam().act(*this));
    EXPECT_THAT(Lines(), Contains(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(Operations, Failure,
                         ::testing::Values(
                             // The partner's sending fails as it takes the frame: the frame is taken all the same.
                             FailureCase{"PartnerSendingFails",
                                         [](VirtualTnc& f) {
                                             // The exception is caught in b's SendInfo, below
                                             // Store. Store therefore still reports success, and a
                                             // counts the frame although nothing went out.
                                             f.sender.fail = true;
                                             EXPECT_TRUE(f.FromA(IControl(0)));
                                             EXPECT_EQ(f.a.VR(), 1);
                                             EXPECT_EQ(f.b.QueueEnd(), 1);
                                         },
                                         "{VL2TNC} Exception on Module SendInfo"},
                             FailureCase{"SendCtlWhenSendingFails",
                                         [](VirtualTnc& f) {
                                             f.sender.fail = true;
                                             f.a.SendControl(0x01);
                                         },
                                         "{VL2TNC} Exception on Module SendCtl"},
                             // The UA cannot go out; the link is down all the same.
                             FailureCase{"DiscWhenSendingFails",
                                         [](VirtualTnc& f) {
                                             f.sender.fail = true;
                                             EXPECT_TRUE(f.FromA(0x53));
                                             EXPECT_EQ(f.a.State(), S1);
                                         },
                                         "{VL2TNC} Exception on Module SendCtl"},
                             // Counted as taken, so the partner's station is not held up.
                             FailureCase{"StoreOutOfRange",
                                         [](VirtualTnc& f) {
                                             // Valid entries are 0 to 7. Entry 8 is reported as
                                             // stored, but the queue end does not move.
                                             EXPECT_TRUE(f.b.Store(8, "frame"));
                                             EXPECT_EQ(f.b.QueueEnd(), 0);
                                         },
                                         "{VL2TNC} Exception on Module Store"},
                             FailureCase{"SendInfoWhenSendingFails",
                                         [](VirtualTnc& f) {
                                             // The frame is stored while sending still works, so
                                             // the failure comes from the direct SendInfo call.
                                             ASSERT_TRUE(f.b.Store(0, "frame"));
                                             f.sender.fail = true;
                                             f.b.SendInfo();
                                         },
                                         "{VL2TNC} Exception on Module SendInfo"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// Data crossing on the air: N0B's I-frame still carries N(R) 0 when it reaches a, which has already
// acknowledged N0A's frame with RR N(R) 1. Handed on as it came, N0A would see N(R) go back and
// reset its link; it leaves with a's own V(R).
TEST_F(VirtualTnc, FrameHandedOnAcknowledgesWhatThisEndReceived)
{
    ASSERT_TRUE(FromA(IControl(0, 0)));
    EXPECT_EQ(SentControls(), "2:00 1:21");
    // N(R) 0 acknowledges nothing for b, so b repeats N0A's frame. That repeat carries N(R) 1 and
    // acknowledges N0B's frame, which is why no separate RR appears.
    ASSERT_TRUE(FromB(IControl(0, 0)));
    // To N0A with a's V(R) 1; and b, going back to N0A's unacknowledged frame, with its own V(R) 1.
    EXPECT_EQ(SentControls(), "1:20 2:20");
    // The new N(R) goes into the copy sent; the entry stays untouched, so a later repeat can carry
    // whatever V(R) is by then.
    EXPECT_EQ(a.QueueEntry(0), Frame("N0B>N0A:hi", IControl(0, 0))) << "the queue keeps the frame as received";
}

// An idle poll asks for an answer: a command, even from the end whose template is a response.
TEST_F(VirtualTnc, IdlePollIsACommandWhateverTheTemplate)
{
    SetTemplate(a, Frame("N0B>N0A", 0x73, Dir::Response));
    a.SendInfo();  // nothing queued: RR, and T3 runs
    Sent();
    loop.AdvanceMs(a.T3());
    const auto sent = SentData();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ControlOf(sent[0]), 0x11);
    // Bytes 7 and 14 are the last bytes of the destination and source addresses. In AX.25 a
    // command has the top bit set in the destination and clear in the source; a response has it
    // the other way round.
    EXPECT_NE(static_cast<std::uint8_t>(sent[0][7]) & 0x80, 0) << "C bit of the destination";
    EXPECT_EQ(static_cast<std::uint8_t>(sent[0][14]) & 0x80, 0) << "C bit of the source";
}

}  // namespace
}  // namespace kestrel::test
