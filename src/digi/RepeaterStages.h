#pragma once
// The stages the repeater hands a frame to besides the engine link, each the narrow interface of
// the one object that takes it: the SMART circuits and the tunnel may take a frame instead of the
// air; whoever shows the traffic hears every decision; the activity light every repeat.
#include <string_view>

#include "ax25/Frame.h"
#include "node/NodeTables.h"

namespace kestrel {

struct DigiDecision;

// Mode SMART: a frame the node would repeat from one port to the other; true when a circuit took it.
class CircuitOffer {
public:
    virtual ~CircuitOffer() = default;
    virtual bool Offer(int inPort, int outPort, const ax25::FrameView& frame) = 0;
};

// A TCP listener's frame, heard on the port for the listener's call; true when the tunnel took it.
class TunnelOffer {
public:
    virtual ~TunnelOffer() = default;
    virtual bool Offer(int port, std::string_view call, const ax25::FrameView& frame, const Listener& listener) = 0;
};

// Every decision, before it is carried out.
class DecisionObserver {
public:
    virtual ~DecisionObserver() = default;
    virtual void OnDecision(int port, const DigiDecision& decision) = 0;
};

// Every frame about to be repeated.
class RepeatSignal {
public:
    virtual ~RepeatSignal() = default;
    virtual void OnRepeat() = 0;
};

}  // namespace kestrel
