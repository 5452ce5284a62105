#pragma once
// PathEditor: where a frame stands on its path, marking the next digipeater, and the rewrites
// that put a digipeater's own call into the path. A rewrite is given as the new address field
// (AddressRewrite); the frame itself is left alone, so a refusal or a failure changes nothing.
// The lines are the digipeater's ({L2DIGI}).
#include <cstdint>
#include <string>
#include <string_view>

#include "digi/AddressRewrite.h"
#include "log/Logger.h"

namespace kestrel {

class PathEditor {
public:
    PathEditor() : log_("YES", 1, "L2Digi.LOG") {}

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }
    // Off, every operation refuses.
    void SetActive(bool on) { active_ = on; }

    // The last digipeater that repeated the frame and the next one, when there is a next one.
    bool DigiPath(std::string_view frame, std::string& lastCall, std::string& nextCall) const;
    // Marks the next digipeater repeated, when it is the call given.
    bool MarkDigi(std::string& frame, const std::string& call) const;
    // callToAdd, marked repeated, goes in front of every address of callToPush, which is left to
    // be repeated again.
    bool AddDigi(bool uiOnly, const std::string& callToPush, const std::string& callToAdd, std::string_view frame,
                 AddressRewrite& out) const;
    // Every address of oldCall becomes callToAdd (marked repeated) and newCall after it; with no
    // room for a ninth digipeater, newCall alone takes oldCall's place.
    bool SwitchDigi(bool uiOnly, const std::string& newCall, const std::string& oldCall, const std::string& callToAdd,
                    std::string_view frame, AddressRewrite& out) const;
    // Puts callToAdd, marked repeated, in place of the hop just repeated as oldCall; the path keeps
    // its length. Refused when callToAdd has repeated the frame already.
    bool ReplaceDigi(const std::string& oldCall, const std::string& callToAdd, std::string_view frame,
                     AddressRewrite& out) const;
    // With the UI-only switch on, only a UI frame passes; a refusal is logged.
    bool UIFrameAllowed(bool uiOnly, std::string_view frame) const;

private:
    struct RewriteTexts;
    bool rewritePath(bool uiOnly, const std::string& oldCall, const std::string* newCall, const std::string& callToAdd,
                     std::string_view frame, AddressRewrite& out, const RewriteTexts& texts) const;
    bool uiAllowed(bool uiOnly, std::uint8_t control, std::uint8_t level) const;
    // A rewrite refused because the frame bears the call to add marked already.
    bool alreadyDigiedByMe() const;
    // The end of a walk that looks for the next digipeater: the last address, or no whole one after it.
    bool noNextDigi(std::string_view frame, std::size_t at) const;

    Logger log_;
    bool active_ = false;
};

}  // namespace kestrel
