// A circuit end in the AX.25 2.0 way: each frame handed over goes out once, within the window;
// frames sent are sent again only from the N(R) of a REJ, or after T1 from the N(R) of the answer
// to a poll. The station's RR and RNR are answered only when they poll, with F=1.
#include "smart/CircuitEnd.h"
#include "smart/ControlBytes.h"

namespace kestrel {

namespace {

using Kind = ax25::FrameKind;
namespace control = smart::control;

}  // namespace

void CircuitEnd::connectedAx25(const Received& in)
{
    switch (in.kind) {
    case Kind::RR:
    case Kind::RNR:
        peerBusy_ = in.kind == Kind::RNR;
        if (in.poll)
            enquiryResponse();
        takeAcknowledgement(in.nr);
        // Frames the window or a busy station held back go now; nothing answers the RR itself.
        sendNew();
        break;
    case Kind::REJ:
        peerBusy_ = false;
        if (in.poll)
            enquiryResponse();
        acknowledgeUpTo(in.nr);
        resendFromVA();
        break;
    case Kind::I:
        peerBusy_ = false;
        takeAcknowledgement(in.nr);
        dataReceived_ = true;
        receiveIFrameAx25(in);
        break;
    default:
        break;
    }
}

void CircuitEnd::recoveryAx25(const Received& in)
{
    switch (in.kind) {
    case Kind::RR:
    case Kind::RNR:
    case Kind::REJ:
        peerBusy_ = in.kind == Kind::RNR;
        if (in.final) {
            // The answer to the poll: what it leaves unacknowledged goes again, from its N(R).
            stopT1();
            acknowledgeUpTo(in.nr);
            enterState(LinkState::Connected);
            resendFromVA();
            break;
        }
        if (in.poll)
            enquiryResponse();
        acknowledgeUpTo(in.nr);
        if (in.kind == Kind::REJ) {
            resendFromVA();
        } else {
            // T1 runs on until the poll is answered.
            stopT3();
        }
        break;
    case Kind::I:
        peerBusy_ = false;
        acknowledgeUpTo(in.nr);
        stopT3();
        dataReceived_ = true;
        receiveIFrameAx25(in);
        break;
    default:
        break;
    }
}

void CircuitEnd::receiveIFrameAx25(const Received& in)
{
    if (in.ns != vr_) {
        // One REJ per gap: the frames after the lost one are dropped until it comes again.
        if (!rejectSent_) {
            rejectSent_ = true;
            sendControl(control::REJ | (in.poll ? control::PollFinal : 0), Role::Response);
        } else if (in.poll) {
            enquiryResponse();
        }
        return;
    }
    rejectSent_ = false;
    ownBusy_ = partner_ != nullptr && !partner_->Store(in.ns, in.frame);
    if (ownBusy_) {
        // The partner's queue is full: the station sends this frame again later.
        sendControl(control::RNR | (in.poll ? control::PollFinal : 0), Role::Response);
        return;
    }
    vr_ = smart::NextNumber(vr_);
    if (in.poll) {
        enquiryResponse();
        if (state_ == LinkState::Connected)
            sendNew();
        return;
    }
    // A frame for the station carries the acknowledgement; without one an RR does.
    if (state_ != LinkState::Connected || sendNew() == 0)
        sendControl(control::RR, Role::Response);
}

void CircuitEnd::takeAcknowledgement(int nr)
{
    const std::uint8_t before = va_;
    acknowledgeUpTo(nr);
    if (va_ == vs_) {
        stopT1();
        return;
    }
    if (va_ != before)
        startT1();
    stopT3();
}

int CircuitEnd::sendNew()
{
    return log_.Guard("{VL2TNC} Exception on Module SendInfo", 0, [&] {
        if (!active_) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Object is Inactive");
            return 0;
        }
        if (vs_ == queueEnd_)
            return 0;
        if (peerBusy_) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Remote is Busy, bNS(", vs_, ") waits");
            return 0;
        }
        const int window = window_ == 0 ? 1 : window_;
        if (((vs_ - va_) & 0x07) >= window) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Window full, bNS(", vs_, ") waits for bNR(", va_, ")");
            return 0;
        }
        log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Frames Queued->Sending bNS(", vs_, ") bVS(", queueEnd_, ")");
        int sent = 0;
        while (vs_ != queueEnd_ && ((vs_ - va_) & 0x07) < window && !queue_[vs_].bytes.empty()) {
            sender_.SendFrame(port_, withOurNR(queue_[vs_], false));
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Sent frame at Ptr(", vs_, ")");
            log_.DumpHex(4, queue_[vs_].bytes);
            vs_ = smart::NextNumber(vs_);
            ++sent;
        }
        // T1 times the oldest frame outstanding: a new frame behind it does not restart it.
        if (sent > 0 && !T1Running()) {
            startT1();
            log_.PutLog(3, "{VL2TNC} <SendInfo> T1 Timer Activated");
        }
        if (sent > 0)
            stopT3();
        return sent;
    });
}

void CircuitEnd::resendFromVA()
{
    vs_ = va_;
    stopT1();
    if (sendNew() == 0)
        startT3();
}

void CircuitEnd::pollForAcknowledgement()
{
    log_.PutLog(3, "{VL2TNC} <Poll> <", call_, "> Frames bNS(", va_, ") to bVS(", vs_, ") not acknowledged");
    sendControl((ownBusy_ ? control::RNR : control::RR) | control::PollFinal, Role::Command);
    enterState(LinkState::Recovery);
    stopT3();
    startT1();
}

}  // namespace kestrel
