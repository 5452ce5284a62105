#include "digi/BrutusCache.h"

#include <functional>
#include <iterator>
#include <tuple>

namespace kestrel {

namespace {

constexpr std::int64_t DropReportMs = 1000;

}  // namespace

BrutusCache::BrutusCache(EventLoop& loop, FrameSender& sender)
    : log_("YES", 1, "L2Digi.LOG"), loop_(loop), sender_(sender)
{
}

std::size_t BrutusCache::StationPairHash::operator()(const StationPair& pair) const
{
    const std::hash<std::string> text;
    std::size_t hash = text(pair.callA);
    for (const std::size_t part : {std::hash<int>()(pair.portA), text(pair.callB), std::hash<int>()(pair.portB)})
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

BrutusCache::StationPair BrutusCache::pairOf(int inPort, std::string_view from, int outPort, std::string_view to)
{
    if (std::tie(outPort, to) < std::tie(inPort, from))
        return StationPair{outPort, std::string(to), inPort, std::string(from)};
    return StationPair{inPort, std::string(from), outPort, std::string(to)};
}

void BrutusCache::unindex(Place entry)
{
    const auto live = live_.find(pairOf(entry->inPort, entry->from, entry->outPort, entry->to));
    if (live != live_.end() && live->second == entry)
        live_.erase(live);
}

void BrutusCache::dropOldest()
{
    unindex(entries_.begin());
    entries_.pop_front();
    ++droppedUnreported_;
}

void BrutusCache::reportDropped()
{
    if (droppedUnreported_ == 0)
        return;
    const std::int64_t now = loop_.NowMs();
    if (droppedReportedAt_ && now - *droppedReportedAt_ < DropReportMs)
        return;
    log_.PutLog(1, "{SMART} Cache full Limit(", limit_, ") oldest entries dropped Count(", droppedUnreported_, ")");
    droppedUnreported_ = 0;
    droppedReportedAt_ = now;
}

void BrutusCache::createTimer()
{
    timer_ = std::make_unique<Timer>(loop_, timeOut_, true);
    timer_->OnTimer = [this] { Tick(); };
}

void BrutusCache::Start()
{
    if (!timer_)
        createTimer();
}

void BrutusCache::EnsureTimer()
{
    if (!timer_)
        createTimer();
    else if (timer_->Interval() <= 0)
        timer_->SetInterval(timeOut_);
}

void BrutusCache::Keep(int inPort, std::string_view from, int outPort, std::string_view to, std::string_view frame)
{
    log_.Guard("{SMART} ERROR Exception while processing Brutus Cache", [&] {
        log_.PutLog(2, "{SMART} Caching Port(", inPort, ") From(", from, ") -> Port(", outPort, ") To(", to, ")");
        EnsureTimer();
        // Without a tick the entry would be neither sent again nor removed.
        if (timer_->Interval() <= 0)
            return;
        StationPair pair = pairOf(inPort, from, outPort, to);
        const auto live = live_.find(pair);
        if (log_.Logs(5)) {
            // The full trace keeps its line for each entry up to the pair's live one, or all of them.
            for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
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
        while (!entries_.empty() && entries_.size() >= limit_)
            dropOldest();
        reportDropped();
        log_.PutLog(5, "{SMART} New Cached block Allocated");
        entries_.push_back(Entry{inPort, std::string(from), outPort, std::string(to), std::string(frame), keepCount_});
        if (keepCount_ > 0)
            live_.emplace(std::move(pair), std::prev(entries_.end()));
    });
}

void BrutusCache::Tick()
{
    log_.Guard("{SMART} ERROR Exception while processing Timer Kick", [&] {
        log_.PutLog(4, "{SMART} Timer Kick Caching Start");
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            log_.PutLog(4, "{SMART} Reviewing Cached Port(", entry->inPort, ") From(", entry->from, ") -> Port(",
                        entry->outPort, ") To(", entry->to, ")");
            // A negative count (a negative KEEP) counts as used up, or the entry would never leave.
            if (entry->keep > 0) {
                --entry->keep;
                sender_.SendFrame(entry->outPort, entry->frame);
                log_.PutLog(2, "{SMART} Frame X-Digied from Cache");
            }
            if (entry->keep > 0) {
                ++entry;
                continue;
            }
            log_.PutLog(4, "{SMART} Cache Expired killing entry");
            unindex(entry);
            const bool first = entry == entries_.begin();
            entry = entries_.erase(entry);
            if (!first)
                log_.PutLog(5, "{LL} Dlte Success (not First)");
            else if (!entries_.empty())
                log_.PutLog(5, "{LL} Dlte Success (First, not unique)");
            else
                log_.PutLog(5, "{LL} Dlte Success (First, unique)");
        }
        // Drops after the last line of a burst are told here, once their second is over.
        reportDropped();
        // A new time-out takes effect here, so the tick already counting down keeps the old one.
        if (timer_) {
            timer_->SetInterval(timeOut_);
            timer_->SetEnabled(true);
        }
    });
}

}  // namespace kestrel
