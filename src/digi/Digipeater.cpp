// The engine's life, the road of a heard frame to the policy, and transmission.
#include "digi/Digipeater.h"

#include "digi/DigiAddress.h"

namespace kestrel {

using namespace digi;

Digipeater::Digipeater(EventLoop& loop) : log_("YES", 1, "L2Digi.LOG"), loop_(loop) {}

Digipeater::~Digipeater()
{
    log_.PutLog(1, "{L2Digi} AGW L2 Digi(" + OwnCall + ") Object Destroyed");
}

void Digipeater::SetBrutus(std::uint8_t flag)
{
    // Set once at start-up and never cleared: it decides whether activation creates the cache timer.
    if (flag == 0)
        return;
    Brutus = flag;
    log_.PutLog(2, "{L2Digi} L2 Digi Brutus Mode Activated");
}

void Digipeater::SetActive(std::uint8_t flag)
{
    if (flag == 0) {
        Active = 0;
        return;
    }
    if (Brutus == 1 && !cacheTimer_)
        createCacheTimer();
    Active = flag;
    log_.PutLog(2, "{L2Digi} L2 Digi activated as " + OwnCall);
}

// Runs for every frame heard: the walk and the address helpers are taken into this body.
[[gnu::flatten]] void Digipeater::Post(EngineLink& link, int port, std::string_view received)
{
    try {
        if (Active == 0)
            return;
        if (received.size() <= 15) {
            log_.PutLog(1, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded");
            return;
        }
        if (Last(received, SourceAt))
            return;
        // Decoded in place: the calls of a frame are read, never copied into strings.
        const ax25::Call from = CallAt(log_, received, SourceAt);
        const ax25::Call to = CallAt(log_, received, DestinationAt);
        // The texts of the lines below are built only when written: this runs for every frame heard.
        log_.PutLog(3, "{L2DIGI} KISS Post->Port (", port, ") From(", from, ") To(", to, ")");
        log_.DumpHex(5, received);
        if (received.size() < ShortestPath) {
            log_.PutLog(1, "{L2DIGI} ERROR Frame too short Port(", port, " From(", from, ") To(", to, ") ,discarded");
            return;
        }
        // Frames from the air may be anything; only an AX.25 address field is walked and repeated.
        // Level 3, as the Post line above: a flood of bad frames must not flood the log.
        if (DigiCount(received) < 0) {
            log_.PutLog(3, "{L2DIGI} Frame with an invalid address field discarded Port(", port, ") From(", from, ") To(",
                   to, ")");
            return;
        }
        // A string kept from the last frame: the marked copy allocates nothing once the frames flow.
        // A frame posted from inside the walk of another gets a string of its own.
        if (posting_) {
            std::string frame(received);
            postWalk(link, port, from, to, frame);
            return;
        }
        scratch_.assign(received);
        posting_ = true;
        try {
            postWalk(link, port, from, to, scratch_);
        } catch (...) {
            posting_ = false;
            throw;
        }
        posting_ = false;
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on Post Module");
    }
}

void Digipeater::postWalk(EngineLink& link, int port, std::string_view from, std::string_view to, std::string& frame)
{
    for (std::size_t position = FirstDigiAt;; position += AddressSize) {
        const ax25::Call call = CallAt(log_, frame, position);
        log_.PutLog(4, "{L2DIGI} Frame Digipeater(", call, ") Kestrel(", OwnCall, ")");
        if (!Repeated(frame, position)) {
            // Marked before the policy decides: whatever road the frame takes, it bears the mark.
            MarkRepeated(frame, position, true);
            if (OnDigi) {
                int result = 0;
                OnDigi(*this, link, port, from, to, call, frame, result);
                if (result != 0)
                    log_.PutLog(2, "L2DIGI Frame processing complete for Digi(", call, ")");
            }
            return;
        }
        log_.PutLog(5, "{L2DIGI} Frame already digied by Digi(", call, ")");
        // The field was checked before the walk: it ends in an address with the end mark.
        if (Last(frame, position)) {
            log_.PutLog(5, "{L2DIGI} Last Call of the Frame, abandon");
            return;
        }
    }
}

void Digipeater::Send(EngineLink& link, int port, std::string_view from, std::string_view to, std::string_view digi,
                   const std::string& frame)
{
    try {
        if (Active != 1) {
            log_.PutLog(2, "{L2DIGI} Digipeater object not active discarded Port(", port, ") From(", from, ") To(", to,
                   ") Size(", frame.size(), ")");
            return;
        }
        log_.PutLog(4, "{L2DIGI} <Send> Frame Port(", port, ") From(", from, ") To(", to, ") Digi(", digi, ") L2(",
               link.CallSign, ")");
        log_.DumpHex(5, frame);
        link.SendKiss(port, frame);
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on Send Module");
    }
}

bool Digipeater::uiAllowed(std::uint8_t uiOnly, std::uint8_t control, std::uint8_t level) const
{
    if (uiOnly != 1 || IsUIControl(control))
        return true;
    log_.PutLog(level, "{L2DIGI} Only <UI> Frames allowed");
    return false;
}

bool Digipeater::UIFrameAllowed(std::uint8_t uiOnly, const std::string& frame) const
{
    try {
        const std::size_t control = ControlPosition(frame);
        // A frame without a control byte is no UI frame either.
        const std::uint8_t value = control == 0 || control > frame.size() ? 0 : static_cast<std::uint8_t>(frame[control - 1]);
        return uiAllowed(uiOnly, value, 3);
    } catch (...) {
        return uiOnly != 1;
    }
}

}  // namespace kestrel
