#pragma once
// Repeater: the stage after the digipeater. It asks the policy about each frame the digipeater
// handed on, then carries the decision out: the tunnel's offer for a TCP listener, the rewrite of
// the path, the duplicate remembered, the SMART circuits' offer, the BRUTUS cache when that road
// is taken, the activity light, and the send.
#include <string>
#include <string_view>

#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "digi/BrutusCache.h"
#include "digi/DigiPolicy.h"
#include "digi/RepeaterStages.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"

namespace kestrel {

// What the digipeater hands a frame to once it marked the hop the frame waits for.
class HopHandler {
public:
    virtual ~HopHandler() = default;
    // frame: the marked copy, valid during the call; hop: the digipeater it marked.
    virtual DigiResult OnHop(int port, const ax25::FrameView& frame, int hop) = 0;
};

class Repeater final : public HopHandler {
public:
    // The stages besides the air; any may be absent.
    struct Stages {
        CircuitOffer* circuits = nullptr;
        TunnelOffer* tunnel = nullptr;
        DecisionObserver* decisions = nullptr;
        RepeatSignal* repeats = nullptr;
    };

    // log carries the node's lines and the send's ({L2DIGI}).
    Repeater(const EventLoop& loop, DigiPolicy& policy, BrutusCache& cache, FrameSender& sender, const Logger& log,
             Stages stages);

    DigiResult OnHop(int port, const ax25::FrameView& frame, int hop) override;

private:
    void send(int port, const ax25::FrameView& frame, std::string_view call);

    const EventLoop& loop_;
    DigiPolicy& policy_;
    BrutusCache& cache_;
    FrameSender& sender_;
    const Logger& log_;
    Stages stages_;
    // The rewritten frame, kept between frames: a steady flow allocates nothing.
    std::string rewritten_;
};

}  // namespace kestrel
