/*
 * Checks a byte queue against plain strings: bytes go in at the back with Append, leave from the
 * front with Consume, and Contents copies what is held for comparison. One test mirrors each step
 * in a std::string, the others use fixed texts.
 */
#include "platform/ByteQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

std::string Contents(const ByteQueue& queue)
{
    return std::string(queue.Data(), queue.Size());
}

TEST(ByteQueue, KeepsTheOrderOfAppendsAcrossConsumesAndGrowth)
{
    ByteQueue queue;
    std::string expected;
    // Enough rounds to make the room grow several times and the front be given back on the way.
    for (int round = 0; round < 2000; ++round) {
        const std::string piece(static_cast<std::size_t>(round % 97 + 1), static_cast<char>('a' + round % 26));
        queue.Append(piece);
        expected += piece;
        if (round % 3 == 0) {
            // Half of what is held goes, rounded down: round 0 holds one byte and consumes 0,
            // round 3 holds 1+2+3+4 = 10 and consumes 5.
            const std::size_t taken = expected.size() / 2;
            queue.Consume(taken);
            expected.erase(0, taken);
        }
        ASSERT_EQ(queue.Size(), expected.size()) << "round " << round;
    }
    EXPECT_EQ(Contents(queue), expected);
}

TEST(ByteQueue, ConsumingEverythingEmptiesItAndMoreThanHeldIsAll)
{
    ByteQueue queue;
    EXPECT_TRUE(queue.Empty());
    queue.Append("");
    EXPECT_TRUE(queue.Empty());
    queue.Append("header");
    queue.Append("body");
    EXPECT_EQ(Contents(queue), "headerbody");
    queue.Consume(6);
    EXPECT_EQ(Contents(queue), "body");
    // Only four bytes are left, so asking for 100 must empty the queue, not fail.
    queue.Consume(100);
    EXPECT_TRUE(queue.Empty());
    queue.Append("next");
    EXPECT_EQ(Contents(queue), "next");
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ByteQueue, AnAppendLargerThanTheRoomIsTakenWhole)
{
    ByteQueue queue;
    queue.Append("x");
    const std::string large(100000, 'L');
    queue.Append(large);
    EXPECT_EQ(queue.Size(), 100001u);
    EXPECT_EQ(Contents(queue), "x" + large);
}

}  // namespace
}  // namespace kestrel
