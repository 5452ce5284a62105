#include "digi/RecentFrames.h"

#include <initializer_list>

namespace kestrel {

namespace {

constexpr std::uint64_t FnvOffset = 14695981039346656037ull;
constexpr std::uint64_t FnvPrime = 1099511628211ull;

std::uint64_t hashByte(std::uint64_t hash, std::uint8_t byte)
{
    return (hash ^ byte) * FnvPrime;
}

std::uint64_t hashIn(std::uint64_t hash, std::string_view bytes)
{
    for (const char c : bytes)
        hash = hashByte(hash, static_cast<std::uint8_t>(c));
    return hash;
}

}  // namespace

static_assert((RecentFrames::Capacity & (RecentFrames::Capacity - 1)) == 0, "the buckets are a power of two");

RecentFrames::RecentFrames() : entries_(Capacity), heads_(Buckets, None) {}

std::uint64_t RecentFrames::Fingerprint(std::string_view from, std::string_view to, std::string_view info)
{
    // Each call is led by its length (a call has at most nine characters), so no two different
    // frames give the hash the same bytes; the information comes last and needs no length.
    std::uint64_t hash = FnvOffset;
    for (const std::string_view call : {from, to})
        hash = hashIn(hashByte(hash, static_cast<std::uint8_t>(call.size())), call);
    return hashIn(hash, info);
}

std::size_t RecentFrames::bucketOf(std::uint64_t fingerprint)
{
    // The low bits of the hash alone spread poorly; the mix spreads every bit over them.
    fingerprint ^= fingerprint >> 33;
    fingerprint *= 0xff51afd7ed558ccdull;
    fingerprint ^= fingerprint >> 33;
    return static_cast<std::size_t>(fingerprint & (Buckets - 1));
}

std::optional<std::int64_t> RecentFrames::Age(std::uint64_t fingerprint, std::int64_t nowMs,
                                              std::int64_t windowMs) const
{
    // Chains run newest first: the first entry of the frame is its last repeat.
    for (std::int32_t slot = heads_[bucketOf(fingerprint)]; slot != None;
         slot = entries_[static_cast<std::size_t>(slot)].next) {
        const Entry& entry = entries_[static_cast<std::size_t>(slot)];
        if (entry.fingerprint == fingerprint) {
            const std::int64_t age = nowMs - entry.at;
            return age < windowMs ? std::optional<std::int64_t>(age) : std::nullopt;
        }
    }
    return std::nullopt;
}

void RecentFrames::Remember(std::uint64_t fingerprint, std::int64_t nowMs)
{
    if (used_ == Capacity)
        unlink(nextSlot_);
    else
        ++used_;
    Entry& entry = entries_[nextSlot_];
    std::int32_t& head = heads_[bucketOf(fingerprint)];
    entry = {fingerprint, nowMs, head};
    head = static_cast<std::int32_t>(nextSlot_);
    nextSlot_ = (nextSlot_ + 1) % Capacity;
}

void RecentFrames::unlink(std::size_t slot)
{
    std::int32_t* link = &heads_[bucketOf(entries_[slot].fingerprint)];
    while (*link != None && static_cast<std::size_t>(*link) != slot)
        link = &entries_[static_cast<std::size_t>(*link)].next;
    if (*link != None)
        *link = entries_[slot].next;
}

}  // namespace kestrel
