#pragma once
// The engine, the policy and the repeater as the host wires them, with the table set-ups the
// policy's cases are built from.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digi/DigiFixture.h"
#include "digi/DigiPolicy.h"
#include "digi/Repeater.h"

namespace kestrel::test {

inline Listener MakeListener(int in, int out, const std::string& call, bool aprs = false)
{
    Listener listener;
    listener.inPort = in;
    listener.outPort = out;
    listener.call = call;
    listener.aprs = aprs ? 1 : 0;
    return listener;
}

inline void SetListeners(NodeTables& tables, std::initializer_list<Listener> listeners)
{
    std::size_t index = 0;
    for (const Listener& listener : listeners)
        tables.Listeners[index++] = listener;
}

inline void PlainListeners(NodeTables& tables)
{
    SetListeners(tables, {MakeListener(1, 2, "DIGI1"), MakeListener(3, 3, "DIGI3"), MakeListener(1, 2, "TWIN"),
                          MakeListener(3, 4, "TWIN")});
}

inline void AprsListeners(NodeTables& tables)
{
    SetListeners(tables, {MakeListener(1, 2, "WIDE2-2", true), MakeListener(1, 2, "WIDE2-1", true),
                          MakeListener(1, 2, "WIDE2", true), MakeListener(1, 2, "TRACE3-3", true),
                          MakeListener(1, 2, "TRACE3-1", true), MakeListener(1, 2, "RELAY", true),
                          MakeListener(1, 2, "N0CALL-7", true)});
}

// RELAY in the alias list, both counts on, UI frames only.
inline void AprsRulesOn(NodeTables& tables)
{
    AprsListeners(tables);
    tables.AliasList[0] = "RELAY";
    tables.Aprs.widenN = true;
    tables.Aprs.tracenN = true;
    tables.Aprs.uiOnly = true;
}

// RELAY substituted by the given alias.
inline std::function<void(NodeTables&)> Substituting(const char* replacement, bool widenN)
{
    return [replacement, widenN](NodeTables& tables) {
        AprsListeners(tables);
        tables.AliasList[0] = "RELAY";
        tables.Aprs.subAlias = true;
        tables.Aprs.widenN = widenN;
        tables.AliasSubst[0] = {"RELAY", replacement};
    };
}

// The offers of the SMART circuits and the tunnel as a test plays them; without a hook neither
// takes the frame.
struct OfferHooks : CircuitOffer, TunnelOffer, RepeatSignal {
    std::function<bool(int inPort, int outPort, const ax25::FrameView& frame)> circuits;
    std::function<bool(int port, std::string_view call, const ax25::FrameView& frame, const Listener& listener)> tunnel;
    int repeats = 0;

    bool Offer(int inPort, int outPort, const ax25::FrameView& frame) override
    {
        return circuits && circuits(inPort, outPort, frame);
    }
    bool Offer(int port, std::string_view call, const ax25::FrameView& frame, const Listener& listener) override
    {
        return tunnel && tunnel(port, call, frame, listener);
    }
    void OnRepeat() override { ++repeats; }
};

// The digipeater, the policy and the repeater as the host wires them, on a link whose engine the
// test plays; the tables are built in code, as the configuration would build them.
class PolicyFixture : public DigiFixture {
public:
    using DigiFixture::Activate;
    using DigiFixture::cache;
    using DigiFixture::digi;
    using DigiFixture::hops;
    using DigiFixture::paths;
    using DigiFixture::Post;
    using DigiFixture::SentFrames;

    PolicyFixture()
    {
        host.Debug = "YES";
        host.Trace = 5;
        host.LogFileName = capture.FileName();
        tables.NodeCall = "N0DIG-1";
        tables.Aprs.uiFlood = "WIDE";
        tables.Aprs.uiTrace = "TRACE";
        digi->SetOwnCall(tables.NodeCall);
        hops.hop = [this](int port, const ax25::FrameView& frame, int hop) {
            lastResult = repeater.OnHop(port, frame, hop);
            return *lastResult;
        };
        Activate();
    }

    // The digipeater hears a frame on a 1-based port; what was logged before is forgotten.
    void Hear(int port, const std::string& frame)
    {
        ClearLog();
        lastResult.reset();
        Post(port, frame);
    }

    // The policy's decision on a frame whose hop is marked, remembered against its copies as the
    // repeater remembers it.
    DigiDecision Decide(int port, std::string_view call, const std::string& frame)
    {
        const ax25::FrameView view = ax25::DecodeFrame(frame);
        const DigiPolicy::Match match = policy.FindListener(view, call);
        DigiDecision decision = policy.Decide(match, port, view, call, loop.NowMs());
        if (decision.verdict == DigiDecision::Verdict::Repeat)
            policy.Remember(decision, loop.NowMs());
        return decision;
    }

    std::vector<std::string> HostLines() const { return LoggedStarting("{KESTREL}"); }
    int Repeats() const { return offers.repeats; }

    Logger host;
    NodeTables tables;
    DigiPolicy policy{tables, paths, host};
    OfferHooks offers;
    Repeater repeater{
        loop,  policy,
        cache, *link,
        host,  Repeater::Stages{.circuits = &offers, .tunnel = &offers, .decisions = nullptr, .repeats = &offers}};
    // What the repeater answered for the frame heard last; none when it was not asked.
    std::optional<DigiResult> lastResult;

    void TestBody() override {}
};

// One more APRS listener from port 1 to 2, after those already set.
inline std::function<void(NodeTables&)> Listening(const char* call)
{
    return [call](NodeTables& tables) {
        auto free = std::find_if(tables.Listeners.begin(), tables.Listeners.end(),
                                 [](const Listener& listener) { return listener.inPort == 0; });
        *free = MakeListener(1, 2, call, true);
    };
}

template <typename... Steps>
std::function<void(NodeTables&)> With(Steps... steps)
{
    return [=](NodeTables& tables) { (steps(tables), ...); };
}

inline void Smart(NodeTables& tables)
{
    tables.Smart = true;
}

inline void UIOnly(NodeTables& tables)
{
    tables.Aprs.uiOnly = true;
}

inline void CallOnLastHop(NodeTables& tables)
{
    tables.Aprs.callOnLastHop = true;
}

inline void DropOwn(NodeTables& tables)
{
    tables.Aprs.dropOwn = true;
}

inline std::function<void(NodeTables&)> DupeSeconds(int seconds)
{
    return [seconds](NodeTables& tables) { tables.Aprs.dupeSeconds = seconds; };
}

inline std::function<void(NodeTables&)> Allow(std::vector<std::string> calls)
{
    return [calls](NodeTables& tables) { std::copy(calls.begin(), calls.end(), tables.AllowList.begin()); };
}

inline std::function<void(NodeTables&)> Deny(std::vector<std::string> calls)
{
    return [calls](NodeTables& tables) { std::copy(calls.begin(), calls.end(), tables.DenyList.begin()); };
}

}  // namespace kestrel::test
