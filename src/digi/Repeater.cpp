#include "digi/Repeater.h"

namespace kestrel {

Repeater::Repeater(const EventLoop& loop, DigiPolicy& policy, BrutusCache& cache, FrameSender& sender,
                   const Logger& log, Stages stages)
    : loop_(loop), policy_(policy), cache_(cache), sender_(sender), log_(log), stages_(stages)
{
}

DigiResult Repeater::OnHop(int port, const ax25::FrameView& heard, int hop)
{
    // Decoded here once for the policy, the cache and the lines: this runs for every frame repeated.
    const ax25::Call from = heard.Source();
    const ax25::Call to = heard.Destination();
    const ax25::Call call = heard.Digipeater(hop);
    const std::int64_t now = loop_.NowMs();
    const DigiPolicy::Match match = policy_.FindListener(heard, from, to, call);
    DigiDecision decision;
    if (match.listener != nullptr && match.listener->tcp == 1 && stages_.tunnel &&
        stages_.tunnel->Offer(port, call, heard, *match.listener)) {
        log_.PutLog(4, "{KESTREL} <OnDigi> Frame managed by L2 Worm Router");
        decision.verdict = DigiDecision::Verdict::Tunnelled;
        decision.reason = DigiDecision::Reason::None;
    } else {
        decision = policy_.Decide(match, port, heard, from, to, call, now);
    }
    if (stages_.decisions)
        stages_.decisions->OnDecision(port, decision);
    if (decision.verdict != DigiDecision::Verdict::Repeat)
        return decision.Result();
    policy_.Remember(decision, now);
    ax25::FrameView frame = heard;
    if (decision.rewrite.Present()) {
        decision.rewrite.ApplyTo(heard.Bytes(), rewritten_);
        frame = heard.Rewritten(rewritten_, decision.rewrite.Digipeaters());
    }
    if (decision.smart) {
        log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Activated");
        if (stages_.circuits && stages_.circuits->Offer(port, decision.outPort, frame)) {
            log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Frame Eat");
            return DigiResult::NotRepeated;
        }
    }
    if (decision.road == DigiDecision::Road::Brutus)
        cache_.Keep(port, from, decision.outPort, to, frame.Bytes());
    if (stages_.repeats)
        stages_.repeats->OnRepeat();
    log_.PutLog(4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI");
    send(decision.outPort, from, to, call, frame.Bytes());
    return DigiResult::Repeated;
}

void Repeater::send(int port, std::string_view from, std::string_view to, std::string_view call,
                    std::string_view frame)
{
    log_.Guard("{L2DIGI} Exception on Send Module", [&] {
        log_.PutLog(4, "{L2DIGI} <Send> Frame Port(", port, ") From(", from, ") To(", to, ") Digi(", call, ") L2(",
                    sender_.LinkCall(), ")");
        log_.DumpHex(5, frame);
        sender_.SendFrame(port, frame);
    });
}

}  // namespace kestrel
