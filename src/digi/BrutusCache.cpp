// The BRUTUS cache: every frame the policy sends is kept and sent again once per tick until its
// keep count runs out, or until a newer frame between the same two stations ends it.
#include "digi/L2Digi.h"

namespace kestrel {

namespace {

bool SamePair(const TL2Digi::CacheEntry& entry, int inPort, const std::string& from, int outPort,
              const std::string& to)
{
    const bool sameDirection = entry.inPort == inPort && entry.from == from && entry.outPort == outPort &&
                               entry.to == to;
    const bool reply = entry.outPort == inPort && entry.to == from && entry.inPort == outPort && entry.from == to;
    return sameDirection || reply;
}

}  // namespace

void TL2Digi::createCacheTimer()
{
    cacheTimer_ = std::make_unique<TTimer>(loop_, TimeOut, true);
    cacheTimer_->OnTimer = [this] { CacheTick(); };
}

void TL2Digi::EnsureCacheTimer()
{
    if (!cacheTimer_)
        createCacheTimer();
    else if (cacheTimer_->Interval() <= 0)
        cacheTimer_->SetInterval(TimeOut);
}

void TL2Digi::CacheFrame(int inPort, const std::string& from, int outPort, const std::string& to,
                         const std::string& frame, TL2& link)
{
    try {
        PutLog(2, "{SMART} Caching Port(", inPort, ") From(", from, ") -> Port(", outPort, ") To(", to, ")");
        EnsureCacheTimer();
        // Without a tick the entry would be neither sent again nor removed.
        if (cacheTimer_->Interval() <= 0)
            return;
        for (CacheEntry& entry : cache_) {
            PutLog(5, "{SMART} Scanning on the LL");
            // An entry already ended waits for its removal; the live one after it is the one to end.
            if (entry.keep > 0 && SamePair(entry, inPort, from, outPort, to)) {
                entry.keep = 0;
                PutLog(5, "{SMART} Previous Cached block destroyed");
                break;
            }
        }
        PutLog(5, "{SMART} New Cached block Allocated");
        cache_.push_back(CacheEntry{inPort, from, outPort, to, frame, &link, KeepCount});
    } catch (...) {
        PutLog(1, "{SMART} ERROR Exception while processing Brutus Cache");
    }
}

void TL2Digi::CacheTick()
{
    try {
        PutLog(4, "{SMART} Timer Kick Caching Start");
        for (auto entry = cache_.begin(); entry != cache_.end();) {
            PutLog(4, "{SMART} Reviewing Cached Port(", entry->inPort, ") From(", entry->from, ") -> Port(", entry->outPort, ") To(", entry->to, ")");
            // A negative count (a negative KEEP) counts as used up, or the entry would never leave.
            if (entry->keep > 0) {
                --entry->keep;
                entry->link->SendKiss(entry->outPort, entry->frame);
                PutLog(2, "{SMART} Frame X-Digied from Cache");
            }
            if (entry->keep > 0) {
                ++entry;
                continue;
            }
            PutLog(4, "{SMART} Cache Expired killing entry");
            const bool first = entry == cache_.begin();
            entry = cache_.erase(entry);
            if (!first)
                PutLog(5, "{LL} Dlte Success (not First)");
            else if (!cache_.empty())
                PutLog(5, "{LL} Dlte Success (First, not unique)");
            else
                PutLog(5, "{LL} Dlte Success (First, unique)");
        }
        // A new time-out takes effect here, so the tick already counting down keeps the old one.
        if (cacheTimer_) {
            cacheTimer_->SetInterval(TimeOut);
            cacheTimer_->SetEnabled(true);
        }
    } catch (...) {
        PutLog(1, "{SMART} ERROR Exception while processing Timer Kick");
    }
}

}  // namespace kestrel
