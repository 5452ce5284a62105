#include "smart/CircuitEnd.h"

#include <stdexcept>
#include <string_view>

#include "smart/DecodeTrace.h"
#include "text/Hex.h"

namespace kestrel {

namespace {

// Control bytes; P/F is 0x10.
constexpr std::uint8_t PF_BIT = 0x10;
constexpr std::uint8_t CTL_I = 0x00;
constexpr std::uint8_t CTL_RR = 0x01;
constexpr std::uint8_t CTL_RNR = 0x05;
constexpr std::uint8_t CTL_REJ = 0x09;
constexpr std::uint8_t CTL_UI = 0x03;
constexpr std::uint8_t CTL_DM = 0x0F;
constexpr std::uint8_t CTL_SABM = 0x2F;
constexpr std::uint8_t CTL_DISC = 0x43;
constexpr std::uint8_t CTL_UA = 0x63;
constexpr std::uint8_t CTL_FRMR = 0x87;

// The leading byte, destination and source: the address field of a frame without digipeaters
// ends at index 14.
constexpr std::size_t BASE_HEADER = 15;

// The kind's control code; a frame of no known kind counts as an I-frame.
std::uint8_t kindCode(ax25::FrameKind kind)
{
    using Kind = ax25::FrameKind;
    switch (kind) {
    case Kind::RR: return CTL_RR;
    case Kind::RNR: return CTL_RNR;
    case Kind::REJ: return CTL_REJ;
    case Kind::UI: return CTL_UI;
    case Kind::DM: return CTL_DM;
    case Kind::SABM: return CTL_SABM;
    case Kind::DISC: return CTL_DISC;
    case Kind::UA: return CTL_UA;
    case Kind::FRMR: return CTL_FRMR;
    case Kind::I:
    case Kind::None: break;
    }
    return CTL_I;
}

const char* truth(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::uint8_t next(std::uint8_t number)
{
    return static_cast<std::uint8_t>((number + 1) & 0x07);
}

}  // namespace

CircuitEnd::CircuitEnd(EventLoop& loop, FrameSender& sender) : log_("NOT", 1, "VL2TNC.LOG"), loop_(loop), sender_(sender)
{
    reset();
    log_.PutLog(1, "{VL2TNC} Virtual TNC Object Created");
}

CircuitEnd::~CircuitEnd()
{
    StopT1();
    StopT3();
    log_.PutLog(1, "{VL2TNC} L2 Connection Object (", Call, ") Destroyed");
}

void CircuitEnd::reset()
{
    for (std::string& entry : Queue)
        entry.clear();
    VR = 0;
    VA = 0;
    QueueEnd = 0;
    OwnBusy = 0;
    PeerBusy = 0;
    DataReceived = 0;
    Window = 3;
}

void CircuitEnd::SetTemplate(const ax25::FrameView& frame)
{
    templateBytes_.assign(frame.Bytes());
    template_ = frame.In(templateBytes_);
}

void CircuitEnd::SetActive(std::uint8_t flag)
{
    try {
        Active = flag;
        if (flag != 0) {
            reset();
            log_.PutLog(5, "{VL2TNC} Virtual TNC initialized for CallSign(", Call, ")");
        }
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module SetActive");
    }
}

void CircuitEnd::SendCtl(std::uint8_t control)
{
    sendControl(control, false);
}

void CircuitEnd::sendControl(std::uint8_t control, bool command)
{
    try {
        if (Active == 0) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> <", Call, "> Object is Inactive");
            return;
        }
        smart::TraceAddressWalk(log_, template_);
        if (!template_.Valid()) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> <", Call, "> Template Header not Available");
            return;
        }
        const std::size_t controlAt = template_.ControlAt();
        log_.PutLog(3, "{VL2TNC} <SendCtl> <", Call, "> Ctl(", control, ") N(", controlAt + 1, ")");
        log_.DumpHex(4, templateBytes_);
        std::string frame = templateBytes_.substr(0, BASE_HEADER);
        if (controlAt > BASE_HEADER) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> Digi Path being added");
            const std::string_view path =
                std::string_view(templateBytes_).substr(BASE_HEADER, controlAt - BASE_HEADER);
            log_.DumpHex(4, path);
            frame += path;
        }
        // A supervisory frame carries V(R) in its top three bits.
        if ((control & 0x03) == 0x01)
            control = static_cast<std::uint8_t>((control & 0x1F) | (VR << 5));
        frame += static_cast<char>(control);
        if (command) {
            // A poll asks for an answer only as a command, whatever the template's own bits.
            frame[DestinationSsid] = static_cast<char>(frame[DestinationSsid] | 0x80);
            frame[SourceSsid] = static_cast<char>(frame[SourceSsid] & 0x7F);
        }
        sender_.SendFrame(Port, frame);
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module SendCtl");
    }
}

bool CircuitEnd::Post(const ax25::FrameView& decoded)
{
    try {
        if (Active == 0) {
            log_.PutLog(3, "{VL2TNC} Virtual TNC Object (", Call, ") not active");
            return false;
        }
        const std::string_view frame = decoded.Bytes();
        smart::TraceDecode(log_, decoded);
        if (log_.Logs(3))
            log_.PutLog(3, "{VL2TNC} " + smart::FrameFields(Port, 0, decoded));
        PF = decoded.PF() ? 1 : 0;
        const std::uint8_t f = decoded.PF() ? PF_BIT : 0;
        log_.PutLog(3, "{VL2TNC} Poll Bit is PF(", f, ")");
        const std::uint8_t code = kindCode(decoded.Kind());
        const ax25::Direction direction = ax25::DirectionOf(decoded.Bytes());
        const bool poll = decoded.PF() && direction == ax25::Direction::Command;
        const bool final = decoded.PF() && direction == ax25::Direction::Response;
        log_.PutLog(3, "{VL2TNC} Command/Resp Poll(", truth(poll), ") Final(", truth(final), ")");
        const Received received{code, f, poll, final, smart::DecodedNR(decoded), smart::DecodedNS(decoded)};
        switch (State) {
        case LAPB_DISCONNECTED:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_DISCONNECTED");
            inDisconnected(received);
            return true;
        case LAPB_SETUP:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_SETUP");
            inSetup(received);
            return true;
        case LAPB_DISCPENDING:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_DISCPENDING");
            inDiscPending(received);
            return true;
        case LAPB_CONNECTED:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_CONNECTED");
            inConnected(received, frame);
            return true;
        case LAPB_RECOVERY:
            log_.PutLog(3, "{VL2TNC} FSM=LAPB_RECOVERY");
            inRecovery(received, frame);
            return true;
        default:
            return false;
        }
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on module Post");
        return false;
    }
}

void CircuitEnd::inDisconnected(const Received& in)
{
    switch (in.code) {
    case CTL_DM:
        break;
    case CTL_SABM:
        SendCtl(CTL_UA + in.f);
        Clr_Ex();
        LAPBState(LAPB_CONNECTED);
        StartT1();
        StartT3();
        break;
    default:
        SendCtl(CTL_DM + in.f);
        break;
    }
}

void CircuitEnd::inSetup(const Received& in)
{
    switch (in.code) {
    case CTL_DM:
        StopT1();
        LAPBState(LAPB_DISCONNECTED);
        break;
    case CTL_SABM:
        SendCtl(CTL_UA + in.f);
        Clr_Ex();
        break;
    case CTL_DISC:
        SendCtl(CTL_DM + in.f);
        StopT1();
        LAPBState(LAPB_DISCONNECTED);
        break;
    case CTL_UA:
        StopT1();
        StartT3();
        QueueEnd = 0;
        LAPBState(LAPB_CONNECTED);
        break;
    default:
        if (in.poll)
            SendCtl(CTL_DM + in.f);
        break;
    }
}

void CircuitEnd::inDiscPending(const Received& in)
{
    switch (in.code) {
    case CTL_DM:
    case CTL_UA:
        StopT1();
        LAPBState(LAPB_DISCONNECTED);
        break;
    case CTL_SABM:
        SendCtl(CTL_DM + in.f);
        break;
    case CTL_DISC:
        SendCtl(CTL_UA + in.f);
        break;
    default:
        if (in.poll)
            SendCtl(CTL_DM + in.f);
        break;
    }
}

bool CircuitEnd::linkControl(const Received& in)
{
    switch (in.code) {
    case CTL_SABM:
        SendCtl(CTL_UA + in.f);
        // A station that sets the link up again before any data flowed starts afresh; after data
        // it is only answered, so the numbering the partner shares stays intact.
        if (DataReceived == 0) {
            Clr_Ex();
            StopT1();
            StartT3();
            LAPBState(LAPB_CONNECTED);
        }
        return true;
    case CTL_DISC:
        SendCtl(CTL_UA + in.f);
        StopT1();
        StopT3();
        LAPBState(LAPB_DISCONNECTED);
        return true;
    case CTL_DM:
        LAPBState(LAPB_DISCONNECTED);
        return true;
    case CTL_UA:
    case CTL_FRMR:
        Est_Link();
        LAPBState(LAPB_SETUP);
        return true;
    default:
        return false;
    }
}

void CircuitEnd::pollThenAck(const Received& in)
{
    if (in.poll)
        Enq_Resp();
    AckOurs(in.nr);
}

void CircuitEnd::inConnected(const Received& in, std::string_view frame)
{
    if (linkControl(in))
        return;
    switch (in.code) {
    case CTL_RR:
        PeerBusy = 0;
        pollThenAck(in);
        SendInfo();
        break;
    case CTL_RNR:
        PeerBusy = 1;
        pollThenAck(in);
        break;
    case CTL_REJ:
        PeerBusy = 0;
        pollThenAck(in);
        StopT1();
        StartT3();
        SendInfo();
        break;
    case CTL_I:
        PeerBusy = 0;
        AckOurs(in.nr);
        DataReceived = 1;
        receiveIFrame(in.ns, in.poll, frame);
        break;
    default:
        break;
    }
}

void CircuitEnd::inRecovery(const Received& in, std::string_view frame)
{
    if (linkControl(in))
        return;
    switch (in.code) {
    case CTL_RR:
        PeerBusy = 0;
        if (in.final) {
            StopT1();
            AckOurs(in.nr);
            StartT3();
            LAPBState(LAPB_CONNECTED);
        } else {
            pollThenAck(in);
            SendInfo();
            StartT1();
        }
        break;
    case CTL_RNR:
        PeerBusy = 1;
        if (in.final) {
            StopT1();
            AckOurs(in.nr);
            StartT3();
        } else {
            pollThenAck(in);
            StartT1();
        }
        break;
    case CTL_REJ:
        PeerBusy = 0;
        if (in.final) {
            // Nothing is sent again here: the T3 that AckOurs starts takes the queue up.
            StopT1();
            AckOurs(in.nr);
        } else {
            pollThenAck(in);
            SendInfo();
            StartT1();
        }
        break;
    case CTL_I:
        PeerBusy = 0;
        AckOurs(in.nr);
        DataReceived = 1;
        StartT1();
        receiveIFrame(in.ns, in.poll, frame);
        break;
    default:
        break;
    }
}

void CircuitEnd::receiveIFrame(int ns, bool poll, std::string_view frame)
{
    if (ns != VR) {
        SendCtl(CTL_REJ | PF_BIT);
        return;
    }
    if (poll)
        Enq_Resp();
    OwnBusy = 0;
    if (OnData)
        OnData(*this, ns, frame, OwnBusy);
    if (OwnBusy == 1) {
        // The partner's queue is full: the station sends this frame again later.
        SendCtl(CTL_RNR | PF_BIT);
        return;
    }
    VR = next(VR);
    if (State == LAPB_RECOVERY) {
        if (poll)
            SendCtl(CTL_RR | PF_BIT);
        SendInfo();
    } else if (poll) {
        SendCtl(CTL_RR | PF_BIT);
    } else {
        SendInfo();
    }
}

void CircuitEnd::Est_Link()
{
    log_.PutLog(3, "{VL2TNC} <Est_Link>");
    Clr_Ex();
    SendCtl(CTL_SABM | PF_BIT);
    StopT3();
    StartT1();
}

void CircuitEnd::Clr_Ex()
{
    log_.PutLog(3, "{VL2TNC} <Clr_Ex>");
    reset();
}

void CircuitEnd::LAPBState(std::uint8_t state)
{
    try {
        const std::uint8_t old = State;
        State = state;
        if (state == LAPB_DISCONNECTED) {
            StopT1();
            StopT3();
        }
        if (old != state && OnState)
            OnState(*this, state);
        log_.PutLog(3, "{VL2TNC} <LAPBState> State(", state, ")");
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module LAPBState");
    }
}

void CircuitEnd::Enq_Resp()
{
    log_.PutLog(3, "{VL2TNC} <Enq_Resp> bNR(", VR, ")");
    SendCtl(CTL_RR | PF_BIT);
    StopT3();
}

bool CircuitEnd::outstanding(int nr) const
{
    // nr acknowledges up to the frames stored: one of V(A), V(A)+1, ..., queue end.
    const int ahead = (nr - VA) & 0x07;
    const int stored = (QueueEnd - VA) & 0x07;
    return nr >= 0 && nr <= 7 && ahead <= stored;
}

void CircuitEnd::AckOurs(int nr)
{
    if (!outstanding(nr)) {
        log_.PutLog(2, "{VL2TNC} <AckOurs> <", Call, "> N(R)(", nr, ") outside the frames outstanding, ignored");
        StartT3();
        return;
    }
    if (nr != VA && Partner && Partner->OwnBusy == 1) {
        // The partner refused its station's frame for want of room; there is room now.
        Partner->OwnBusy = 0;
        Partner->Enq_Resp();
    }
    // The entries acknowledged are emptied, so a stale frame can never go out again.
    for (std::uint8_t entry = VA; entry != nr; entry = next(entry))
        Queue[entry].clear();
    VA = static_cast<std::uint8_t>(nr);
    log_.PutLog(3, "{VL2TNC} <AckOurs> bNS(", VA, ")");
    StartT3();
}

void CircuitEnd::Store(CircuitEnd& /*sender*/, int ns, std::string_view frame, std::uint8_t& busy)
{
    try {
        if (ns < 0 || ns > 7)
            throw std::out_of_range("N(S)");
        if (next(static_cast<std::uint8_t>(ns)) == VA) {
            log_.PutLog(3, "{VL2TNC} <Store> <", Call, "> Frame iNS(", ns, ") will make queue full -DISCARD-");
            busy = 1;
            return;
        }
        Queue[ns] = frame;
        QueueEnd = next(static_cast<std::uint8_t>(ns));
        log_.PutLog(3, "{VL2TNC} <Store> <", Call, "> Frame Stored at iNS(", ns, ") Next to be stored at bVS(", QueueEnd,
               ")");
        SendInfo();
        busy = 0;
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module Store");
        busy = 0;
    }
}

std::string CircuitEnd::withOurNR(const std::string& frame) const
{
    // A frame handed on carries what its sender had received from the far station; on this hop it
    // must acknowledge what this end received, or a station that heard our RR sees N(R) go back.
    std::size_t at = 1;
    while (at + 7 <= frame.size() && (static_cast<unsigned char>(frame[at + 6]) & 0x01) == 0)
        at += 7;
    const std::size_t control = at + 7;
    if (control >= frame.size() || (static_cast<unsigned char>(frame[control]) & 0x01) != 0)
        return frame;
    std::string copy = frame;
    copy[control] = static_cast<char>((static_cast<unsigned char>(copy[control]) & 0x1F) | (VR << 5));
    return copy;
}

void CircuitEnd::SendInfo()
{
    try {
        if (Active == 0) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", Call, "> Object is Inactive");
            return;
        }
        if (QueueEnd == VA) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", Call, "> Frame bVS(", QueueEnd,
                   ") is equal bNS, Nothing to send send RR(", VR, ")");
            SendCtl(CTL_RR);
            StartT3();
            return;
        }
        if (PeerBusy != 0) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", Call, "> Remote is Busy, RR(", VR, ")");
            SendCtl(CTL_RR);
            StartT3();
            return;
        }
        log_.PutLog(3, "{VL2TNC} <SendInfo> <", Call, "> Frames Queued->Sending bNS(", VA, ") bVS(", QueueEnd, ")");
        // Go-back-N: every call starts again at the first frame not acknowledged.
        const int window = Window == 0 ? 1 : Window;
        int sent = 0;
        for (std::uint8_t entry = VA; entry != QueueEnd && sent < window; entry = next(entry)) {
            if (Queue[entry].empty())
                break;
            sender_.SendFrame(Port, withOurNR(Queue[entry]));
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", Call, "> Sent frame at Ptr(", entry, ")");
            log_.DumpHex(4, Queue[entry]);
            ++sent;
        }
        if (sent > 0) {
            StartT1();
            log_.PutLog(3, "{VL2TNC} <SendInfo> T1 Timer Activated");
        }
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module SendInfo");
    }
}

// Each start makes a fresh timer, so a restart always counts the whole interval again.
void CircuitEnd::startTimer(std::unique_ptr<Timer>& timer, std::int32_t interval, void (CircuitEnd::*tick)(),
                         const char* failure)
{
    try {
        stopTimer(timer, nullptr);
        timer = std::make_unique<Timer>(loop_, interval, true);
        timer->OnTimer = [this, tick] { (this->*tick)(); };
    } catch (...) {
        log_.PutLog(1, failure);
    }
}

void CircuitEnd::stopTimer(std::unique_ptr<Timer>& timer, const char* failure)
{
    try {
        if (timer) {
            timer->SetEnabled(false);
            timer.reset();
        }
    } catch (...) {
        if (failure)
            log_.PutLog(1, failure);
    }
}

void CircuitEnd::StartT1()
{
    startTimer(t1_, T1, &CircuitEnd::T1Tick, "{VL2TNC} Exception on Module StartT1");
}

void CircuitEnd::StopT1()
{
    stopTimer(t1_, "{VL2TNC} Exception on Module StopT1");
}

void CircuitEnd::StartT3()
{
    startTimer(t3_, T3, &CircuitEnd::T3Tick, "{VL2TNC} Exception on Module StartT2");
}

void CircuitEnd::StopT3()
{
    stopTimer(t3_, "{VL2TNC} Exception on Module StopT3");
}

void CircuitEnd::T1Tick()
{
    try {
        log_.PutLog(3, "{VL2TNC} <T1Tick> T1 Timer Tick");
        StopT1();
        switch (State) {
        case LAPB_SETUP:
        case LAPB_DISCPENDING:
            StartT1();
            break;
        case LAPB_CONNECTED:
        case LAPB_RECOVERY:
            SendInfo();
            LAPBState(LAPB_RECOVERY);
            StopT3();
            StartT1();
            break;
        default:
            break;
        }
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module T1Tick");
    }
}

void CircuitEnd::T3Tick()
{
    try {
        log_.PutLog(3, "{VL2TNC} <T2Tick> T3 Timer Tick");
        StopT3();
        if (QueueEnd == VA) {
            sendControl(CTL_RR | PF_BIT, true);
            StartT3();
        } else {
            SendInfo();
        }
    } catch (...) {
        log_.PutLog(1, "{VL2TNC} Exception on Module T3Tick");
    }
}

}  // namespace kestrel
