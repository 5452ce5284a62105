#pragma once
// Digipeater: the digipeater engine. For every frame the link hears it finds the first digipeater
// address that has not repeated the frame, marks it and asks the policy (OnDigi) what to do. It
// also offers the path operations the policy and the router use, and keeps the cache of frames
// that mode BRUTUS sends again.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agw/EngineLink.h"
#include "log/Logger.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class Digipeater {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    // A frame sent in mode BRUTUS, waiting to be sent again.
    struct CacheEntry {
        int inPort = 0;
        std::string from;
        int outPort = 0;
        std::string to;
        std::string frame;
        EngineLink* link = nullptr;
        int keep = 0;  // re-sends still to come
    };

    explicit Digipeater(EventLoop& loop);
    ~Digipeater();
    Digipeater(const Digipeater&) = delete;
    Digipeater& operator=(const Digipeater&) = delete;

    void SetBrutus(std::uint8_t flag);
    void SetActive(std::uint8_t flag);

    // The handler of the link's raw-frame event; port is 1-based.
    void Post(EngineLink& link, int port, std::string_view frame);
    // Transmits a frame on the port; the calls only serve the log line.
    void Send(EngineLink& link, int port, std::string_view from, std::string_view to, std::string_view digi,
              const std::string& frame);

    // Path operations; the address codec decodes and encodes the calls, logging through the engine.
    bool DigiPath(const std::string& frame, std::string& lastCall, std::string& nextCall) const;
    bool MarkDigi(std::string& frame, const std::string& call) const;
    bool AddDigi(std::uint8_t uiOnly, const std::string& callToPush, const std::string& callToAdd,
                 std::string& frame) const;
    bool SwitchDigi(std::uint8_t uiOnly, const std::string& newCall, const std::string& oldCall,
                    const std::string& callToAdd, std::string& frame) const;
    // Puts callToAdd, marked repeated, in place of the hop just repeated as oldCall; the path keeps
    // its length. Refused when callToAdd has repeated the frame already.
    bool ReplaceDigi(const std::string& oldCall, const std::string& callToAdd, std::string& frame) const;
    // With the UI-only switch on, only a UI frame passes; a refusal is logged.
    bool UIFrameAllowed(std::uint8_t uiOnly, const std::string& frame) const;

    // The BRUTUS cache.
    void CacheFrame(int inPort, const std::string& from, int outPort, const std::string& to,
                    const std::string& frame, EngineLink& link);
    void CacheTick();
    // Creates the cache timer when there is none (mode BRUTUS chosen at run time), and restarts one
    // that can never fire with the current time-out.
    void EnsureCacheTimer();

    std::string OwnCall;
    std::uint8_t Active = 0;
    std::uint8_t Brutus = 0;
    std::int32_t TimeOut = 20000;  // ms between cache ticks
    std::int32_t KeepCount = 5;    // re-sends given to each new cache entry
    // Entries the cache holds at most; the oldest leave to make room (the newest is always kept).
    std::size_t CacheLimit = 1000;

    // engine, link, port, from call, to call, digipeater call, frame (marked; the handler may
    // rewrite it), result (0, 1001 or 1002)
    Event<Digipeater&, EngineLink&, int, std::string_view, std::string_view, std::string_view, std::string&, int&> OnDigi;

    // The loop's clock, for what the policy keeps by time.
    std::int64_t NowMs() const { return loop_.NowMs(); }

    const std::list<CacheEntry>& Cache() const { return cache_; }
    Timer* CacheTimer() const { return cacheTimer_.get(); }

private:
    struct RewriteTexts;
    bool rewritePath(std::uint8_t uiOnly, const std::string& oldCall, const std::string* newCall,
                     const std::string& callToAdd, std::string& frame, const RewriteTexts& texts) const;
    bool uiAllowed(std::uint8_t uiOnly, std::uint8_t control, std::uint8_t level) const;
    // A rewrite refused because the frame bears the node's call marked already.
    bool alreadyDigiedByMe() const;
    // The end of a path walk that looks for the next digipeater: the last address, or no whole one after it.
    bool noNextDigi(const std::string& frame, std::size_t position) const;
    void createCacheTimer();
    // The cache's index: the two stations of an entry, the smaller end first, so that a reply is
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
    using CachePlace = std::list<CacheEntry>::iterator;
    static StationPair pairOf(int inPort, const std::string& from, int outPort, const std::string& to);
    // Takes an entry out of the index when it is its pair's live one.
    void unindex(CachePlace entry);
    void dropOldestEntry();
    // The counted line of entries dropped for room, at most once a second on the loop's clock.
    void reportDropped();
    // Post's walk along the path of its marked copy of the frame.
    void postWalk(EngineLink& link, int port, std::string_view from, std::string_view to, std::string& frame);

    EventLoop& loop_;
    std::list<CacheEntry> cache_;
    // Each pair's live entry (keep above 0); a pair has one at most, as a new frame ends the last.
    std::unordered_map<StationPair, CachePlace, StationPairHash> live_;
    std::size_t droppedUnreported_ = 0;
    std::optional<std::int64_t> droppedReportedAt_;
    std::unique_ptr<Timer> cacheTimer_;
    std::string scratch_;
    bool posting_ = false;  // scratch_ holds the frame being walked
    mutable std::string rewriteScratch_;
};

}  // namespace kestrel
