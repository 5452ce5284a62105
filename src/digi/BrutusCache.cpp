// The BRUTUS cache: every frame the policy sends is kept and sent again once per tick until its
// keep count runs out, or until a newer frame between the same two stations ends it. An index
// finds a pair's live entry in the same time however many entries are kept, and the cache is
// bounded: the oldest entries leave to make room.
#include "digi/Digipeater.h"

#include <functional>
#include <iterator>
#include <tuple>

namespace kestrel {

namespace {

constexpr std::int64_t DropReportMs = 1000;

}  // namespace

std::size_t Digipeater::StationPairHash::operator()(const StationPair& pair) const
{
    const std::hash<std::string> text;
    std::size_t hash = text(pair.callA);
    for (const std::size_t part : {std::hash<int>()(pair.portA), text(pair.callB), std::hash<int>()(pair.portB)})
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

Digipeater::StationPair Digipeater::pairOf(int inPort, const std::string& from, int outPort, const std::string& to)
{
    if (std::tie(outPort, to) < std::tie(inPort, from))
        return StationPair{outPort, to, inPort, from};
    return StationPair{inPort, from, outPort, to};
}

void Digipeater::unindex(CachePlace entry)
{
    const auto live = live_.find(pairOf(entry->inPort, entry->from, entry->outPort, entry->to));
    if (live != live_.end() && live->second == entry)
        live_.erase(live);
}

void Digipeater::dropOldestEntry()
{
    unindex(cache_.begin());
    cache_.pop_front();
    ++droppedUnreported_;
}

void Digipeater::reportDropped()
{
    if (droppedUnreported_ == 0)
        return;
    const std::int64_t now = loop_.NowMs();
    if (droppedReportedAt_ && now - *droppedReportedAt_ < DropReportMs)
        return;
    log_.PutLog(1, "{SMART} Cache full Limit(", CacheLimit, ") oldest entries dropped Count(", droppedUnreported_, ")");
    droppedUnreported_ = 0;
    droppedReportedAt_ = now;
}

void Digipeater::createCacheTimer()
{
    cacheTimer_ = std::make_unique<Timer>(loop_, TimeOut, true);
    cacheTimer_->OnTimer = [this] { CacheTick(); };
}

void Digipeater::EnsureCacheTimer()
{
    if (!cacheTimer_)
        createCacheTimer();
    else if (cacheTimer_->Interval() <= 0)
        cacheTimer_->SetInterval(TimeOut);
}

void Digipeater::CacheFrame(int inPort, const std::string& from, int outPort, const std::string& to,
                         const std::string& frame, EngineLink& link)
{
    try {
        log_.PutLog(2, "{SMART} Caching Port(", inPort, ") From(", from, ") -> Port(", outPort, ") To(", to, ")");
        EnsureCacheTimer();
        // Without a tick the entry would be neither sent again nor removed.
        if (cacheTimer_->Interval() <= 0)
            return;
        StationPair pair = pairOf(inPort, from, outPort, to);
        const auto live = live_.find(pair);
        if (log_.Logs(5)) {
            // The full trace keeps its line for each entry up to the pair's live one, or all of them.
            for (auto entry = cache_.begin(); entry != cache_.end(); ++entry) {
                log_.PutLog(5, "{SMART} Scanning on the LL");
                if (live != live_.end() && entry == live->second)
                    break;
            }
        }
        // An entry already ended waits in the list for its removal at the tick; only the live one is ended.
        if (live != live_.end()) {
            live->second->keep = 0;
            live_.erase(live);
            log_.PutLog(5, "{SMART} Previous Cached block destroyed");
        }
        // Bounded, so that a flood of new station pairs neither grows the cache nor every tick without end.
        while (!cache_.empty() && cache_.size() >= CacheLimit)
            dropOldestEntry();
        reportDropped();
        log_.PutLog(5, "{SMART} New Cached block Allocated");
        cache_.push_back(CacheEntry{inPort, from, outPort, to, frame, &link, KeepCount});
        if (KeepCount > 0)
            live_.emplace(std::move(pair), std::prev(cache_.end()));
    } catch (...) {
        log_.PutLog(1, "{SMART} ERROR Exception while processing Brutus Cache");
    }
}

void Digipeater::CacheTick()
{
    try {
        log_.PutLog(4, "{SMART} Timer Kick Caching Start");
        for (auto entry = cache_.begin(); entry != cache_.end();) {
            log_.PutLog(4, "{SMART} Reviewing Cached Port(", entry->inPort, ") From(", entry->from, ") -> Port(", entry->outPort, ") To(", entry->to, ")");
            // A negative count (a negative KEEP) counts as used up, or the entry would never leave.
            if (entry->keep > 0) {
                --entry->keep;
                entry->link->SendKiss(entry->outPort, entry->frame);
                log_.PutLog(2, "{SMART} Frame X-Digied from Cache");
            }
            if (entry->keep > 0) {
                ++entry;
                continue;
            }
            log_.PutLog(4, "{SMART} Cache Expired killing entry");
            unindex(entry);
            const bool first = entry == cache_.begin();
            entry = cache_.erase(entry);
            if (!first)
                log_.PutLog(5, "{LL} Dlte Success (not First)");
            else if (!cache_.empty())
                log_.PutLog(5, "{LL} Dlte Success (First, not unique)");
            else
                log_.PutLog(5, "{LL} Dlte Success (First, unique)");
        }
        // Drops after the last line of a burst are told here, once their second is over.
        reportDropped();
        // A new time-out takes effect here, so the tick already counting down keeps the old one.
        if (cacheTimer_) {
            cacheTimer_->SetInterval(TimeOut);
            cacheTimer_->SetEnabled(true);
        }
    } catch (...) {
        log_.PutLog(1, "{SMART} ERROR Exception while processing Timer Kick");
    }
}

}  // namespace kestrel
