/*
 * Checks a fixed-size list of heard stations that keeps the newest in front, and the text line
 * made for one entry. Stations go in through Hear as seven-byte AX.25 addresses, with a time in
 * milliseconds, and Stations reads them back as calls so that order and times can be compared at
 * once. Tables cover which addresses count as the same station and which are refused. The entry
 * text is tested apart from the list, from a call and a local time.
 */
#include "agw/HeardList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/Address.h"
#include "support/FrameText.h"

namespace kestrel {
namespace {

using test::Address;
using ::testing::ElementsAre;

// "CALL@ms", newest first, through the node's own address decoder.
std::vector<std::string> Stations(const HeardList& list)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < list.Size(); ++at)
        out.push_back(ax25::DecodeCall(list[at].Address()).Text() + "@" + std::to_string(list[at].heardMs));
    return out;
}

TEST(HeardList, AStationHeardAgainMovesToTheFrontWithItsNewTime)
{
    HeardList list;
    EXPECT_TRUE(list.Hear(Address("N1CALL"), 100));
    EXPECT_TRUE(list.Hear(Address("N2CALL-7"), 200));
    EXPECT_TRUE(list.Hear(Address("N3CALL"), 300));
    EXPECT_TRUE(list.Hear(Address("N1CALL"), 400));
    EXPECT_THAT(Stations(list), ElementsAre("N1CALL@400", "N3CALL@300", "N2CALL-7@200"));
    // N1CALL is already in front here, so only its time changes and the two behind it keep their
    // places; the call before moved it up from the very back.
    EXPECT_TRUE(list.Hear(Address("N1CALL"), 500));
    EXPECT_THAT(Stations(list), ElementsAre("N1CALL@500", "N3CALL@300", "N2CALL-7@200"));
}

struct SameStation {
    const char* name;
    std::string again;  // heard after N0CALL-7
    bool same;
};

void PrintTo(const SameStation& c, std::ostream* out)
{
    *out << c.name;
}

class HeardListStation : public ::testing::TestWithParam<SameStation> {};

TEST_P(HeardListStation, OnlyTheCallAndTheSsidTellStationsApart)
{
    HeardList list;
    list.Hear(Address("N0CALL-7"), 1);
    list.Hear(GetParam().again, 2);
    // A match replaces the entry for N0CALL-7 and leaves one; any difference in call or SSID adds
    // a second. In both cases the address heard last is in front with time 2.
    EXPECT_EQ(list.Size(), GetParam().same ? 1u : 2u);
    EXPECT_EQ(list[0].heardMs, 2);
}

// Takes the address by value, so the caller's copy is untouched. It must not be empty, because
// back() needs a last byte.
std::string WithLastByte(std::string address, std::uint8_t last)
{
    address.back() = static_cast<char>(last);
    return address;
}

// The SSID sits in bits 1 to 4 of the last byte, so 7 << 1 is 0x0E: SSID 7 with the bits around it
// clear. The first two rows vary only those surrounding bits and must match; the other three
// change the SSID or one letter of the call.
INSTANTIATE_TEST_SUITE_P(Addresses, HeardListStation,
                         ::testing::Values(SameStation{"CommandBitAndEndBit", Address("N0CALL-7", true, true), true},
                                           SameStation{"ReservedBitsClear", WithLastByte(Address("N0CALL"), 7 << 1),
                                                       true},
                                           SameStation{"OtherSsid", Address("N0CALL-8"), false},
                                           SameStation{"NoSsid", Address("N0CALL"), false},
                                           SameStation{"OtherCall", Address("N0CALM-7"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeardList, AFullListLosesItsOldestAndKeepsEveryOneMovedToTheFront)
{
    HeardList list;
    // One station more than fits: the 21st pushes out S1, which leaves S2 to S21, twenty entries,
    // with S2 at the back.
    for (int i = 1; i <= 21; ++i)
        list.Hear(Address("S" + std::to_string(i)), i);
    ASSERT_EQ(list.Size(), HeardList::Capacity);
    EXPECT_EQ(Stations(list).front(), "S21@21");
    EXPECT_EQ(Stations(list).back(), "S2@2");
    // The oldest heard again: every other entry moves one back, none is lost.
    list.Hear(Address("S2"), 22);
    const auto stations = Stations(list);
    ASSERT_EQ(stations.size(), HeardList::Capacity);
    EXPECT_EQ(stations[0], "S2@22");
    EXPECT_EQ(stations[1], "S21@21");
    EXPECT_EQ(stations.back(), "S3@3");
}

TEST(HeardList, ClearEmptiesTheList)
{
    HeardList list;
    list.Hear(Address("N1CALL"), 1);
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    // Heard again after clearing, to show that the list is still usable and that N1CALL does not
    // come back behind the new entry.
    list.Hear(Address("N2CALL"), 2);
    EXPECT_THAT(Stations(list), ElementsAre("N2CALL@2"));
}

struct BadAddress {
    const char* name;
    std::string address;
};

void PrintTo(const BadAddress& c, std::ostream* out)
{
    *out << c.name;
}

class HeardListBadAddress : public ::testing::TestWithParam<BadAddress> {};

TEST_P(HeardListBadAddress, IsNotRecorded)
{
    HeardList list;
    EXPECT_FALSE(list.Hear(GetParam().address, 1));
    // The list starts out empty, so a size of zero shows that the refused address left no entry
    // behind, not merely that Hear returned false.
    EXPECT_EQ(list.Size(), 0u);
}

// "N0CALL" shifted, with one byte changed.
std::string Changed(std::size_t at, std::uint8_t byte)
{
    // Starts from a valid address so that the changed byte is the only reason for refusal. The
    // index must lie within its seven bytes.
    std::string address = Address("N0CALL");
    address[at] = static_cast<char>(byte);
    return address;
}

// Exactly seven bytes are needed, hence the rows with none, six and eight. Read as shifted text,
// an unshifted N (0x4E) becomes 0x27, an apostrophe. LowBitSet keeps the right letter, C, but as
// 0x87 instead of 0x86. Blanks may only pad the end of a call: short ones such as S1 are accepted
// above, while a blank in front or between letters is not.
INSTANTIATE_TEST_SUITE_P(
    Addresses, HeardListBadAddress,
    ::testing::Values(BadAddress{"Empty", ""}, BadAddress{"SixBytes", Address("N0CALL").substr(0, 6)},
                      BadAddress{"EightBytes", Address("N0CALL") + '\x60'}, BadAddress{"Unshifted", "N0CALL\x60"},
                      BadAddress{"LowBitSet", Changed(2, ('C' << 1) | 1)}, BadAddress{"LowerCase", Address("n0call")},
                      BadAddress{"Punctuation", Address("N0C/LL")}, BadAddress{"Zeros", std::string(7, '\0')},
                      BadAddress{"AllBlank", Address("")}, BadAddress{"LeadingBlank", Address(" N0CAL")},
                      BadAddress{"BlankInside", Address("N0 CAL")}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryText {
    const char* name;
    const char* call;
    int year, month, day, hour, minute, second;  // local time
    const char* text;
};

void PrintTo(const EntryText& c, std::ostream* out)
{
    *out << c.name;
}

class HeardEntry : public ::testing::TestWithParam<EntryText> {};

TEST_P(HeardEntry, IsTheCallInTenColumnsThenTheLocalDateAndTime)
{
    const EntryText& c = GetParam();
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // A negative value lets mktime work out whether daylight saving applies on that date. Zero
    // would claim standard time and could shift the hour in some time zones.
    local.tm_isdst = -1;
    // mktime reads the fields as local time and the text is local again, so the expected lines do
    // not depend on the time zone of the machine.
    EXPECT_EQ(HeardEntryText(c.call, std::mktime(&local)), c.text);
}

// The longest call has nine characters and so still leaves one blank before the date; K1A is
// padded with seven. The last row has single-digit values in each field but the year, to check
// their leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Times, HeardEntry,
    ::testing::Values(EntryText{"WithSsid", "N0CALL-7", 2026, 12, 18, 15, 40, 1, "N0CALL-7  2026-12-18 15:40:01"},
                      EntryText{"LongestCall", "N0CALL-15", 2025, 12, 31, 23, 59, 59, "N0CALL-15 2025-12-31 23:59:59"},
                      EntryText{"ShortCallEarlyHour", "K1A", 2027, 1, 2, 3, 4, 5, "K1A       2027-01-02 03:04:05"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
