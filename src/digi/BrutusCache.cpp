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

BrutusCache::StationPair BrutusCache::pairOf(int inPort, std::string_view from, int outPort, std::string_view to)
{
    StationPair pair{inPort, from, outPort, to};
    if (std::tie(outPort, to) < std::tie(inPort, from))
        pair = StationPair{outPort, to, inPort, from};
    const std::hash<std::string_view> text;
    pair.hash = text(pair.callA);
    for (const std::size_t part : {std::hash<int>()(pair.portA), text(pair.callB), std::hash<int>()(pair.portB)})
        pair.hash ^= part + 0x9e3779b97f4a7c15ULL + (pair.hash << 6) + (pair.hash >> 2);
    return pair;
}

// Only compared: the hash is the entry's own.
BrutusCache::StationPair BrutusCache::pairOf(const Entry& entry)
{
    if (std::tie(entry.outPort, entry.to) < std::tie(entry.inPort, entry.from))
        return StationPair{entry.outPort, entry.to, entry.inPort, entry.from, entry.pairHash};
    return StationPair{entry.inPort, entry.from, entry.outPort, entry.to, entry.pairHash};
}

void BrutusCache::unindex(Place entry)
{
    const auto live = live_.find(entry);
    if (live != live_.end() && *live == entry)
        unindex(live);
}

void BrutusCache::unindex(Index::const_iterator live)
{
    if (live_.size() + spareNodes_.size() > limit_)
        live_.erase(live);
    else
        spareNodes_.push_back(live_.extract(live));
}

void BrutusCache::index(Place entry)
{
    if (spareNodes_.empty()) {
        live_.insert(entry);
        return;
    }
    Index::node_type node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.value() = entry;
    live_.insert(std::move(node));
}

BrutusCache::Place BrutusCache::newEntry()
{
    if (spare_.empty())
        return entries_.emplace(entries_.end());
    entries_.splice(entries_.end(), spare_, spare_.begin());
    return std::prev(entries_.end());
}

BrutusCache::Place BrutusCache::retire(Place entry)
{
    const Place next = std::next(entry);
    if (entries_.size() + spare_.size() > limit_)
        entries_.erase(entry);
    else
        spare_.splice(spare_.end(), entries_, entry);
    return next;
}

void BrutusCache::dropOldest()
{
    unindex(entries_.begin());
    retire(entries_.begin());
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
        const StationPair pair = pairOf(inPort, from, outPort, to);
        const auto live = live_.find(pair);
        if (log_.Logs(5)) {
            // The full trace keeps its line for each entry up to the pair's live one, or all of them.
            for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
                log_.PutLog(5, "{SMART} Scanning on the LL");
                if (live != live_.end() && entry == *live)
                    break;
            }
        }
        // An entry already ended waits in the list for its removal at the tick; only the live one is ended.
        if (live != live_.end()) {
            (*live)->keep = 0;
            unindex(live);
            log_.PutLog(5, "{SMART} Previous Cached block destroyed");
        }
        // Bounded, so that a flood of new station pairs neither grows the cache nor every tick without end.
        while (!entries_.empty() && entries_.size() >= limit_)
            dropOldest();
        reportDropped();
        log_.PutLog(5, "{SMART} New Cached block Allocated");
        const Place entry = newEntry();
        entry->inPort = inPort;
        entry->from.assign(from);
        entry->outPort = outPort;
        entry->to.assign(to);
        entry->frame.assign(frame);
        entry->keep = keepCount_;
        entry->pairHash = pair.hash;
        if (keepCount_ > 0)
            index(entry);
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
            entry = retire(entry);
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
