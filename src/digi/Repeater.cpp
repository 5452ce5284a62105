/*
 * Carries a marked frame from the policy's decision to the air. OnHop looks the listener up by the
 * hop's call, lets the tunnel take the frame first, and goes on only when the verdict is Repeat.
 * From there the circuits, the cache, the light and send work on one frame reference, which is
 * either the frame as heard or its rewritten copy.
 */
#include "digi/Repeater.h"

namespace kestrel {

Repeater::Repeater(const EventLoop& loop, DigiPolicy& policy, BrutusCache& cache, FrameSender& sender,
                   const Logger& log, Stages stages)
    : loop_(loop), policy_(policy), cache_(cache), sender_(sender), log_(log), stages_(stages)
{
}

DigiResult Repeater::OnHop(int port, const ax25::FrameView& heard, int hop)
{
    // The hop's call is all most frames need; the source and destination are decoded where asked for.
    const ax25::Call call = heard.Digipeater(hop);
    const DigiPolicy::Match match = policy_.FindListener(heard, call);
    // The clock is read only for the duplicate check: most frames are not checked.
    const std::int64_t now = match.checked ? loop_.NowMs() : 0;
    // The tests run left to right, so Offer is called only for a TCP listener with a tunnel
    // present; otherwise the policy decides.
    const bool tunnelled = match.listener != nullptr && match.listener->tcp == 1 && stages_.tunnel &&
                           stages_.tunnel->Offer(port, call, heard, *match.listener);
    if (tunnelled)
        log_.PutLog(4, "{KESTREL} <OnDigi> Frame managed by L2 Worm Router");
    const DigiDecision decision = tunnelled ? DigiDecision::Tunnelled() : policy_.Decide(match, port, heard, call, now);
    if (stages_.decisions)
        stages_.decisions->OnDecision(port, decision);
    if (decision.verdict != DigiDecision::Verdict::Repeat)
        return decision.Result();
    // Remembered before the circuits' offer, so a frame a circuit takes is remembered too.
    policy_.Remember(decision, now);
    const ax25::FrameView* leaving = &heard;
    ax25::FrameView rewritten;
    if (decision.rewrite.Present()) {
        decision.rewrite.ApplyTo(heard.Bytes(), rewritten_);
        rewritten = heard.Rewritten(rewritten_, decision.rewrite.Digipeaters());
        leaving = &rewritten;
    }
    const ax25::FrameView& frame = *leaving;
    if (decision.smart) {
        log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Activated");
        if (stages_.circuits && stages_.circuits->Offer(port, decision.outPort, frame)) {
            log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Frame Eat");
            // Leaving here skips the cache, the light and the send.
            return DigiResult::NotRepeated;
        }
    }
    if (decision.road == DigiDecision::Road::Brutus)
        cache_.Keep(port, frame.Source(), decision.outPort, frame.Destination(), frame.Bytes());
    if (stages_.repeats)
        stages_.repeats->OnRepeat();
    log_.PutLog(4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI");
    // send returns nothing, so Repeated means the frame was handed on, not that it was
    // transmitted.
    send(decision.outPort, frame, call);
    return DigiResult::Repeated;
}

void Repeater::send(int port, const ax25::FrameView& frame, std::string_view call)
{
    log_.Guard("{L2DIGI} Exception on Send Module", [&] {
        if (log_.Logs(4))
            log_.PutLog(4, "{L2DIGI} <Send> Frame Port(", port, ") From(", frame.Source(), ") To(", frame.Destination(),
                        ") Digi(", call, ") L2(", sender_.LinkCall(), ")");
        log_.DumpHex(5, frame.Bytes());
        sender_.SendFrame(port, frame.Bytes());
    });
}

}  // namespace kestrel
