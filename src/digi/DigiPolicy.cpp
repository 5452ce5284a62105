#include "digi/DigiPolicy.h"

#include <string_view>

#include "digi/DigiAddress.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

std::string BaseCall(std::string_view call)
{
    std::string text(call);
    return NextToken(text, '-');
}

// Whether the list holds the call's base call; the first empty entry ends the list.
bool HoldsBaseCall(const CallList& list, std::string_view call)
{
    const std::string base = BaseCall(call);
    for (const std::string& entry : list) {
        if (entry.empty())
            return false;
        if (entry == base)
            return true;
    }
    return false;
}

// The same station: SSID 0 may be written "-0" or left out.
bool SameStation(std::string_view a, std::string_view b)
{
    auto bare = [](std::string_view call) {
        return call.size() > 2 && call.substr(call.size() - 2) == "-0" ? call.substr(0, call.size() - 2) : call;
    };
    return bare(a) == bare(b);
}

// An alias whose count has reached 0 ("WIDE2-0") has no hop left to hand on.
bool HopsUsedUp(std::string alias)
{
    NextToken(alias, '-');
    return alias.empty() || (IsNumeric(alias) && DigitsValue(alias) == 0);
}

}  // namespace

int DigiDecision::Result() const
{
    switch (verdict) {
    case Verdict::Repeat:
        return 1002;
    case Verdict::WrongPort:
        return 1001;
    case Verdict::NotRepeated:
    case Verdict::Tunnelled:
        break;
    }
    return 0;
}

DigiPolicy::DigiPolicy(const NodeTables& tables, const Digipeater& paths, const Logger& log)
    : tables_(tables), paths_(paths), log_(log)
{
}

DigiDecision DigiPolicy::Decide(int port, std::string_view from, std::string_view to, std::string_view call,
                                std::string& frame, const TunnelOffer& tunnel) const
{
    using Verdict = DigiDecision::Verdict;
    log_.PutLog(3, "{KESTREL} Event <OnDigi>");
    using Reason = DigiDecision::Reason;
    auto notRepeated = [](Reason reason) {
        DigiDecision decision;
        decision.reason = reason;
        return decision;
    };
    const AprsRules& aprs = tables_.Aprs;
    // The node's own frame, come back over another digipeater (its beacon's path, say).
    if (aprs.dropOwn && SameStation(from, tables_.NodeCall)) {
        log_.PutLog(3, "{KESTREL} <OnDigi> Frame of the node's own call, not repeated");
        return notRepeated(Reason::OwnFrame);
    }
    std::uint64_t dupe = 0;
    const bool checked = dupeKey(from, to, frame, dupe);
    const Listener* hit = nullptr;
    Reason refused = Reason::NoListener;
    for (const Listener& listener : tables_.Listeners) {
        if (listener.inPort == 0)
            break;
        if (listener.call != call)
            continue;
        log_.PutLog(4, "{KESTREL} <OnDigi> Hit digipeater list");
        hit = &listener;
        if (listener.tcp == 1) {
            log_.PutLog(4, "{KESTREL} Listener is TCP Enabled");
            if (tunnel && tunnel(port, std::string(call), frame, listener.tcpPort, listener.auth)) {
                log_.PutLog(4, "{KESTREL} <OnDigi> Frame managed by L2 Worm Router");
                DigiDecision tunnelled;
                tunnelled.verdict = Verdict::Tunnelled;
                tunnelled.reason = Reason::None;
                return tunnelled;
            }
        }
        // Only an APRS listener asks whether the call is an alias (asked for every frame otherwise).
        const bool aprsAlias = listener.aprs == 1 &&
                               (IsAPRSAlias(call) || call.compare(0, 4, aprs.uiFlood) == 0 ||
                                call.compare(0, 5, aprs.uiTrace) == 0);
        if (aprsAlias) {
            // A copy is refused before the path is touched: it leaves the frame as heard.
            refused = checked && isDuplicate(dupe) ? Reason::Duplicate : aprsRoad(call, frame);
            if (refused != Reason::None)
                hit = nullptr;
        }
        break;
    }
    if (hit == nullptr)
        return notRepeated(refused);
    if (!FindAllow(from) || !FindAllow(to)) {
        log_.PutLog(1, "{KESTREL} CallSigns From(", from, ") or To(", to, ") access denied");
        return notRepeated(Reason::NotAllowed);
    }
    if (FindDeny(from) || FindDeny(to)) {
        log_.PutLog(1, "{KESTREL} CallSigns From(", from, ") or To(", to, ") now allowed");
        return notRepeated(Reason::Denied);
    }
    DigiDecision decision;
    decision.reason = Reason::None;
    if (port == hit->inPort) {
        decision.outPort = hit->outPort;
    } else if (port == hit->outPort) {
        decision.outPort = hit->inPort;
    } else {
        decision.verdict = Verdict::WrongPort;
        decision.reason = Reason::WrongPort;
        return decision;
    }
    decision.verdict = Verdict::Repeat;
    // Whatever road it came by, a repeated frame makes the copies of the next seconds duplicates.
    if (checked)
        recent_.Remember(dupe, paths_.NowMs());
    decision.smart = tables_.Smart;
    decision.road = tables_.Brutus ? DigiDecision::Road::Brutus : DigiDecision::Road::Plain;
    return decision;
}

DigiDecision::Reason DigiPolicy::aprsRoad(std::string_view call, std::string& frame) const
{
    using Reason = DigiDecision::Reason;
    log_.PutLog(4, "{KESTREL} <OnDigi> Digipeater ", call, " listed as APRS Alias");
    const AprsRules& aprs = tables_.Aprs;
    std::string alias(call);
    bool aliasGood = true;
    if (aprs.subAlias)
        APRSAliasSubst(alias);
    // Whether a hop count was taken down: only then can this hop be the count's last.
    bool counted = false;
    if (aprs.tracenN && alias.substr(0, 5) == aprs.uiTrace) {
        aliasGood = APRSFakeDigi(alias);
        counted = true;
        log_.PutLog(4, "{KESTREL} <OnDigi> TRACEN-N OK(", BoolToText(aliasGood), ") Alias(", alias, ")");
    }
    if (aprs.widenN && alias.substr(0, 4) == aprs.uiFlood) {
        aliasGood = APRSFakeDigi(alias);
        counted = true;
        log_.PutLog(4, "{KESTREL} <OnDigi> WIDEN-N OK(", BoolToText(aliasGood), ") Alias(", alias, ")");
    }
    if (!aliasGood)
        return Reason::HopsUsedUp;
    if (FindDeny(alias))
        return Reason::AliasDenied;
    const std::uint8_t uiOnly = aprs.uiOnly ? 1 : 0;
    if (!paths_.UIFrameAllowed(uiOnly, frame))
        return Reason::NotUI;
    if (alias != call)
        log_.PutLog(4, "{KESTREL} <OnDigi> Substitution (", call, "->", alias, ")");
    // A changed alias with hops left leaves as NODECALL*,WIDE2-1: the node shows it repeated the
    // frame and hands on the rest. A used-up or unchanged alias keeps the engine's mark, so the hop
    // is neither left unmarked nor opened again; with the call on the last hop, a count this hop
    // used up leaves as NODECALL* instead, so the path shows who repeated it.
    if (alias == call)
        return Reason::None;
    if (!HopsUsedUp(alias)) {
        if (paths_.SwitchDigi(uiOnly, alias, std::string(call), tables_.NodeCall, frame))
            log_.PutLog(4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK");
    } else if (counted && aprs.callOnLastHop) {
        paths_.ReplaceDigi(std::string(call), tables_.NodeCall, frame);
    }
    return Reason::None;
}

bool DigiPolicy::dupeKey(std::string_view from, std::string_view to, const std::string& frame,
                         std::uint64_t& key) const
{
    // Only UI frames: an I-frame heard again is its link's retry and must get through.
    const std::size_t control = tables_.Aprs.dupeSeconds > 0 ? digi::ControlPosition(frame) : 0;
    if (control == 0 || control > frame.size() || !digi::IsUIControl(static_cast<std::uint8_t>(frame[control - 1])))
        return false;
    // The information follows the control byte and the PID.
    const std::string_view info = frame.size() > control + 1 ? std::string_view(frame).substr(control + 1) : "";
    key = RecentFrames::Fingerprint(from, to, info);
    return true;
}

bool DigiPolicy::isDuplicate(std::uint64_t key) const
{
    const auto age = recent_.Age(key, paths_.NowMs(), std::int64_t{tables_.Aprs.dupeSeconds} * 1000);
    if (!age)
        return false;
    log_.PutLog(3, "{KESTREL} <OnDigi> Duplicate of a frame repeated ", *age / 1000, " s ago, not repeated");
    return true;
}

bool DigiPolicy::IsAPRSAlias(std::string_view call) const
{
    for (const std::string& entry : tables_.AliasList) {
        if (entry.empty())
            break;
        if (entry == call)
            return true;
    }
    return false;
}

void DigiPolicy::APRSAliasSubst(std::string& alias) const
{
    for (const AliasPair& pair : tables_.AliasSubst) {
        if (pair.alias.empty())
            break;
        if (pair.alias == alias) {
            alias = pair.replacement;
            return;
        }
    }
}

bool DigiPolicy::APRSFakeDigi(std::string& alias) const
{
    std::string ssid = alias;
    const std::string callPart = NextToken(ssid, '-');
    if (ssid.empty())
        ssid = "0";
    log_.PutLog(4, "{KESTREL} <APRSFakeDigi> Alias(", alias, ") ==> Call(", callPart, ") SSID(", ssid, ")");
    if (callPart.empty() || callPart.back() < '0' || callPart.back() > '9') {
        log_.PutLog(4, "{KESTREL} <APRSFakeDigi> Last digit not numeric returning TRUE");
        return true;
    }
    if (!IsNumeric(ssid)) {
        log_.PutLog(4, "{KESTREL} <APRSFakeDigi> Non numeric SSID returning TRUE");
        return true;
    }
    const long long hops = DigitsValue(ssid);
    if (hops == 0) {
        log_.PutLog(4, "{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE");
        return false;
    }
    alias = callPart + "-" + std::to_string(hops - 1);
    log_.PutLog(4, "{KESTREL} <APRSFakeDigi> Returning Alias(", alias, ") TRUE");
    return true;
}

bool DigiPolicy::FindAllow(std::string_view call) const
{
    if (call.empty())
        return false;
    return tables_.AllowList[0].empty() || HoldsBaseCall(tables_.AllowList, call);
}

bool DigiPolicy::FindDeny(std::string_view call) const
{
    if (call.empty())
        return true;
    // Asked twice for every frame repeated; an empty list needs no base call.
    return !tables_.DenyList[0].empty() && HoldsBaseCall(tables_.DenyList, call);
}

}  // namespace kestrel
