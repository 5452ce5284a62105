// The path operations: where a frame stands on its path, marking the next digipeater, and the
// two rewrites that put a digipeater's own call into the path.
#include "digi/DigiAddress.h"
#include "digi/Digipeater.h"

namespace kestrel {

using namespace digi;

struct Digipeater::RewriteTexts {
    const char* added;
    const char* completing;
    const char* full;
    std::uint8_t uiLevel;
};

namespace {

// An address for a call; a call that does not fit seven bytes would shift every byte after it.
std::string EncodeAddress(const Logger& log, const std::string& call)
{
    std::string address = ax25::XCallSign(log, call);
    if (address.size() != AddressSize)
        throw std::invalid_argument("call does not fit an address: " + call);
    return address;
}

// The source address ends the address field: what follows is the control byte and the
// information, which must never be read (or marked) as digipeater addresses.
bool NoPath(const std::string& frame)
{
    return Last(frame, SourceAt);
}

}  // namespace

bool Digipeater::noNextDigi(const std::string& frame, std::size_t position) const
{
    if (Last(frame, position)) {
        log_.PutLog(5, "{L2DIGI} Last Call of the Frame, Complete the frame");
        log_.PutLog(4, "{L2DIGI} Completed the frame without a NEXT digi");
        return true;
    }
    if (!AddressFollows(frame, position + AddressSize)) {
        log_.PutLog(4, "{L2DIGI} Frame Processed Completed without processing");
        return true;
    }
    return false;
}

bool Digipeater::DigiPath(const std::string& frame, std::string& lastCall, std::string& nextCall) const
{
    try {
        if (Active == 0)
            return false;
        log_.PutLog(4, "{L2DIGI} <DigiPath>");
        log_.DumpHex(5, frame);
        lastCall.clear();
        nextCall.clear();
        if (frame.size() < ShortestPath || NoPath(frame))
            return false;
        for (std::size_t position = FirstDigiAt;; position += AddressSize) {
            const std::string call = CallAt(log_, frame, position).Text();
            if (!Repeated(frame, position)) {
                nextCall = call;
                return true;
            }
            lastCall = call;
            if (noNextDigi(frame, position))
                return false;
        }
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on DigiPath Module");
        return false;
    }
}

bool Digipeater::MarkDigi(std::string& frame, const std::string& call) const
{
    try {
        if (Active == 0)
            return false;
        log_.PutLog(3, "{L2DIGI} <MarkDigi>");
        log_.DumpHex(5, frame);
        if (frame.size() < ShortestPath || NoPath(frame))
            return false;
        for (std::size_t position = FirstDigiAt;; position += AddressSize) {
            const std::string addressCall = CallAt(log_, frame, position).Text();
            if (!Repeated(frame, position)) {
                // Only the next digipeater may be marked; a call further down the path is not.
                log_.PutLog(3, "{L2DIGI} DigiPath(", addressCall, ") <-> To Mark(", call, ")");
                if (addressCall != call)
                    return false;
                log_.PutLog(3, "{L2DIGI} CallSign(", addressCall, ") Marked as HAS BEEN DIGIED BY on Path");
                MarkRepeated(frame, position, true);
                return true;
            }
            log_.PutLog(3, "{L2DIGI} DigiPath(", addressCall, ") Already Marked as DIGIED");
            if (noNextDigi(frame, position))
                return false;
        }
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on MarkDigi Module");
        return false;
    }
}

bool Digipeater::AddDigi(std::uint8_t uiOnly, const std::string& callToPush,
                      const std::string& callToAdd, std::string& frame) const
{
    try {
        if (Active == 0)
            return false;
        log_.PutLog(4, "{L2DIGI} <AddDigi> Adding Call(", callToAdd, ") and pushing Call(", callToPush, ")");
        log_.DumpHex(5, frame);
        static const RewriteTexts texts{"{L2DIGI} <AddDigi> Added (",
                                        "{L2DIGI} <AddDigi> Completing the frame from offset N(",
                                        "{L2DIGI} <AddDigi> Path full, Call(", 3};
        return rewritePath(uiOnly, callToPush, nullptr, callToAdd, frame, texts);
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on AddDigi Module");
        return false;
    }
}

bool Digipeater::SwitchDigi(std::uint8_t uiOnly, const std::string& newCall,
                         const std::string& oldCall, const std::string& callToAdd, std::string& frame) const
{
    try {
        if (Active == 0)
            return false;
        log_.PutLog(3, "{L2DIGI} <SwitchDigi> Adding Call(", callToAdd, ") and pushing Call(", oldCall, ")");
        log_.DumpHex(5, frame);
        static const RewriteTexts texts{"{L2DIGI} <SwitchDigi> Added (",
                                        "{L2DIGI} <SwitchDigi> Completing the frame from offset N(",
                                        "{L2DIGI} <SwitchDigi> Path full, Call(", 4};
        return rewritePath(uiOnly, oldCall, &newCall, callToAdd, frame, texts);
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on SwitchDigi Module");
        return false;
    }
}

bool Digipeater::ReplaceDigi(const std::string& oldCall, const std::string& callToAdd, std::string& frame) const
{
    try {
        if (Active == 0 || DigiCount(frame) <= 0)
            return false;
        // The hop is the last address of the old call among the repeated ones that open the path:
        // the engine marks the first address not repeated, so everything before it bears the mark.
        std::size_t hop = 0;
        for (std::size_t position = FirstDigiAt; Repeated(frame, position); position += AddressSize) {
            const std::string call = CallAt(log_, frame, position).Text();
            if (call == callToAdd)
                return alreadyDigiedByMe();
            if (call == oldCall)
                hop = position;
            if (Last(frame, position))
                break;
        }
        if (hop == 0)
            return false;
        std::string address = EncodeAddress(log_, callToAdd);
        const auto ssid = static_cast<std::uint8_t>(address.back()) | HBit | (SsidByte(frame, hop) & EndMark);
        address.back() = static_cast<char>(ssid);
        frame.replace(hop - 1, AddressSize, address);
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2DIGI} Exception on ReplaceDigi Module");
        return false;
    }
}

bool Digipeater::alreadyDigiedByMe() const
{
    log_.PutLog(4, "{L2DIGI} Already digied by me, get away");
    return false;
}

// Builds the rewritten frame apart and replaces the frame only when the whole path was read, so a
// refusal or a failure leaves the frame as it was. Without a new call (AddDigi) the call to add
// goes in front of every address of the old call, which is left to be repeated again; with one
// (SwitchDigi) such an address is replaced by the call to add and the new call. The path never
// grows beyond eight digipeaters: without room AddDigi is refused, and SwitchDigi only puts the new
// call in place of the old one, so the count still goes down.
bool Digipeater::rewritePath(std::uint8_t uiOnly, const std::string& oldCall,
                          const std::string* newCall, const std::string& callToAdd, std::string& frame,
                          const RewriteTexts& texts) const
{
    // Built in a string kept for the purpose; the frame's own buffer takes its place afterwards.
    std::string& rewritten = rewriteScratch_;
    rewritten.assign(frame, 0, SourceAt + AddressSize - 1);
    const int digis = DigiCount(frame);
    if (digis <= 0)
        return false;
    std::size_t room = MaxDigis - static_cast<std::size_t>(digis);
    std::size_t position = FirstDigiAt;
    for (;; position += AddressSize) {
        const std::string address = AddressAt(frame, position);
        const std::string call = CallText(log_, address).Text();
        const bool repeated = Repeated(frame, position);
        const bool last = Last(frame, position);
        if (call == callToAdd && repeated)
            return alreadyDigiedByMe();
        if (call == oldCall) {
            const bool fits = room > 0;
            if (fits) {
                --room;
                std::string added = EncodeAddress(log_, callToAdd);
                added.back() = static_cast<char>(static_cast<std::uint8_t>(added.back()) | HBit);
                rewritten += added;
                log_.PutLog(4, texts.added, CallText(log_, added), ")");
            } else {
                log_.PutLog(4, texts.full, callToAdd, ") not added");
                if (!newCall)
                    return false;
            }
            if (newCall) {
                // The new call is the next hop, behind the added call or, with no room for it, in
                // place of the old one: left unrepeated, so the next digipeater takes the hops left.
                std::string next = EncodeAddress(log_, *newCall);
                next.back() = static_cast<char>(static_cast<std::uint8_t>(next.back()) |
                                                (static_cast<std::uint8_t>(address.back()) & EndMark));
                rewritten += next;
                log_.PutLog(4, texts.added, CallText(log_, next), ")");
            } else {
                std::string pushed = address;
                pushed.back() = static_cast<char>(static_cast<std::uint8_t>(pushed.back()) & ~HBit);
                rewritten += pushed;
            }
        } else {
            rewritten += address;
        }
        // The field was checked above: it ends in an address with the end mark.
        if (last) {
            log_.PutLog(5, "{L2DIGI} Last Call of the Frame, Complete the frame");
            break;
        }
    }
    const std::size_t control = position + AddressSize;
    log_.PutLog(4, texts.completing, control, ") total Old Frame Length(", frame.size(), ")");
    log_.DumpHex(5, rewritten);
    if (!uiAllowed(uiOnly, static_cast<std::uint8_t>(frame.at(control - 1)), texts.uiLevel))
        return false;
    rewritten.append(frame, control - 1);
    frame.swap(rewritten);
    log_.PutLog(4, "{L2DIGI} Completed the APRS Digi SwitchOver");
    log_.DumpHex(5, frame);
    return true;
}

}  // namespace kestrel
