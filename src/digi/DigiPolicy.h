#pragma once
// DigiPolicy: whether, where and how a frame the engine found addressed to a digipeater call is
// repeated. The listener table, the APRS alias rules, the allow and deny lists and the port
// pairing decide; the frame may be rewritten on the way (alias counts, the node's call). The frames
// it let through lately are kept, so that copies of them heard soon after are not repeated again.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "digi/Digipeater.h"
#include "digi/RecentFrames.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

struct DigiDecision {
    // Tunnelled: the worm router took the frame of a TCP listener.
    enum class Verdict { NotRepeated, WrongPort, Repeat, Tunnelled };
    // How a repeated frame leaves: straight away, or also kept for the BRUTUS re-sends.
    enum class Road { Plain, Brutus };

    // Why a frame is not repeated, for whoever shows the traffic.
    // Duplicate: repeated a short while ago; OwnFrame: the node's own call is the source.
    enum class Reason {
        None,
        NoListener,
        HopsUsedUp,
        AliasDenied,
        NotUI,
        NotAllowed,
        Denied,
        WrongPort,
        Duplicate,
        OwnFrame
    };

    Verdict verdict = Verdict::NotRepeated;
    int outPort = 0;
    Road road = Road::Plain;
    // Mode SMART: the circuit table is offered the frame before it is repeated.
    bool smart = false;
    Reason reason = Reason::NoListener;

    // The engine's result code: 0 not repeated, 1001 port of neither side, 1002 repeated.
    int Result() const;
};

class DigiPolicy {
public:
    // log carries the node's own lines; paths rewrites addresses (its lines are the engine's).
    DigiPolicy(const NodeTables& tables, const Digipeater& paths, const Logger& log);

    // A TCP listener's frame offered to the worm router: (port, call, frame, the listener's TCP port
    // and auth); true when the router took it.
    using TunnelOffer = std::function<bool(int, const std::string&, const std::string&, int, std::uint8_t)>;

    // frame is the heard frame with the call already marked; it leaves rewritten when repeated. A
    // TCP listener's frame is offered to the tunnel, when there is one, before any other rule.
    DigiDecision Decide(int port, std::string_view from, std::string_view to, std::string_view call,
                        std::string& frame, const TunnelOffer& tunnel = {}) const;

    bool IsAPRSAlias(std::string_view call) const;
    void APRSAliasSubst(std::string& alias) const;
    // The WIDEn-N and TRACEn-N count: false when the hops are used up.
    bool APRSFakeDigi(std::string& alias) const;
    bool FindAllow(std::string_view call) const;
    bool FindDeny(std::string_view call) const;

private:
    // The APRS rules on an alias call; Reason::None when the frame goes on, else why it is refused.
    DigiDecision::Reason aprsRoad(std::string_view call, std::string& frame) const;
    // The fingerprint of a UI frame for the duplicate check; false (no key) for any other frame,
    // or while the check is off. A plain flag and number, not an optional: this runs for every
    // frame, and an optional comes back through memory in pieces that the next read waits for.
    bool dupeKey(std::string_view from, std::string_view to, const std::string& frame, std::uint64_t& key) const;
    // True, with its line, when the frame was repeated less than the window ago.
    bool isDuplicate(std::uint64_t key) const;

    const NodeTables& tables_;
    const Digipeater& paths_;
    const Logger& log_;
    // What was repeated lately: each decision to repeat writes to it, so it changes under a const Decide.
    mutable RecentFrames recent_;
};

}  // namespace kestrel
