#pragma once
// DigiPolicy: whether, where and how a frame the digipeater found addressed to a digipeater call
// is repeated. The listener table, the APRS alias rules, the allow and deny lists and the port
// pairing decide. It decides only: the decision says how the path is to be rewritten (alias
// counts, the node's call) and what to remember against duplicates, and the repeater carries it
// out. Nothing here sends or changes the frame.
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/Frame.h"
#include "digi/AddressRewrite.h"
#include "digi/PathEditor.h"
#include "digi/RecentFrames.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

// What the digipeater's caller learns of a frame it handed on.
enum class DigiResult { NotRepeated, WrongPort, Repeated };

struct DigiDecision {
    // Tunnelled: the tunnel router took the frame of a TCP listener.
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
    // The address field the frame leaves with, when the rules rewrite it.
    AddressRewrite rewrite;
    // The fingerprint a repeated frame leaves behind against its copies, when it has one.
    bool remember = false;
    std::uint64_t fingerprint = 0;

    DigiResult Result() const;
    // The decision on a frame the tunnel took.
    static DigiDecision Tunnelled();
};

class DigiPolicy {
public:
    // The listener a frame's hop names, found before the rules run: a TCP listener's frame is
    // offered to the tunnel first.
    struct Match {
        const Listener* listener = nullptr;
        DigiDecision::Reason refused = DigiDecision::Reason::NoListener;
        // The fingerprint for the duplicate check, when the check is on and the frame is a UI frame.
        bool checked = false;
        std::uint64_t fingerprint = 0;
    };

    // log carries the node's own lines; paths computes the rewrites (its lines are the digipeater's).
    DigiPolicy(const NodeTables& tables, const PathEditor& paths, const Logger& log);

    // frame is the heard frame with its hop marked, call the hop's call. The source and the
    // destination are decoded only where a rule or a line needs them: most frames need neither.
    Match FindListener(const ax25::FrameView& frame, std::string_view call) const;
    DigiDecision Decide(const Match& match, int port, const ax25::FrameView& frame, std::string_view call,
                        std::int64_t nowMs) const;
    // A repeated frame's copies of the next seconds are duplicates.
    void Remember(const DigiDecision& decision, std::int64_t nowMs);

    bool IsAPRSAlias(std::string_view call) const;
    void APRSAliasSubst(std::string& alias) const;
    // The WIDEn-N and TRACEn-N count: false when the hops are used up.
    bool APRSFakeDigi(std::string& alias) const;
    bool FindAllow(std::string_view call) const;
    bool FindDeny(std::string_view call) const;

private:
    // The APRS rules on an alias call; Reason::None when the frame goes on, else why it is
    // refused. A rewrite they ask for goes into the decision.
    DigiDecision::Reason aprsRoad(std::string_view call, const ax25::FrameView& frame, DigiDecision& decision) const;
    // Whether the allow and deny lists let the frame's source and destination through; with both
    // lists empty only an empty call is refused, and nothing is decoded for a frame that has none.
    bool listsAllow(const ax25::FrameView& frame, DigiDecision::Reason& refused) const;
    // True, with its line, when the frame was repeated less than the window ago.
    bool isDuplicate(std::uint64_t fingerprint, std::int64_t nowMs) const;

    const NodeTables& tables_;
    const PathEditor& paths_;
    const Logger& log_;
    RecentFrames recent_;
};

}  // namespace kestrel
