#include "digi/Repeater.h"

#include <utility>

namespace kestrel {

Repeater::Repeater(const DigiPolicy& policy, const Logger& log, std::function<void()> onRepeat)
    : policy_(policy), log_(log), onRepeat_(std::move(onRepeat))
{
}

void Repeater::OnDigi(Digipeater& engine, EngineLink& link, int port, std::string_view from, std::string_view to,
                          std::string_view call, std::string& frame, int& result) const
{
    const DigiDecision decision = policy_.Decide(port, from, to, call, frame, tunnel_);
    OnDecision(port, decision);
    result = decision.Result();
    if (decision.verdict != DigiDecision::Verdict::Repeat)
        return;
    if (decision.smart) {
        log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Activated");
        if (circuits_ && circuits_(engine, link, port, decision.outPort, frame)) {
            log_.PutLog(3, "{KESTREL} <OnDigi> DigiSmart Frame Eat");
            result = 0;
            return;
        }
    }
    if (decision.road == DigiDecision::Road::Brutus)
        engine.CacheFrame(port, std::string(from), decision.outPort, std::string(to), frame, link);
    if (onRepeat_)
        onRepeat_();
    log_.PutLog(4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI");
    engine.Send(link, decision.outPort, from, to, call, frame);
}

}  // namespace kestrel
