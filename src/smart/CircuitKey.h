#pragma once
// What finds a circuit from a frame: its two stations, each the port it is heard on and its
// call, the smaller first, so a frame either way finds the same circuit.
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace kestrel::smart {

struct Station {
    int port = 0;
    std::string call;
    auto operator<=>(const Station&) const = default;
};

struct CircuitKey {
    Station first;
    Station second;

    static CircuitKey Of(Station one, Station other)
    {
        if (other < one)
            std::swap(one, other);
        return {std::move(one), std::move(other)};
    }
    bool operator==(const CircuitKey&) const = default;
};

struct CircuitKeyHash {
    std::size_t operator()(const CircuitKey& key) const
    {
        const std::hash<std::string> text;
        std::size_t hash = text(key.first.call);
        for (const std::size_t part :
             {std::hash<int>()(key.first.port), text(key.second.call), std::hash<int>()(key.second.port)})
            hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        return hash;
    }
};

}  // namespace kestrel::smart
