#pragma once
// RecentFrames: the frames the node repeated lately, known by a fingerprint of their source,
// destination and information, so that a copy heard again soon (sent twice, or relayed to the node
// by another digipeater) is not put on the air a second time. Fixed storage allocated once: when
// it is full the oldest entry makes room for the newest, and a frame costs one hash lookup.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrel {

class RecentFrames {
public:
    // Entries kept at most: at one frame a second, an hour of traffic.
    static constexpr std::size_t Capacity = 4096;

    RecentFrames();

    // 64 bits of hash over the three fields; a frame is known by it alone, as two different
    // frames share it about once in 2^64.
    static std::uint64_t Fingerprint(std::string_view from, std::string_view to, std::string_view info);

    // Milliseconds since the frame was last remembered, when that is less than windowMs ago.
    std::optional<std::int64_t> Age(std::uint64_t fingerprint, std::int64_t nowMs, std::int64_t windowMs) const;
    void Remember(std::uint64_t fingerprint, std::int64_t nowMs);

    std::size_t Size() const { return used_; }

private:
    static constexpr std::int32_t None = -1;
    struct Entry {
        std::uint64_t fingerprint = 0;
        std::int64_t at = 0;
        std::int32_t next = None;  // the next older entry of the same bucket
    };
    static constexpr std::size_t Buckets = 2 * Capacity;
    static std::size_t bucketOf(std::uint64_t fingerprint);
    // Takes the entry out of its bucket's chain; being the oldest, it is the chain's last.
    void unlink(std::size_t slot);

    std::vector<Entry> entries_;
    std::vector<std::int32_t> heads_;  // each bucket's newest entry
    std::size_t nextSlot_ = 0;         // written next: the oldest entry once the table is full
    std::size_t used_ = 0;
};

}  // namespace kestrel
