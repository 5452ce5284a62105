// The checks a SMART station makes of what reaches it: they decide whether a run passes.
#include "SmartStation.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrel::bench {
namespace {

constexpr std::size_t RelaySsidAt = 21;

// An I-frame that A1 sends, as the node hands it on to B1 (RELAY marked repeated).
std::string handedOn(long sequence, long aReceived = 0)
{
    Station a("A1", "B1", 0, true);
    a.received = aReceived;
    std::string out;
    a.AppendIFrame(out, sequence);
    std::string frame = out.substr(HeaderSize);
    frame[RelaySsidAt] = static_cast<char>(frame[RelaySsidAt] | 0x80);
    return frame;
}

struct Arrival {
    const char* name;
    std::function<void(std::string&)> change;
    long expected;  // the sequence read, or -1 for a frame refused
};

TEST(SmartStation, AnIFrameMustArriveWholeButForItsNR)
{
    const Arrival arrivals[] = {
        {"as sent", [](std::string&) {}, 13},
        {"another N(R)", [](std::string& f) { f[ControlAt] = static_cast<char>(f[ControlAt] ^ 0xE0); }, 13},
        {"a byte of text changed", [](std::string& f) { f[InfoAt + 3] = 'x'; }, -1},
        {"a sequence digit changed", [](std::string& f) { f[f.size() - 1] = 'E'; }, -1},
        {"digits that are not hex", [](std::string& f) { f[f.size() - 2] = 'g'; }, -1},
        {"N(S) not the sequence's", [](std::string& f) { f[ControlAt] = static_cast<char>(f[ControlAt] ^ 0x02); }, -1},
        {"P set on the way", [](std::string& f) { f[ControlAt] = static_cast<char>(f[ControlAt] | 0x10); }, -1},
        {"RELAY not marked", [](std::string& f) { f[RelaySsidAt] = static_cast<char>(f[RelaySsidAt] & 0x7F); }, -1},
        {"cut short", [](std::string& f) { f.pop_back(); }, -1},
        {"a byte more", [](std::string& f) { f += 'x'; }, -1},
        {"another PID", [](std::string& f) { f[ControlAt + 1] = static_cast<char>(0xCF); }, -1},
    };
    const Station b("B1", "A1", 1, true);
    for (const Arrival& arrival : arrivals) {
        std::string frame = handedOn(13, 4);
        arrival.change(frame);
        EXPECT_EQ(b.IntactIFrame(frame), arrival.expected) << arrival.name;
    }
}

TEST(SmartStation, AFrameOfAnotherCircuitIsNotTakenForOne)
{
    Station a2("A2", "B2", 0, false);
    std::string out;
    a2.AppendIFrame(out, 0);
    const std::string frame = out.substr(HeaderSize);
    EXPECT_EQ(Station("B2", "A2", 1, false).IntactIFrame(frame), 0);
    EXPECT_EQ(Station("B1", "A1", 1, false).IntactIFrame(frame), -1);
    EXPECT_FALSE(Station("B1", "A1", 1, false).AddressedHere(frame));
    // Through the node the same frame would carry RELAY marked.
    EXPECT_EQ(Station("B2", "A2", 1, true).IntactIFrame(frame), -1);
}

TEST(SmartStation, ControlFramesCarryNRAndEitherDirectionIsAddressedHere)
{
    Station b("B1", "A1", 1, false);
    b.received = 11;
    std::string out;
    b.AppendControl(out, 0x01, false);  // RR response
    b.AppendControl(out, 0x3F, true);   // SABM command with P: no N(R) added
    const std::string response = out.substr(HeaderSize, out.size() / 2 - HeaderSize);
    const std::string command = out.substr(out.size() / 2 + HeaderSize);
    EXPECT_EQ(static_cast<std::uint8_t>(response[ControlAt]), (3 << 5) | 0x01);
    EXPECT_EQ(static_cast<std::uint8_t>(command[ControlAt]), 0x3F);
    // A response clears the destination's C bit and sets the source's; a command the other way.
    EXPECT_EQ(static_cast<std::uint8_t>(response[7]) & 0x80, 0);
    EXPECT_EQ(static_cast<std::uint8_t>(response[14]) & 0x80, 0x80);
    EXPECT_EQ(static_cast<std::uint8_t>(command[7]) & 0x80, 0x80);
    EXPECT_EQ(static_cast<std::uint8_t>(command[14]) & 0x80, 0);
    const Station a("A1", "B1", 0, false);
    EXPECT_TRUE(a.AddressedHere(response));
    EXPECT_TRUE(a.AddressedHere(command));
    EXPECT_FALSE(b.AddressedHere(command));
}

TEST(SmartStation, AnNRIsTakenOnlyForFramesSent)
{
    struct Row {
        long highest, sent, acked;
        int nr;
        bool taken;
        long ackedAfter, sentAfter;
    };
    const Row rows[] = {
        {10, 10, 7, 10 % 8, true, 10, 10},  // all outstanding
        {10, 10, 7, 7, true, 7, 10},        // none
        {10, 10, 7, 9 % 8, true, 9, 10},
        {10, 10, 7, 11 % 8, false, 7, 10},  // one never sent
        {10, 10, 7, 6, false, 7, 10},       // behind V(A): read modulo 8 it names frame 14
        {9, 9, 5, 0, true, 8, 9},           // across the wrap of the numbers
        {8, 8, 8, 0, true, 8, 8},
        {8, 8, 8, 1, false, 8, 8},
        // Gone back to frame 7 on a REJ, not yet sent again: the frames sent before may still be taken.
        {10, 7, 7, 9 % 8, true, 9, 9},
    };
    for (const Row& row : rows) {
        Station a("A1", "B1", 0, true);
        a.highest = row.highest;
        a.sent = row.sent;
        a.acked = row.acked;
        const std::string name = std::to_string(row.highest) + " " + std::to_string(row.sent) + " " +
                                 std::to_string(row.acked) + " N(R) " + std::to_string(row.nr);
        EXPECT_EQ(a.TakeAck(row.nr), row.taken) << name;
        EXPECT_EQ(a.acked, row.ackedAfter) << name;
        EXPECT_EQ(a.sent, row.sentAfter) << name;
    }
}

TEST(SmartStation, AnNRReadAgainstTheLatestCountNeverPassesIt)
{
    struct Row {
        int nr;
        long latest;
        long count;
    };
    const Row rows[] = {{2, 10, 10}, {1, 10, 9}, {3, 10, 3}, {0, 0, 0}, {1, 0, -7}, {7, 15, 15}, {0, 15, 8}};
    for (const Row& row : rows)
        EXPECT_EQ(CountOf(row.nr, row.latest), row.count) << row.nr << " " << row.latest;
}

}  // namespace
}  // namespace kestrel::bench
