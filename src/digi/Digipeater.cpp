#include "digi/Digipeater.h"

namespace kestrel {

Digipeater::Digipeater(HopHandler& next) : log_("YES", 1, "L2Digi.LOG"), next_(next) {}

Digipeater::~Digipeater()
{
    log_.PutLog(1, "{L2Digi} AGW L2 Digi(" + ownCall_ + ") Object Destroyed");
}

void Digipeater::SetBrutus(bool on)
{
    if (on)
        log_.PutLog(2, "{L2Digi} L2 Digi Brutus Mode Activated");
}

void Digipeater::SetActive(bool on)
{
    active_ = on;
    if (on)
        log_.PutLog(2, "{L2Digi} L2 Digi activated as " + ownCall_);
}

void Digipeater::OnFrame(int port, const ax25::FrameView& frame)
{
    log_.Guard("{L2DIGI} Exception on Post Module", [&] {
        if (!active_)
            return;
        if (!frame.HasAddresses()) {
            log_.PutLog(1, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded");
            return;
        }
        if (frame.SourceEnds())
            return;
        // The lines are given in parts, built only when written: this runs for every frame heard.
        if (log_.Logs(3))
            log_.PutLog(3, "{L2DIGI} KISS Post->Port (", port, ") From(", frame.Source(), ") To(", frame.Destination(),
                        ")");
        log_.DumpHex(5, frame.Bytes());
        if (frame.Size() < ax25::FrameView::DigipeaterAt(1) + 1) {
            log_.PutLog(1, "{L2DIGI} ERROR Frame too short Port(", port, " From(", frame.Source(), ") To(",
                        frame.Destination(), ") ,discarded");
            return;
        }
        // Frames from the air may be anything; only an AX.25 address field is walked and repeated,
        // and only when every call in it is one AX.25 writes: a field that ends by chance in the
        // information would go out with garbage calls. Every road that sends a heard frame on (the
        // repeat, the circuits, the tunnel, the BRUTUS re-sends) starts here. Level 3, as the Post
        // line above: a flood of bad frames must not flood the log.
        if (!ax25::CallsValid(frame)) {
            if (log_.Logs(3))
                log_.PutLog(3, "{L2DIGI} Frame with an invalid address field discarded Port(", port, ") From(",
                            frame.Source(), ") To(", frame.Destination(), ")");
            return;
        }
        // The walk along the path, to the first digipeater that has not repeated the frame.
        int hop = 0;
        for (;; ++hop) {
            if (log_.Logs(4))
                log_.PutLog(4, "{L2DIGI} Frame Digipeater(", frame.Digipeater(hop), ") Kestrel(", ownCall_, ")");
            if (!frame.Repeated(hop))
                break;
            if (log_.Logs(5))
                log_.PutLog(5, "{L2DIGI} Frame already digied by Digi(", frame.Digipeater(hop), ")");
            // The field was checked above: it ends in a digipeater with the end mark.
            if (frame.LastDigipeater(hop)) {
                log_.PutLog(5, "{L2DIGI} Last Call of the Frame, abandon");
                return;
            }
        }
        // The hop is marked on a copy before the policy decides: whatever road the frame takes, it
        // bears the mark. The copy goes into room kept from frame to frame, which only grows; a
        // frame handed on from inside the walk of another gets a copy of its own.
        auto handOn = [&](char* bytes) {
            char& ssid = bytes[ax25::FrameView::DigipeaterAt(hop) + ax25::AddressSize - 1];
            ssid = static_cast<char>(static_cast<std::uint8_t>(ssid) | ax25::RepeatedBit);
            const ax25::FrameView marked = frame.In(std::string_view(bytes, frame.Size()));
            if (next_.OnHop(port, marked, hop) != DigiResult::NotRepeated && log_.Logs(2))
                log_.PutLog(2, "L2DIGI Frame processing complete for Digi(", marked.Digipeater(hop), ")");
        };
        if (walking_) {
            std::string own(frame.Bytes());
            handOn(own.data());
            return;
        }
        const std::string_view bytes = frame.Bytes();
        if (marked_.size() < bytes.size())
            marked_.resize(bytes.size());
        bytes.copy(marked_.data(), bytes.size());
        walking_ = true;
        struct Done {
            bool& walking;
            ~Done() { walking = false; }
        } done{walking_};
        handOn(marked_.data());
    });
}

}  // namespace kestrel
