#include "digi/PathEditor.h"

#include <stdexcept>

#include "ax25/Frame.h"

namespace kestrel {

namespace {

using ax25::AddressSize;
using ax25::FrameView;

// Offsets in the raw frame: the source's address, and the first digipeater's.
constexpr std::size_t SourceAt = FrameView::AddressAt(1);
constexpr std::size_t FirstDigiAt = FrameView::DigipeaterAt(0);
// One whole digipeater address and at least one byte after it.
constexpr std::size_t ShortestPath = FirstDigiAt + AddressSize + 1;

// Every access is bounds-checked (std::out_of_range): a malformed frame ends the operation in its
// own exception line instead of reading past the end.
std::uint8_t ssidAt(std::string_view frame, std::size_t at)
{
    return static_cast<std::uint8_t>(frame.at(at + AddressSize - 1));
}

bool repeated(std::string_view frame, std::size_t at)
{
    return (ssidAt(frame, at) & ax25::RepeatedBit) != 0;
}

bool last(std::string_view frame, std::size_t at)
{
    return (ssidAt(frame, at) & ax25::EndBit) != 0;
}

// A whole address starts at the offset and at least one byte follows it.
bool addressFollows(std::string_view frame, std::size_t at)
{
    return frame.size() >= at + AddressSize + 1;
}

std::string_view addressAt(std::string_view frame, std::size_t at)
{
    if (frame.size() < at + AddressSize)
        throw std::out_of_range("address beyond the frame");
    return frame.substr(at, AddressSize);
}

std::string callAt(std::string_view frame, std::size_t at)
{
    return ax25::DecodeCall(addressAt(frame, at)).Text();
}

// An address for a call; a call that does not fit seven bytes would shift every byte after it.
std::string encodeAddress(const std::string& call)
{
    std::string address = ax25::EncodeCall(call);
    if (address.size() != AddressSize)
        throw std::invalid_argument("call does not fit an address: " + call);
    return address;
}

char withBits(char ssid, std::uint8_t set)
{
    return static_cast<char>(static_cast<std::uint8_t>(ssid) | set);
}

// The source address ends the address field: what follows is the control byte and the
// information, which must never be read (or marked) as digipeater addresses.
bool noPath(std::string_view frame)
{
    return last(frame, SourceAt);
}

}  // namespace

struct PathEditor::RewriteTexts {
    const char* added;
    const char* completing;
    const char* full;
    std::uint8_t uiLevel;
};

bool PathEditor::noNextDigi(std::string_view frame, std::size_t at) const
{
    if (last(frame, at)) {
        log_.PutLog(5, "{L2DIGI} Last Call of the Frame, Complete the frame");
        log_.PutLog(4, "{L2DIGI} Completed the frame without a NEXT digi");
        return true;
    }
    if (!addressFollows(frame, at + AddressSize)) {
        log_.PutLog(4, "{L2DIGI} Frame Processed Completed without processing");
        return true;
    }
    return false;
}

bool PathEditor::DigiPath(std::string_view frame, std::string& lastCall, std::string& nextCall) const
{
    return log_.Guard("{L2DIGI} Exception on DigiPath Module", false, [&] {
        if (!active_)
            return false;
        log_.PutLog(4, "{L2DIGI} <DigiPath>");
        log_.DumpHex(5, frame);
        lastCall.clear();
        nextCall.clear();
        if (frame.size() < ShortestPath || noPath(frame))
            return false;
        for (std::size_t at = FirstDigiAt;; at += AddressSize) {
            const std::string call = callAt(frame, at);
            if (!repeated(frame, at)) {
                nextCall = call;
                return true;
            }
            lastCall = call;
            if (noNextDigi(frame, at))
                return false;
        }
    });
}

bool PathEditor::MarkDigi(std::string& frame, const std::string& call) const
{
    return log_.Guard("{L2DIGI} Exception on MarkDigi Module", false, [&] {
        if (!active_)
            return false;
        log_.PutLog(3, "{L2DIGI} <MarkDigi>");
        log_.DumpHex(5, frame);
        if (frame.size() < ShortestPath || noPath(frame))
            return false;
        for (std::size_t at = FirstDigiAt;; at += AddressSize) {
            const std::string addressCall = callAt(frame, at);
            if (!repeated(frame, at)) {
                // Only the next digipeater may be marked; a call further down the path is not.
                log_.PutLog(3, "{L2DIGI} DigiPath(", addressCall, ") <-> To Mark(", call, ")");
                if (addressCall != call)
                    return false;
                log_.PutLog(3, "{L2DIGI} CallSign(", addressCall, ") Marked as HAS BEEN DIGIED BY on Path");
                char& ssid = frame.at(at + AddressSize - 1);
                ssid = withBits(ssid, ax25::RepeatedBit);
                return true;
            }
            log_.PutLog(3, "{L2DIGI} DigiPath(", addressCall, ") Already Marked as DIGIED");
            if (noNextDigi(frame, at))
                return false;
        }
    });
}

bool PathEditor::AddDigi(bool uiOnly, const std::string& callToPush, const std::string& callToAdd,
                         std::string_view frame, AddressRewrite& out) const
{
    out.Clear();
    return log_.Guard("{L2DIGI} Exception on AddDigi Module", false, [&] {
        if (!active_)
            return false;
        log_.PutLog(4, "{L2DIGI} <AddDigi> Adding Call(", callToAdd, ") and pushing Call(", callToPush, ")");
        log_.DumpHex(5, frame);
        static const RewriteTexts texts{"{L2DIGI} <AddDigi> Added (",
                                        "{L2DIGI} <AddDigi> Completing the frame from offset N(",
                                        "{L2DIGI} <AddDigi> Path full, Call(", 3};
        return rewritePath(uiOnly, callToPush, nullptr, callToAdd, frame, out, texts);
    });
}

bool PathEditor::SwitchDigi(bool uiOnly, const std::string& newCall, const std::string& oldCall,
                            const std::string& callToAdd, std::string_view frame, AddressRewrite& out) const
{
    out.Clear();
    return log_.Guard("{L2DIGI} Exception on SwitchDigi Module", false, [&] {
        if (!active_)
            return false;
        log_.PutLog(3, "{L2DIGI} <SwitchDigi> Adding Call(", callToAdd, ") and pushing Call(", oldCall, ")");
        log_.DumpHex(5, frame);
        static const RewriteTexts texts{"{L2DIGI} <SwitchDigi> Added (",
                                        "{L2DIGI} <SwitchDigi> Completing the frame from offset N(",
                                        "{L2DIGI} <SwitchDigi> Path full, Call(", 4};
        return rewritePath(uiOnly, oldCall, &newCall, callToAdd, frame, out, texts);
    });
}

bool PathEditor::ReplaceDigi(const std::string& oldCall, const std::string& callToAdd, std::string_view frame,
                             AddressRewrite& out) const
{
    out.Clear();
    return log_.Guard("{L2DIGI} Exception on ReplaceDigi Module", false, [&] {
        const FrameView view = ax25::DecodeFrame(frame);
        if (!active_ || view.Digipeaters() <= 0)
            return false;
        // The hop is the last address of the old call among the repeated ones that open the path:
        // the digipeater marks the first address not repeated, so everything before it bears the mark.
        std::size_t hop = 0;
        for (std::size_t at = FirstDigiAt; repeated(frame, at); at += AddressSize) {
            const std::string call = callAt(frame, at);
            if (call == callToAdd)
                return alreadyDigiedByMe();
            if (call == oldCall)
                hop = at;
            if (last(frame, at))
                break;
        }
        if (hop == 0)
            return false;
        std::string address = encodeAddress(callToAdd);
        address.back() = withBits(address.back(), ax25::RepeatedBit | (ssidAt(frame, hop) & ax25::EndBit));
        const std::size_t control = view.ControlAt();
        out.Append(frame.substr(0, hop));
        out.Append(address);
        out.Append(frame.substr(hop + AddressSize, control - hop - AddressSize));
        out.Close(control, view.Digipeaters());
        return true;
    });
}

bool PathEditor::alreadyDigiedByMe() const
{
    log_.PutLog(4, "{L2DIGI} Already digied by me, get away");
    return false;
}

bool PathEditor::uiAllowed(bool uiOnly, std::uint8_t control, std::uint8_t level) const
{
    if (!uiOnly || (control & 0xEF) == 0x03)
        return true;
    log_.PutLog(level, "{L2DIGI} Only <UI> Frames allowed");
    return false;
}

bool PathEditor::UIFrameAllowed(bool uiOnly, std::string_view frame) const
{
    const FrameView view = ax25::DecodeFrame(frame);
    // A frame without a control byte is no UI frame either.
    return uiAllowed(uiOnly, view.Valid() ? view.Control() : 0, 3);
}

// Without a new call (AddDigi) the call to add goes in front of every address of the old call,
// which is left to be repeated again; with one (SwitchDigi) such an address is replaced by the
// call to add and the new call. The path never grows beyond eight digipeaters: without room
// AddDigi is refused, and SwitchDigi only puts the new call in place of the old one, so the count
// still goes down.
bool PathEditor::rewritePath(bool uiOnly, const std::string& oldCall, const std::string* newCall,
                             const std::string& callToAdd, std::string_view frame, AddressRewrite& out,
                             const RewriteTexts& texts) const
{
    // Nothing of a refused rewrite is left for the caller to apply.
    struct Refusal {
        AddressRewrite& out;
        bool done = false;
        ~Refusal()
        {
            if (!done)
                out.Clear();
        }
    } refusal{out};
    const FrameView view = ax25::DecodeFrame(frame);
    if (view.Digipeaters() <= 0)
        return false;
    out.Clear();
    out.Append(frame.substr(0, FirstDigiAt));
    int room = ax25::MaxDigipeaters - view.Digipeaters();
    int digipeaters = 0;
    std::size_t at = FirstDigiAt;
    for (;; at += AddressSize) {
        const std::string_view address = addressAt(frame, at);
        const std::string call = ax25::DecodeCall(address).Text();
        const bool isLast = last(frame, at);
        if (call == callToAdd && repeated(frame, at))
            return alreadyDigiedByMe();
        if (call == oldCall) {
            if (room > 0) {
                --room;
                std::string added = encodeAddress(callToAdd);
                added.back() = withBits(added.back(), ax25::RepeatedBit);
                out.Append(added);
                ++digipeaters;
                log_.PutLog(4, texts.added, ax25::DecodeCall(added), ")");
            } else {
                log_.PutLog(4, texts.full, callToAdd, ") not added");
                if (!newCall)
                    return false;
            }
            if (newCall) {
                // The new call is the next hop, behind the added call or, with no room for it, in
                // place of the old one: left unrepeated, so the next digipeater takes the hops left.
                std::string next = encodeAddress(*newCall);
                next.back() = withBits(next.back(), static_cast<std::uint8_t>(address.back()) & ax25::EndBit);
                out.Append(next);
                log_.PutLog(4, texts.added, ax25::DecodeCall(next), ")");
            } else {
                std::string pushed(address);
                pushed.back() = static_cast<char>(static_cast<std::uint8_t>(pushed.back()) & ~ax25::RepeatedBit);
                out.Append(pushed);
            }
        } else {
            out.Append(address);
        }
        ++digipeaters;
        // The field was checked above: it ends in an address with the end mark.
        if (isLast) {
            log_.PutLog(5, "{L2DIGI} Last Call of the Frame, Complete the frame");
            break;
        }
    }
    const std::size_t control = at + AddressSize;
    log_.PutLog(4, texts.completing, control + 1, ") total Old Frame Length(", frame.size(), ")");
    log_.DumpHex(5, out.Field());
    if (!uiAllowed(uiOnly, static_cast<std::uint8_t>(frame.at(control)), texts.uiLevel))
        return false;
    out.Close(control, digipeaters);
    refusal.done = true;
    log_.PutLog(4, "{L2DIGI} Completed the APRS Digi SwitchOver");
    if (log_.Logs(5))
        log_.DumpHex(5, out.Field(), frame.substr(control));
    return true;
}

}  // namespace kestrel
