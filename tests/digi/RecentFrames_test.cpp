/*
 * Checks the memory of recently repeated frames on its own, with times passed in as plain
 * millisecond numbers, so no clock or event loop takes part. A frame is reduced to a fingerprint
 * of source, destination and text, which is stored with a time and later asked for its age within
 * a window. The cases cover expiry, repeated storing, telling frames apart and what remains once
 * the table overflows.
 */
#include "digi/RecentFrames.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrel::test {
namespace {

constexpr std::int64_t Window = 30000;

TEST(RecentFrames, AFrameIsKnownForTheWindowAfterItWasRemembered)
{
    RecentFrames recent;
    const std::uint64_t frame = RecentFrames::Fingerprint("N0CALL", "APRS", "hi");
    EXPECT_FALSE(recent.Age(frame, 0, Window));
    recent.Remember(frame, 1000);
    EXPECT_EQ(recent.Age(frame, 1000, Window), 0);
    // The window's end is exclusive: at 30999 the age is 29999 and the frame is known, at 31000
    // the age would be 30000 and there is none.
    EXPECT_EQ(recent.Age(frame, 1000 + Window - 1, Window), Window - 1);
    EXPECT_FALSE(recent.Age(frame, 1000 + Window, Window));
    EXPECT_FALSE(recent.Age(RecentFrames::Fingerprint("N0CALL", "APRS", "ho"), 1000, Window));
}

TEST(RecentFrames, TheLastRepeatOfAFrameCounts)
{
    RecentFrames recent;
    const std::uint64_t frame = RecentFrames::Fingerprint("N0CALL", "APRS", "hi");
    recent.Remember(frame, 0);
    recent.Remember(frame, 20000);
    // Counted from the first entry the age would be 40000, past the window, so an answer of 20000
    // must come from the newer one.
    EXPECT_EQ(recent.Age(frame, 40000, Window), 20000);
}

TEST(RecentFrames, EachFieldTellsFramesApart)
{
    struct Case {
        const char* from;
        const char* to;
        const char* info;
    };
    // N0CAL with LAPRS, and APR with Shi, join to the same characters as the first row, so the
    // field boundaries must count too.
    const Case cases[] = {
        {"N0CALL", "APRS", "hi"}, {"N0CALL-1", "APRS", "hi"}, {"N0CALL", "APRT", "hi"}, {"N0CALL", "APRS", "hi "},
        {"N0CALL", "APRS", ""},   {"N0CAL", "LAPRS", "hi"},   {"N0CALL", "APR", "Shi"}, {"APRS", "N0CALL", "hi"},
    };
    for (const Case& a : cases)
        for (const Case& b : cases)
            EXPECT_EQ(RecentFrames::Fingerprint(a.from, a.to, a.info) ==
                          RecentFrames::Fingerprint(b.from, b.to, b.info),
                      &a == &b)
                << a.from << ">" << a.to << ":" << a.info << " against " << b.from << ">" << b.to << ":" << b.info;
}

// The table never holds more than its capacity: the oldest entries leave first, and the chains of
// every bucket stay whole however often the storage is written round.
TEST(RecentFrames, AFullTableForgetsTheOldestFirst)
{
    constexpr std::size_t Capacity = RecentFrames::Capacity;
    for (const std::size_t remembered : {Capacity - 1, Capacity, Capacity + 1, 3 * Capacity + 7}) {
        auto recent = std::make_unique<RecentFrames>();
        // Frame n is remembered at n ms, so its age tells it was found as itself.
        for (std::size_t n = 0; n < remembered; ++n)
            recent->Remember(RecentFrames::Fingerprint("N0CALL", "APRS", std::to_string(n)),
                             static_cast<std::int64_t>(n));
        EXPECT_EQ(recent->Size(), std::min(remembered, Capacity)) << remembered;
        const auto now = static_cast<std::int64_t>(remembered);
        const std::size_t firstKept = remembered > Capacity ? remembered - Capacity : 0;
        std::size_t wrong = 0;
        for (std::size_t n = 0; n < remembered; ++n) {
            // The window of now + 1 exceeds even frame 0's age, so a missing frame was pushed out,
            // not expired.
            const auto age = recent->Age(RecentFrames::Fingerprint("N0CALL", "APRS", std::to_string(n)), now, now + 1);
            const bool right = n < firstKept ? !age : age == now - static_cast<std::int64_t>(n);
            wrong += right ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << remembered;
        // Frames never remembered are looked up through chains of entries written over.
        for (std::size_t n = remembered; n < remembered + 2 * Capacity; ++n)
            wrong += recent->Age(RecentFrames::Fingerprint("N0CALL", "APRS", std::to_string(n)), now, now + 1) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << remembered;
    }
}

}  // namespace
}  // namespace kestrel::test
