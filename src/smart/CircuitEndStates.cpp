// The frames a circuit end's station sends, decoded once and handed to the function of the
// state the link is in; every change of state goes through enterState, which logs it.
#include "smart/CircuitEnd.h"
#include "smart/ControlBytes.h"
#include "smart/DecodeTrace.h"

namespace kestrel {

namespace {

using Kind = ax25::FrameKind;
namespace control = smart::control;

const char* truth(bool value)
{
    return value ? "TRUE" : "FALSE";
}

}  // namespace

// Returns true once the frame has gone to a state function, even if that function ignores it. An
// inactive end returns false before it decodes anything, so pf_ keeps the value of the last frame
// decoded while active.
bool CircuitEnd::Post(const ax25::FrameView& frame)
{
    return log_.Guard("{VL2TNC} Exception on module Post", false, [&] {
        if (!active_) {
            log_.PutLog(3, "{VL2TNC} Virtual TNC Object (", call_, ") not active");
            return false;
        }
        smart::TraceDecode(log_, frame);
        if (log_.Logs(3))
            log_.PutLog(3, "{VL2TNC} " + smart::FrameFields(port_, 0, frame));
        pf_ = frame.PF();
        const std::uint8_t f = frame.PF() ? control::PollFinal : 0;
        log_.PutLog(3, "{VL2TNC} Poll Bit is PF(", f, ")");
        // P/F counts as a poll in a command and as a final in a response. If the direction is
        // neither, both flags stay false, though pf_ and f still carry the bit.
        const ax25::Direction direction = ax25::DirectionOf(frame.Bytes());
        const bool poll = frame.PF() && direction == ax25::Direction::Command;
        const bool final = frame.PF() && direction == ax25::Direction::Response;
        log_.PutLog(3, "{VL2TNC} Command/Resp Poll(", truth(poll), ") Final(", truth(final), ")");
        // A control field of no known kind has always been taken as an I-frame.
        const Kind kind = frame.Kind() == Kind::None ? Kind::I : frame.Kind();
        // Received holds the frame by reference, so it must not be kept beyond this call.
        const Received in{kind, f, poll, final, smart::DecodedNR(frame), smart::DecodedNS(frame), frame};
        switch (state_) {
        case LinkState::Disconnected:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_DISCONNECTED");
            inDisconnected(in);
            return true;
        case LinkState::Setup:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_SETUP");
            inSetup(in);
            return true;
        case LinkState::DiscPending:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_DISCPENDING");
            inDiscPending(in);
            return true;
        case LinkState::Connected:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_CONNECTED");
            inConnected(in);
            return true;
        case LinkState::Recovery:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_RECOVERY");
            inRecovery(in);
            return true;
        // An end still in Created has logged the frame and taken its P/F bit, but nothing answers
        // it and the caller gets false.
        case LinkState::Created:
            break;
        }
        return false;
    });
}

void CircuitEnd::inDisconnected(const Received& in)
{
    switch (in.kind) {
    // A DM is not answered: the reply here would be another DM, and two disconnected stations
    // could go on answering each other.
    case Kind::DM:
        break;
    case Kind::SABM:
        SendControl(control::UA + in.f);
        clearExceptions();
        enterState(LinkState::Connected);
        // T1 runs although no I-frame has gone out yet. If it runs out while still Connected,
        // t1Expired moves the link to Recovery.
        startT1();
        startT3();
        break;
    default:
        SendControl(control::DM + in.f);
        break;
    }
}

void CircuitEnd::inSetup(const Received& in)
{
    switch (in.kind) {
    case Kind::DM:
        stopT1();
        enterState(LinkState::Disconnected);
        break;
    // The station is asking for the link at the same time as this end. It gets its UA, but this
    // end stays in Setup until the UA to its own SABM arrives.
    case Kind::SABM:
        SendControl(control::UA + in.f);
        clearExceptions();
        break;
    case Kind::DISC:
        SendControl(control::DM + in.f);
        stopT1();
        enterState(LinkState::Disconnected);
        break;
    case Kind::UA:
        stopT1();
        startT3();
        queueEnd_ = 0;
        enterState(LinkState::Connected);
        break;
    default:
        if (in.poll)
            SendControl(control::DM + in.f);
        break;
    }
}

// Waits for the station's UA or DM. Until then a SABM is refused with DM, and a DISC is answered
// with UA without leaving the state.
void CircuitEnd::inDiscPending(const Received& in)
{
    switch (in.kind) {
    case Kind::DM:
    case Kind::UA:
        stopT1();
        enterState(LinkState::Disconnected);
        break;
    case Kind::SABM:
        SendControl(control::DM + in.f);
        break;
    case Kind::DISC:
        SendControl(control::UA + in.f);
        break;
    default:
        if (in.poll)
            SendControl(control::DM + in.f);
        break;
    }
}

// Runs before the choice of hand-over way, so both ways treat these frames alike. True means the
// frame is used up and the caller must not look at its N(R) or N(S).
bool CircuitEnd::linkControl(const Received& in)
{
    switch (in.kind) {
    case Kind::SABM:
        SendControl(control::UA + in.f);
        // A station that sets the link up again before any data flowed starts afresh; after data
        // it is only answered, so the numbering the partner shares stays intact.
        if (!dataReceived_) {
            clearExceptions();
            stopT1();
            startT3();
            enterState(LinkState::Connected);
        }
        return true;
    case Kind::DISC:
        SendControl(control::UA + in.f);
        stopT1();
        stopT3();
        enterState(LinkState::Disconnected);
        return true;
    case Kind::DM:
        enterState(LinkState::Disconnected);
        return true;
    // A UA nobody waits for, or a FRMR, makes this end set the link up again. The T1 that
    // establishLink starts keeps running, because enterState stops timers only for Disconnected.
    case Kind::UA:
    case Kind::FRMR:
        establishLink();
        enterState(LinkState::Setup);
        return true;
    default:
        return false;
    }
}

// The order matters for T3: in the eager way enquiryResponse stops it and acknowledgeUpTo starts
// it again on both of its paths. The other way round, a poll would leave the idle timer stopped.
void CircuitEnd::pollThenAcknowledge(const Received& in)
{
    if (in.poll)
        enquiryResponse();
    acknowledgeUpTo(in.nr);
}

void CircuitEnd::inConnected(const Received& in)
{
    if (linkControl(in))
        return;
    if (handOver_ == HandOver::Ax25) {
        connectedAx25(in);
        return;
    }
    switch (in.kind) {
    case Kind::RR:
        peerBusy_ = false;
        pollThenAcknowledge(in);
        SendInfo();
        break;
    case Kind::RNR:
        peerBusy_ = true;
        pollThenAcknowledge(in);
        break;
    case Kind::REJ:
        peerBusy_ = false;
        pollThenAcknowledge(in);
        stopT1();
        startT3();
        SendInfo();
        break;
    case Kind::I:
        peerBusy_ = false;
        // The N(R) is taken first, so that a SendInfo from receiveIFrame begins after the frames
        // just acknowledged.
        acknowledgeUpTo(in.nr);
        // Set before the sequence check, so even an I-frame that is then rejected makes
        // linkControl answer a later SABM without resetting the link.
        dataReceived_ = true;
        receiveIFrame(in);
        break;
    default:
        break;
    }
}

// Among the supervisory frames only an RR with F=1 leads back to Connected here. A final RNR or
// REJ stops T1 but leaves the link in Recovery.
void CircuitEnd::inRecovery(const Received& in)
{
    if (linkControl(in))
        return;
    if (handOver_ == HandOver::Ax25) {
        recoveryAx25(in);
        return;
    }
    switch (in.kind) {
    case Kind::RR:
        peerBusy_ = false;
        if (in.final) {
            stopT1();
            acknowledgeUpTo(in.nr);
            startT3();
            enterState(LinkState::Connected);
        } else {
            pollThenAcknowledge(in);
            SendInfo();
            startT1();
        }
        break;
    case Kind::RNR:
        peerBusy_ = true;
        if (in.final) {
            stopT1();
            acknowledgeUpTo(in.nr);
            startT3();
        } else {
            pollThenAcknowledge(in);
            startT1();
        }
        break;
    case Kind::REJ:
        peerBusy_ = false;
        if (in.final) {
            // Nothing is sent again here: the T3 that acknowledgeUpTo starts takes the queue up.
            stopT1();
            acknowledgeUpTo(in.nr);
        } else {
            pollThenAcknowledge(in);
            SendInfo();
            startT1();
        }
        break;
    case Kind::I:
        peerBusy_ = false;
        acknowledgeUpTo(in.nr);
        dataReceived_ = true;
        startT1();
        receiveIFrame(in);
        break;
    default:
        break;
    }
}

void CircuitEnd::receiveIFrame(const Received& in)
{
    // Repeats and gaps are treated alike: with V(R) at 3, both N(S) 2 and N(S) 4 get a REJ and are
    // not stored. Unlike the AX.25 way, each such frame gets its own REJ.
    if (in.ns != vr_) {
        SendControl(control::REJ | control::PollFinal);
        return;
    }
    if (in.poll)
        enquiryResponse();
    // Without a partner the frame counts as accepted, though it is stored nowhere. On a refusal
    // V(R) stays put, so the same N(S) is still in sequence when the station repeats it.
    ownBusy_ = partner_ != nullptr && !partner_->Store(in.ns, in.frame);
    if (ownBusy_) {
        // The partner's queue is full: the station sends this frame again later.
        SendControl(control::RNR | control::PollFinal);
        return;
    }
    vr_ = smart::NextNumber(vr_);
    if (state_ == LinkState::Recovery) {
        if (in.poll)
            SendControl(control::RR | control::PollFinal);
        SendInfo();
    } else if (in.poll) {
        SendControl(control::RR | control::PollFinal);
    } else {
        SendInfo();
    }
}

// Entering Disconnected stops both timers, so callers need not do it. For the other states the
// timers are left as the caller set them.
void CircuitEnd::enterState(LinkState state)
{
    log_.Guard("{VL2TNC} Exception on Module LAPBState", [&] {
        state_ = state;
        if (state == LinkState::Disconnected) {
            stopT1();
            stopT3();
        }
        log_.PutLog(3, "{VL2TNC} <LAPBState> State(", static_cast<int>(state), ")");
    });
}

// The caller enters Setup afterwards. T3 is stopped because its expiry would send an RR poll or
// queued frames while the link is not yet up.
void CircuitEnd::establishLink()
{
    log_.PutLog(3, "{VL2TNC} <Est_Link>");
    clearExceptions();
    SendControl(control::SABM | control::PollFinal);
    stopT3();
    startT1();
}

void CircuitEnd::clearExceptions()
{
    log_.PutLog(3, "{VL2TNC} <Clr_Ex>");
    resetVariables();
}

void CircuitEnd::enquiryResponse()
{
    log_.PutLog(3, "{VL2TNC} <Enq_Resp> bNR(", vr_, ")");
    if (handOver_ == HandOver::Ax25) {
        // The answer to a poll: a response with F=1, RNR while the partner has no room.
        sendControl((ownBusy_ ? control::RNR : control::RR) | control::PollFinal, Role::Response);
        return;
    }
    SendControl(control::RR | control::PollFinal);
    stopT3();
}

bool CircuitEnd::outstanding(int nr) const
{
    // In the AX.25 way only what was sent can be acknowledged; the eager way sends every frame stored.
    const std::uint8_t end = handOver_ == HandOver::Ax25 ? vs_ : queueEnd_;
    // Distances are counted modulo 8 from V(A). With V(A) 6 and end 1, three frames are
    // outstanding: N(R) 0 is 2 ahead and accepted, N(R) 3 is 5 ahead and refused. N(R) equal to
    // V(A) passes and acknowledges nothing new.
    const int ahead = (nr - va_) & 0x07;
    const int stored = (end - va_) & 0x07;
    return nr >= 0 && nr <= 7 && ahead <= stored;
}

// Moves V(A) up to nr and empties the entries passed: from 6 to 1 that is 6, 7 and 0. An N(R) out
// of range changes neither the queue nor V(A), but T3 starts again either way.
void CircuitEnd::acknowledgeUpTo(int nr)
{
    if (!outstanding(nr)) {
        log_.PutLog(2, "{VL2TNC} <AckOurs> <", call_, "> N(R)(", nr, ") outside the frames outstanding, ignored");
        startT3();
        return;
    }
    // The partner stores into this queue, so entries freed here are the room it lacked when it
    // refused its station's frame.
    if (nr != va_ && partner_)
        partner_->resumeAfterBusy();
    // The entries acknowledged are emptied, so a stale frame can never go out again.
    for (std::uint8_t entry = va_; entry != nr; entry = smart::NextNumber(entry))
        queue_[entry].bytes.clear();
    va_ = static_cast<std::uint8_t>(nr);
    log_.PutLog(3, "{VL2TNC} <AckOurs> bNS(", va_, ")");
    startT3();
}

// Called by the partner as its queue empties. The check makes the RR go out once per refusal, not
// on every acknowledgement. The refused frame was not kept, so the station has to send it again.
void CircuitEnd::resumeAfterBusy()
{
    if (!ownBusy_)
        return;
    ownBusy_ = false;
    // A final bit nobody polled for is a protocol error to an AX.25 2.0 station: a plain RR there.
    if (handOver_ == HandOver::Ax25)
        sendControl(control::RR, Role::Response);
    else
        enquiryResponse();
}

}  // namespace kestrel
