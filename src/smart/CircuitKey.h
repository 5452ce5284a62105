#pragma once
// What finds a circuit from a frame: its two stations, each the port it is heard on and its
// call, the smaller first, so a frame either way finds the same circuit. The index's keys hold
// the calls' texts in place: a frame's lookup builds no string, and hashes and compares a few
// words.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kestrel::smart {

struct Station {
    int port = 0;
    std::string call;
    auto operator<=>(const Station&) const = default;
};

// A station as the index holds it: its port, and its call's length and text, zero-padded to
// MaxCall bytes. A call decodes to nine characters at most ("CALLSN-15"), so every circuit's
// calls are held whole; a longer text keeps only its length and first MaxCall characters, and
// so never matches a circuit's call.
struct StationKey {
    static constexpr std::size_t MaxCall = 16;

    StationKey(int port, std::string_view call) : size(static_cast<std::uint32_t>(call.size())), port(port)
    {
        char text[MaxCall] = {};
        std::memcpy(text, call.data(), std::min(call.size(), MaxCall));
        std::memcpy(&low, text, sizeof low);
        std::memcpy(&high, text + sizeof low, sizeof high);
    }
    explicit StationKey(const Station& station) : StationKey(station.port, station.call) {}
    auto operator<=>(const StationKey&) const = default;
    // The length and the port in one word, for the hash.
    std::uint64_t SizeAndPort() const { return std::uint64_t{size} << 32 | static_cast<std::uint32_t>(port); }

    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint32_t size = 0;
    int port = 0;
};

struct CircuitKey {
    StationKey first;
    StationKey second;

    static CircuitKey Of(StationKey one, StationKey other)
    {
        if (other < one)
            std::swap(one, other);
        return {one, other};
    }
    bool operator==(const CircuitKey&) const = default;
};

struct CircuitKeyHash {
    std::size_t operator()(const CircuitKey& key) const
    {
        std::uint64_t hash = 0;
        for (const std::uint64_t part : {key.first.low, key.first.high, key.first.SizeAndPort(), key.second.low,
                                         key.second.high, key.second.SizeAndPort()})
            hash = (hash ^ part) * 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }
};

}  // namespace kestrel::smart
