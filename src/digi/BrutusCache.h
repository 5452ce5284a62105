#pragma once
// BrutusCache: mode BRUTUS's re-sends. Every frame repeated in that mode is kept and sent again
// once per tick until its keep count runs out, or until a newer frame between the same two
// stations ends it. An index finds a pair's live entry in the same time however many entries are
// kept, and the cache is bounded: the oldest entries leave to make room.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
        int keep = 0;  // re-sends still to come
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
    // The index's key: the two stations of an entry, the smaller end first, so that a reply is
    // the same pair as the frame it answers.
    struct StationPair {
        int portA = 0;
        std::string callA;
        int portB = 0;
        std::string callB;
        bool operator==(const StationPair&) const = default;
    };
    struct StationPairHash {
        std::size_t operator()(const StationPair& pair) const;
    };
    using Place = std::list<Entry>::iterator;
    static StationPair pairOf(int inPort, std::string_view from, int outPort, std::string_view to);
    // Takes an entry out of the index when it is its pair's live one.
    void unindex(Place entry);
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
    // Each pair's live entry (keep above 0); a pair has one at most, as a new frame ends the last.
    std::unordered_map<StationPair, Place, StationPairHash> live_;
    std::size_t droppedUnreported_ = 0;
    std::optional<std::int64_t> droppedReportedAt_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace kestrel
