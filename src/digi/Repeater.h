#pragma once
// Repeater: the handler behind the engine's OnDigi. It asks the policy, then carries the
// decision out: the SMART circuits' offer, the BRUTUS cache when that road is taken, the activity
// light, and the send.
#include <functional>
#include <string>
#include <string_view>

#include "agw/EngineLink.h"
#include "digi/DigiPolicy.h"
#include "digi/Digipeater.h"
#include "log/Logger.h"
#include "platform/Event.h"

namespace kestrel {

class Repeater {
public:
    // A circuit table's offer: (engine, link, input port, output port, frame), true when it took the frame.
    using CircuitOffer = std::function<bool(Digipeater&, EngineLink&, int, int, const std::string&)>;

    Repeater(const DigiPolicy& policy, const Logger& log, std::function<void()> onRepeat);

    // Where a TCP listener's frame is offered first; without one it is repeated here.
    void SetTunnel(DigiPolicy::TunnelOffer offer) { tunnel_ = std::move(offer); }
    // Where mode SMART offers a frame before it is repeated; without one every frame is repeated.
    void SetCircuits(CircuitOffer offer) { circuits_ = std::move(offer); }

    // The engine's OnDigi: result 0, 1001 or 1002.
    void OnDigi(Digipeater& engine, EngineLink& link, int port, std::string_view from, std::string_view to,
                std::string_view call, std::string& frame, int& result) const;

    // port, decision: every decision of the policy, before it is carried out.
    Event<int, const DigiDecision&> OnDecision;

private:
    const DigiPolicy& policy_;
    const Logger& log_;
    std::function<void()> onRepeat_;
    CircuitOffer circuits_;
    DigiPolicy::TunnelOffer tunnel_;
};

}  // namespace kestrel
