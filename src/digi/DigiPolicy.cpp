#include "digi/DigiPolicy.h"

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

using Reason = DigiDecision::Reason;
using Verdict = DigiDecision::Verdict;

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

DigiResult DigiDecision::Result() const
{
    switch (verdict) {
    case Verdict::Repeat:
        return DigiResult::Repeated;
    case Verdict::WrongPort:
        return DigiResult::WrongPort;
    case Verdict::NotRepeated:
    case Verdict::Tunnelled:
        break;
    }
    return DigiResult::NotRepeated;
}

DigiDecision DigiDecision::Tunnelled()
{
    DigiDecision decision;
    decision.verdict = Verdict::Tunnelled;
    decision.reason = Reason::None;
    return decision;
}

DigiPolicy::DigiPolicy(const NodeTables& tables, const PathEditor& paths, const Logger& log)
    : tables_(tables), paths_(paths), log_(log)
{
}

DigiPolicy::Match DigiPolicy::FindListener(const ax25::FrameView& frame, std::string_view call) const
{
    log_.PutLog(3, "{KESTREL} Event <OnDigi>");
    Match match;
    // The node's own frame, come back over another digipeater (its beacon's path, say).
    if (tables_.Aprs.dropOwn && SameStation(frame.Source(), tables_.NodeCall)) {
        log_.PutLog(3, "{KESTREL} <OnDigi> Frame of the node's own call, not repeated");
        match.refused = Reason::OwnFrame;
        return match;
    }
    // Only UI frames are checked for copies: an I-frame heard again is its link's retry and must
    // get through.
    if (tables_.Aprs.dupeSeconds > 0 && frame.IsUI()) {
        match.checked = true;
        match.fingerprint = RecentFrames::Fingerprint(frame.Source(), frame.Destination(), frame.Info());
    }
    for (const Listener& listener : tables_.Listeners) {
        if (listener.inPort == 0)
            break;
        if (listener.call != call)
            continue;
        log_.PutLog(4, "{KESTREL} <OnDigi> Hit digipeater list");
        match.listener = &listener;
        if (listener.tcp == 1)
            log_.PutLog(4, "{KESTREL} Listener is TCP Enabled");
        break;
    }
    return match;
}

DigiDecision DigiPolicy::Decide(const Match& match, int port, const ax25::FrameView& frame, std::string_view call,
                                std::int64_t nowMs) const
{
    // Every way out returns this one decision, so it is built in place: it runs for every frame.
    DigiDecision decision;
    auto refuse = [&decision](Reason reason) {
        decision.rewrite.Clear();
        decision.reason = reason;
    };
    if (match.refused == Reason::OwnFrame) {
        refuse(Reason::OwnFrame);
        return decision;
    }
    const AprsRules& aprs = tables_.Aprs;
    const Listener* hit = match.listener;
    Reason refused = Reason::NoListener;
    // Only an APRS listener asks whether the call is an alias (asked for every frame otherwise).
    if (hit != nullptr && hit->aprs == 1 &&
        (IsAPRSAlias(call) || call.compare(0, 4, aprs.uiFlood) == 0 || call.compare(0, 5, aprs.uiTrace) == 0)) {
        // A copy is refused before the path is looked at.
        refused = match.checked && isDuplicate(match.fingerprint, nowMs) ? Reason::Duplicate
                                                                         : aprsRoad(call, frame, decision);
        if (refused != Reason::None)
            hit = nullptr;
    }
    if (hit == nullptr) {
        refuse(refused);
        return decision;
    }
    if (Reason listed = Reason::None; !listsAllow(frame, listed)) {
        refuse(listed);
        return decision;
    }
    if (port == hit->inPort) {
        decision.outPort = hit->outPort;
    } else if (port == hit->outPort) {
        decision.outPort = hit->inPort;
    } else {
        decision.verdict = Verdict::WrongPort;
        refuse(Reason::WrongPort);
        return decision;
    }
    decision.reason = Reason::None;
    decision.verdict = Verdict::Repeat;
    // Whatever road it takes, a repeated frame makes the copies of the next seconds duplicates.
    decision.remember = match.checked;
    decision.fingerprint = match.fingerprint;
    decision.smart = tables_.Smart;
    decision.road = tables_.Brutus ? DigiDecision::Road::Brutus : DigiDecision::Road::Plain;
    return decision;
}

bool DigiPolicy::listsAllow(const ax25::FrameView& frame, DigiDecision::Reason& refused) const
{
    if (tables_.AllowList[0].empty() && tables_.DenyList[0].empty() && !ax25::IsEmptyCall(frame.Address(1)) &&
        !ax25::IsEmptyCall(frame.Address(0)))
        return true;
    const ax25::Call from = frame.Source();
    const ax25::Call to = frame.Destination();
    if (!FindAllow(from) || !FindAllow(to)) {
        log_.PutLog(1, "{KESTREL} CallSigns From(", from, ") or To(", to, ") access denied");
        refused = Reason::NotAllowed;
        return false;
    }
    if (FindDeny(from) || FindDeny(to)) {
        log_.PutLog(1, "{KESTREL} CallSigns From(", from, ") or To(", to, ") now allowed");
        refused = Reason::Denied;
        return false;
    }
    return true;
}

void DigiPolicy::Remember(const DigiDecision& decision, std::int64_t nowMs)
{
    if (decision.remember)
        recent_.Remember(decision.fingerprint, nowMs);
}

DigiDecision::Reason DigiPolicy::aprsRoad(std::string_view call, const ax25::FrameView& frame,
                                          DigiDecision& decision) const
{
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
    if (!paths_.UIFrameAllowed(aprs.uiOnly, frame.Bytes()))
        return Reason::NotUI;
    if (alias != call)
        log_.PutLog(4, "{KESTREL} <OnDigi> Substitution (", call, "->", alias, ")");
    // A changed alias with hops left leaves as NODECALL*,WIDE2-1: the node shows it repeated the
    // frame and hands on the rest. A used-up or unchanged alias keeps the digipeater's mark, so the
    // hop is neither left unmarked nor opened again; with the call on the last hop, a count this
    // hop used up leaves as NODECALL* instead, so the path shows who repeated it.
    if (alias == call)
        return Reason::None;
    if (!HopsUsedUp(alias)) {
        if (paths_.SwitchDigi(aprs.uiOnly, alias, std::string(call), tables_.NodeCall, frame.Bytes(), decision.rewrite))
            log_.PutLog(4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK");
    } else if (counted && aprs.callOnLastHop) {
        paths_.ReplaceDigi(std::string(call), tables_.NodeCall, frame.Bytes(), decision.rewrite);
    }
    return Reason::None;
}

bool DigiPolicy::isDuplicate(std::uint64_t fingerprint, std::int64_t nowMs) const
{
    const auto age = recent_.Age(fingerprint, nowMs, std::int64_t{tables_.Aprs.dupeSeconds} * 1000);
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
