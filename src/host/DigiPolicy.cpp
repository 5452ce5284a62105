// The digipeat policy: the listener table, the APRS alias rules, the allow and deny lists and the
// port pairing decide whether a frame the engine found addressed to a digipeater call goes out.
#include "host/TForm1.h"
#include "text/ReqLib32.h"

namespace kestrel {

namespace {

std::string BaseCall(std::string call)
{
    return NextToken(call, '-');
}

// An alias whose count has reached 0 ("WIDE2-0") has no hop left to hand on.
bool HopsUsedUp(std::string alias)
{
    NextToken(alias, '-');
    return alias.empty() || (IsNumeric(alias) && DigitsValue(alias) == 0);
}

}  // namespace

void TForm1::OnDigi(TL2Digi& engine, TL2& link, int port, const std::string& from, const std::string& to,
                    const std::string& call, std::string& frame, int& result)
{
    PutLog(3, "{KESTREL} Event <OnDigi>");
    const Listener* hit = nullptr;
    for (const Listener& listener : Listeners) {
        if (listener.inPort == 0)
            break;
        if (listener.call != call)
            continue;
        PutLog(4, "{KESTREL} <OnDigi> Hit digipeater list");
        hit = &listener;
        // A TCP listener is offered to the worm router first once there is one; until then it goes on here.
        // Only an APRS listener asks whether the call is an alias (asked for every frame otherwise).
        const bool aprsAlias = listener.aprs == 1 &&
                               (IsAPRSAlias(call) || call.compare(0, 4, settings_.uiFlood) == 0 ||
                                call.compare(0, 5, settings_.uiTrace) == 0);
        if (aprsAlias && !aprsRoad(engine, link, call, frame))
            hit = nullptr;
        break;
    }
    if (hit == nullptr) {
        result = 0;
        return;
    }
    if (!FindAllow(from) || !FindAllow(to)) {
        PutLog(1, "{KESTREL} CallSigns From(" + from + ") or To(" + to + ") access denied");
        result = 0;
        return;
    }
    if (FindDeny(from) || FindDeny(to)) {
        PutLog(1, "{KESTREL} CallSigns From(" + from + ") or To(" + to + ") now allowed");
        result = 0;
        return;
    }
    int outPort = 0;
    if (port == hit->inPort) {
        outPort = hit->outPort;
    } else if (port == hit->outPort) {
        outPort = hit->inPort;
    } else {
        result = 1001;
        return;
    }
    // In mode SMART the circuit table is offered the frame first once there is one; until then it is sent.
    if (Brutus)
        engine.CacheFrame(port, from, outPort, to, frame, link);
    StartLED();
    PutLog(4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI");
    engine.Send(link, outPort, from, to, call, frame);
    result = 1002;
}

bool TForm1::aprsRoad(TL2Digi& engine, const TL2& link, const std::string& call, std::string& frame)
{
    PutLog(4, "{KESTREL} <OnDigi> Digipeater " + call + " listed as APRS Alias");
    std::string alias = call;
    bool aliasGood = true;
    if (settings_.subAlias)
        APRSAliasSubst(alias);
    if (settings_.tracenN && alias.substr(0, 5) == settings_.uiTrace) {
        aliasGood = APRSFakeDigi(alias);
        PutLog(4, std::string("{KESTREL} <OnDigi> TRACEN-N OK(") + BoolToText(aliasGood) + ") Alias(" + alias + ")");
    }
    if (settings_.widenN && alias.substr(0, 4) == settings_.uiFlood) {
        aliasGood = APRSFakeDigi(alias);
        PutLog(4, std::string("{KESTREL} <OnDigi> WIDEN-N OK(") + BoolToText(aliasGood) + ") Alias(" + alias + ")");
    }
    if (!aliasGood || FindDeny(alias))
        return false;
    const std::uint8_t uiOnly = settings_.uiOnly ? 1 : 0;
    if (!engine.UIFrameAllowed(uiOnly, frame))
        return false;
    if (alias != call)
        PutLog(4, "{KESTREL} <OnDigi> Substitution (" + call + "->" + alias + ")");
    // A changed alias with hops left leaves as NODECALL*,WIDE2-1: the node shows it repeated the
    // frame and hands on the rest. A used-up or unchanged alias keeps the engine's mark, so the hop
    // is neither left unmarked nor opened again.
    if (alias != call && !HopsUsedUp(alias) &&
        engine.SwitchDigi(link, uiOnly, alias, call, NodeCall, frame))
        PutLog(4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK");
    return true;
}

bool TForm1::IsAPRSAlias(const std::string& call) const
{
    for (const std::string& entry : AliasList) {
        if (entry.empty())
            break;
        if (entry == call)
            return true;
    }
    return false;
}

void TForm1::APRSAliasSubst(std::string& alias) const
{
    for (const AliasPair& pair : AliasSubst) {
        if (pair.alias.empty())
            break;
        if (pair.alias == alias) {
            alias = pair.replacement;
            return;
        }
    }
}

bool TForm1::APRSFakeDigi(std::string& alias) const
{
    std::string ssid = alias;
    const std::string callPart = NextToken(ssid, '-');
    if (ssid.empty())
        ssid = "0";
    PutLog(4, "{KESTREL} <APRSFakeDigi> Alias(" + alias + ") ==> Call(" + callPart + ") SSID(" + ssid + ")");
    if (callPart.empty() || callPart.back() < '0' || callPart.back() > '9') {
        PutLog(4, "{KESTREL} <APRSFakeDigi> Last digit not numeric returning TRUE");
        return true;
    }
    if (!IsNumeric(ssid)) {
        PutLog(4, "{KESTREL} <APRSFakeDigi> Non numeric SSID returning TRUE");
        return true;
    }
    const long long hops = DigitsValue(ssid);
    if (hops == 0) {
        PutLog(4, "{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE");
        return false;
    }
    alias = callPart + "-" + std::to_string(hops - 1);
    PutLog(4, "{KESTREL} <APRSFakeDigi> Returning Alias(" + alias + ") TRUE");
    return true;
}

bool TForm1::FindAllow(const std::string& call) const
{
    if (call.empty())
        return false;
    if (AllowList[0].empty())
        return true;
    const std::string base = BaseCall(call);
    for (const std::string& entry : AllowList) {
        if (entry.empty())
            return false;
        if (entry == base)
            return true;
    }
    return false;
}

bool TForm1::FindDeny(const std::string& call) const
{
    if (call.empty())
        return true;
    // Asked twice for every frame repeated; an empty list needs no base call.
    if (DenyList[0].empty())
        return false;
    const std::string base = BaseCall(call);
    for (const std::string& entry : DenyList) {
        if (entry.empty())
            return false;
        if (entry == base)
            return true;
    }
    return false;
}

}  // namespace kestrel
