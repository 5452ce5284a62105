#pragma once
// BrutusCache: mode BRUTUS's re-sends. Every frame repeated in that mode is kept and sent again
// once per tick until its keep count runs out, or until a newer frame between the same two
// stations ends it. An index finds a pair's live entry in the same time however many entries are
// kept, and the cache is bounded: the oldest entries leave to make room.
//
// Once frames flow, keeping a frame and a tick cost no heap allocation: an entry that leaves is
// kept aside with its strings' room and its index node, and the next frame kept takes them. A
// pair's hash is taken once, when its frame is kept.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agw/Senders.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class BrutusCache {
public:
    // A frame sent in mode BRUTUS, waiting to be sent again.
    struct Entry {
        int inPort = 0;
        std::string from;
        int outPort = 0;
        std::string to;
        std::string frame;
        int keep = 0;              // re-sends still to come
        std::size_t pairHash = 0;  // of its two stations, taken when it was kept
    };

    BrutusCache(EventLoop& loop, FrameSender& sender);
    BrutusCache(const BrutusCache&) = delete;
    BrutusCache& operator=(const BrutusCache&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    // Milliseconds between ticks; a new time-out takes effect at the next tick.
    void SetTimeOut(std::int32_t ms) { timeOut_ = ms; }
    std::int32_t TimeOut() const { return timeOut_; }
    // Re-sends given to each new entry.
    void SetKeepCount(std::int32_t count) { keepCount_ = count; }
    std::int32_t KeepCount() const { return keepCount_; }
    // Entries kept at most; the oldest leave to make room (the newest is always kept).
    void SetLimit(std::size_t limit) { limit_ = limit; }
    std::size_t Limit() const { return limit_; }

    // Mode BRUTUS from the start: the ticks run from now on.
    void Start();
    // Keeps a frame just sent from the station on one port to the station on the other.
    void Keep(int inPort, std::string_view from, int outPort, std::string_view to, std::string_view frame);
    void Tick();
    // Creates the tick's timer when there is none (mode BRUTUS chosen at run time), and restarts
    // one that can never fire with the current time-out.
    void EnsureTimer();

    const std::list<Entry>& Entries() const { return entries_; }
    Timer* TickTimer() const { return timer_.get(); }

private:
    using Place = std::list<Entry>::iterator;
    // The two stations of an entry, the smaller end first, so that a reply is the same pair as
    // the frame it answers; the calls are seen where they are.
    struct StationPair {
        int portA = 0;
        std::string_view callA;
        int portB = 0;
        std::string_view callB;
        std::size_t hash = 0;
        bool operator==(const StationPair& other) const
        {
            return portA == other.portA && portB == other.portB && callA == other.callA && callB == other.callB;
        }
    };
    static StationPair pairOf(int inPort, std::string_view from, int outPort, std::string_view to);
    static StationPair pairOf(const Entry& entry);
    // The index holds the live entries' places and is looked up by a pair: two places are equal
    // when their entries are of the same pair.
    struct PairHash {
        using is_transparent = void;
        std::size_t operator()(Place entry) const { return entry->pairHash; }
        std::size_t operator()(const StationPair& pair) const { return pair.hash; }
    };
    struct SamePair {
        using is_transparent = void;
        bool operator()(Place a, Place b) const { return pairOf(*a) == pairOf(*b); }
        bool operator()(const StationPair& a, Place b) const { return a == pairOf(*b); }
        bool operator()(Place a, const StationPair& b) const { return pairOf(*a) == b; }
    };
    using Index = std::unordered_set<Place, PairHash, SamePair>;
    // Takes an entry out of the index when it is its pair's live one.
    void unindex(Place entry);
    // Takes the index node out; it is kept for the next entry while the index's nodes, live and
    // kept, are no more than the bound.
    void unindex(Index::const_iterator live);
    void index(Place entry);
    // A new entry at the end of the list, on the room of one that left when there is one.
    Place newEntry();
    // Takes an entry out of the list, and returns the one after it. Its room is kept for the
    // next entry while the entries, in the list and kept aside, are no more than the bound.
    Place retire(Place entry);
    void dropOldest();
    // The counted line of entries dropped for room, at most once a second on the loop's clock.
    void reportDropped();
    void createTimer();

    Logger log_;
    EventLoop& loop_;
    FrameSender& sender_;
    std::int32_t timeOut_ = 20000;
    std::int32_t keepCount_ = 5;
    std::size_t limit_ = 1000;
    std::list<Entry> entries_;
    std::list<Entry> spare_;  // entries that left, their strings' room kept
    // Each pair's live entry (keep above 0); a pair has one at most, as a new frame ends the last.
    Index live_;
    std::vector<Index::node_type> spareNodes_;  // index nodes of entries that left it
    std::size_t droppedUnreported_ = 0;
    std::optional<std::int64_t> droppedReportedAt_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace kestrel
