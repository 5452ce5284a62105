#include "smart/CircuitEnd.h"

#include <stdexcept>

#include "smart/ControlBytes.h"
#include "smart/DecodeTrace.h"

namespace kestrel {

namespace {

// The leading byte, destination and source: the address field of a frame without digipeaters
// ends at index 14.
constexpr std::size_t BaseHeader = 15;
constexpr std::size_t DestinationSsid = 7;
constexpr std::size_t SourceSsid = 14;

// Where the control field of raw bytes is, found by the end marks of the address field, when it
// holds an I-frame's control; npos otherwise.
std::size_t iControlAt(std::string_view frame)
{
    std::size_t at = 1;
    while (at + 7 <= frame.size() && (static_cast<unsigned char>(frame[at + 6]) & 0x01) == 0)
        at += 7;
    const std::size_t control = at + 7;
    if (control >= frame.size() || (static_cast<unsigned char>(frame[control]) & 0x01) != 0)
        return std::string_view::npos;
    return control;
}

}  // namespace

CircuitEnd::CircuitEnd(EventLoop& loop, FrameSender& sender)
    : log_("NOT", 1, "VL2TNC.LOG"), loop_(loop), sender_(sender)
{
    t1_.OnTimer = [this] { t1Expired(); };
    t3_.OnTimer = [this] { t3Expired(); };
    resetVariables();
    log_.PutLog(1, "{VL2TNC} Virtual TNC Object Created");
}

CircuitEnd::~CircuitEnd()
{
    Unpair();
    stopT1();
    stopT3();
    log_.PutLog(1, "{VL2TNC} L2 Connection Object (", call_, ") Destroyed");
}

void CircuitEnd::Pair(CircuitEnd& one, CircuitEnd& other)
{
    one.Unpair();
    other.Unpair();
    one.partner_ = &other;
    other.partner_ = &one;
}

void CircuitEnd::Unpair()
{
    if (partner_)
        partner_->partner_ = nullptr;
    partner_ = nullptr;
}

void CircuitEnd::resetVariables()
{
    for (Queued& entry : queue_) {
        entry.bytes.clear();
        entry.controlAt = std::string_view::npos;
    }
    vr_ = 0;
    va_ = 0;
    vs_ = 0;
    queueEnd_ = 0;
    ownBusy_ = false;
    peerBusy_ = false;
    dataReceived_ = false;
    rejectSent_ = false;
    window_ = 3;
}

void CircuitEnd::SetTemplate(const ax25::FrameView& frame)
{
    templateBytes_.assign(frame.Bytes());
    template_ = frame.In(templateBytes_);
}

void CircuitEnd::SetActive(bool active)
{
    log_.Guard("{VL2TNC} Exception on Module SetActive", [&] {
        active_ = active;
        if (active) {
            resetVariables();
            log_.PutLog(5, "{VL2TNC} Virtual TNC initialized for CallSign(", call_, ")");
        }
    });
}

void CircuitEnd::SendControl(std::uint8_t control)
{
    sendControl(control, Role::AsTemplate);
}

void CircuitEnd::sendControl(std::uint8_t control, Role role)
{
    log_.Guard("{VL2TNC} Exception on Module SendCtl", [&] {
        if (!active_) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> <", call_, "> Object is Inactive");
            return;
        }
        smart::TraceAddressWalk(log_, template_);
        if (!template_.Valid()) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> <", call_, "> Template Header not Available");
            return;
        }
        const std::size_t controlAt = template_.ControlAt();
        log_.PutLog(3, "{VL2TNC} <SendCtl> <", call_, "> Ctl(", control, ") N(", controlAt + 1, ")");
        log_.DumpHex(4, templateBytes_);
        std::string& frame = outgoing_;
        frame.assign(templateBytes_, 0, BaseHeader);
        if (controlAt > BaseHeader) {
            log_.PutLog(3, "{VL2TNC} <SendCtl> Digi Path being added");
            const std::string_view path = std::string_view(templateBytes_).substr(BaseHeader, controlAt - BaseHeader);
            log_.DumpHex(4, path);
            frame += path;
        }
        if ((control & 0x03) == 0x01)
            control = static_cast<std::uint8_t>((control & 0x1F) | (vr_ << 5));
        frame += static_cast<char>(control);
        // A poll asks for an answer only as a command, and a final bit answers one only in a
        // response, whatever the template's own bits.
        if (role == Role::Command) {
            frame[DestinationSsid] = static_cast<char>(frame[DestinationSsid] | 0x80);
            frame[SourceSsid] = static_cast<char>(frame[SourceSsid] & 0x7F);
        } else if (role == Role::Response) {
            frame[DestinationSsid] = static_cast<char>(frame[DestinationSsid] & 0x7F);
            frame[SourceSsid] = static_cast<char>(frame[SourceSsid] | 0x80);
        }
        sender_.SendFrame(port_, frame);
    });
}

bool CircuitEnd::Store(int ns, const ax25::FrameView& frame)
{
    // A valid field ends where the walk would end it; only a field the decode refused is walked.
    if (!frame.Valid())
        return store(ns, frame.Bytes(), iControlAt(frame.Bytes()));
    return store(ns, frame.Bytes(), frame.Class() == ax25::FrameClass::I ? frame.ControlAt() : std::string_view::npos);
}

bool CircuitEnd::Store(int ns, std::string_view frame)
{
    return store(ns, frame, iControlAt(frame));
}

bool CircuitEnd::store(int ns, std::string_view frame, std::size_t controlAt)
{
    // A failure counts as taken: it never holds the partner's station busy.
    return log_.Guard("{VL2TNC} Exception on Module Store", true, [&] {
        if (ns < 0 || ns >= QueueSize)
            throw std::out_of_range("N(S)");
        const auto number = static_cast<std::uint8_t>(ns);
        if (smart::NextNumber(number) == va_) {
            log_.PutLog(3, "{VL2TNC} <Store> <", call_, "> Frame iNS(", ns, ") will make queue full -DISCARD-");
            return false;
        }
        queue_[number].bytes.assign(frame);
        queue_[number].controlAt = controlAt;
        queueEnd_ = smart::NextNumber(number);
        log_.PutLog(3, "{VL2TNC} <Store> <", call_, "> Frame Stored at iNS(", ns, ") Next to be stored at bVS(",
                    queueEnd_, ")");
        if (handOver_ == HandOver::Ax25)
            sendNew();
        else
            SendInfo();
        return true;
    });
}

std::string_view CircuitEnd::withOurNR(const Queued& entry, bool keepPoll)
{
    // A frame handed on carries what its sender had received from the far station; on this hop it
    // must acknowledge what this end received, or a station that heard our RR sees N(R) go back.
    if (entry.controlAt == std::string_view::npos)
        return entry.bytes;
    outgoing_.assign(entry.bytes);
    const unsigned keep = keepPoll ? 0x1F : 0x0F;
    char& control = outgoing_[entry.controlAt];
    control = static_cast<char>((static_cast<unsigned char>(control) & keep) | (vr_ << 5));
    return outgoing_;
}

void CircuitEnd::SendInfo()
{
    log_.Guard("{VL2TNC} Exception on Module SendInfo", [&] {
        if (!active_) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Object is Inactive");
            return;
        }
        if (queueEnd_ == va_) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Frame bVS(", queueEnd_,
                        ") is equal bNS, Nothing to send send RR(", vr_, ")");
            SendControl(smart::control::RR);
            startT3();
            return;
        }
        if (peerBusy_) {
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Remote is Busy, RR(", vr_, ")");
            SendControl(smart::control::RR);
            startT3();
            return;
        }
        log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Frames Queued->Sending bNS(", va_, ") bVS(", queueEnd_, ")");
        // Go-back-N: every call starts again at the first frame not acknowledged.
        const int window = window_ == 0 ? 1 : window_;
        int sent = 0;
        for (std::uint8_t entry = va_; entry != queueEnd_ && sent < window; entry = smart::NextNumber(entry)) {
            if (queue_[entry].bytes.empty())
                break;
            sender_.SendFrame(port_, withOurNR(queue_[entry]));
            log_.PutLog(3, "{VL2TNC} <SendInfo> <", call_, "> Sent frame at Ptr(", entry, ")");
            log_.DumpHex(4, queue_[entry].bytes);
            ++sent;
        }
        if (sent > 0) {
            startT1();
            log_.PutLog(3, "{VL2TNC} <SendInfo> T1 Timer Activated");
        }
    });
}

}  // namespace kestrel
