/*
 * Checks the conversion between call text and the seven-byte AX.25 address, and the two validity
 * tests for those forms. DecodeCall and EncodeCall are first compared with prepared values on
 * their own, then chained to show which spelling survives a round trip. Both converters accept odd
 * input and still give a result, while ValidCallAddress and ValidCallText refuse much of that same
 * input. Expected addresses come from the shared Address helper, or from Shifted where a case
 * needs bytes that are not a proper call.
 */
#include "ax25/Address.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FrameText.h"

namespace kestrel::ax25 {
namespace {

using test::Address;

// Six shifted characters (pads included) and the SSID byte.
std::string Shifted(std::string_view six, std::uint8_t ssidByte)
{
    // The length of the input is not checked, so seven characters give eight bytes; the
    // LongBaseNotCut case relies on that.
    std::string out;
    for (char c : six)
        out += static_cast<char>(static_cast<std::uint8_t>(c) << 1);
    // The SSID byte goes in as given, unshifted: the caller places the SSID in bits 1 to 4, so
    // SSID 5 is 5 << 1 = 0x0A, plus 0x60 for the reserved bits.
    return out + static_cast<char>(ssidByte);
}

struct DecodeCase {
    const char* name;
    std::string address;
    std::string call;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// address bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeCallTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCallTest, DecodesCallText)
{
    EXPECT_EQ(DecodeCall(GetParam().address).View(), GetParam().call);
}

// Decoding shifts each byte right and stops at the first blank, but still reads the SSID from the
// seventh byte: 0x66 holds 0x06, which is 3 << 1, hence AB-3. The low bit of a character is lost
// in the shift, so 0x41 gives 0x20 and ends the call like a clean 0x40. Characters are not
// checked, so 0xFE comes out as 0x7F. Fewer than seven bytes give an empty call.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DecodeCallTest,
    ::testing::Values(
        DecodeCase{"Ssid0", Address("N0CALL"), "N0CALL"}, DecodeCase{"Ssid5", Address("N0CALL-5"), "N0CALL-5"},
        DecodeCase{"Ssid15", Address("N0CALL-15"), "N0CALL-15"},
        DecodeCase{"RepeatedBitNotShown", Address("N0CALL-5", true), "N0CALL-5"},
        DecodeCase{"EndBitNotShown", Address("N0CALL-5", true, true), "N0CALL-5"},
        DecodeCase{"ReservedBitsNotShown", Shifted("N0CALL", 0x0A), "N0CALL-5"},
        DecodeCase{"ShortCallStopsAtPad", Address("AB"), "AB"},
        DecodeCase{"StopsAtFirstBlank", Shifted("AB CDE", 0x60), "AB"},
        DecodeCase{"LeadingBlankGivesNoBase", Shifted(" ABCDE", 0x62), "-1"},
        DecodeCase{"BytesBeyondSevenIgnored", Address("N0CALL-1") + "XYZ", "N0CALL-1"},
        DecodeCase{"SixCharactersAndSsid10", Address("N0CALL-10"), "N0CALL-10"},
        DecodeCase{"ShortCallAndSsid12", Address("AB-12"), "AB-12"},
        DecodeCase{"FiveCharactersAndSsid9", Address("RELAY-9"), "RELAY-9"},
        DecodeCase{"CharactersAfterTheBlankDropped", Shifted("AB CDE", 0x66), "AB-3"},
        DecodeCase{"BlankWithItsLowBitSetStillEnds",
                   std::string{'\x9C', '\x82', '\x41', '\x86', '\x88', '\x8A', '\x60'}, "NA"},
        DecodeCase{"HighBytesShiftedAsTheyAre", std::string{'\xFE', '\x01', '\x80', '\x40', '\x40', '\x40', '\x60'},
                   std::string{'\x7F', '\x00', '\x40'}},
        DecodeCase{"ShortAddressIsEmpty", Address("N0CALL").substr(0, 6), ""}, DecodeCase{"NothingIsEmpty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
    const char* name;
    const char* call;
    std::string address;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncodeCallTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCallTest, EncodesAddress)
{
    EXPECT_EQ(EncodeCall(GetParam().call), GetParam().address);
}

// An SSID that is not a number from 0 to 15 becomes 0 instead of failing. The split is at the
// first dash, so AB-1-2 has the SSID text 1-2, which is no number. SSID 15 gives 96 | 30, as 15 <<
// 1 is 30. The first case spells its bytes out, so that one expectation does not depend on
// Shifted. A base over six characters is not cut, so the result can be longer than seven bytes.
INSTANTIATE_TEST_SUITE_P(
    Calls, EncodeCallTest,
    ::testing::Values(EncodeCase{"PlainCall", "AB1C", "\x82\x84\x62\x86\x40\x40\x60"},
                      EncodeCase{"SixCharacters", "N0CALL", Shifted("N0CALL", 96)},
                      EncodeCase{"Ssid15", "N0CALL-15", Shifted("N0CALL", 96 | 30)},
                      EncodeCase{"Ssid16CountsAsZero", "AB1C-16", Shifted("AB1C  ", 96)},
                      EncodeCase{"LetterSsidCountsAsZero", "AB1C-X", Shifted("AB1C  ", 96)},
                      EncodeCase{"EmptySsidCountsAsZero", "AB1C-", Shifted("AB1C  ", 96)},
                      EncodeCase{"HugeSsidCountsAsZero", "AB1C-99999999999999999999", Shifted("AB1C  ", 96)},
                      EncodeCase{"LeadingZeroSsid", "AB1C-05", Shifted("AB1C  ", 96 | 10)},
                      EncodeCase{"SplitsAtFirstDash", "AB-1-2", Shifted("AB    ", 96)},
                      EncodeCase{"EmptyBase", "-5", Shifted("      ", 96 | 10)},
                      EncodeCase{"NoCaseChange", "n0call-1", Shifted("n0call", 96 | 2)},
                      EncodeCase{"LongBaseNotCut", "AB1CDEF", Shifted("AB1CDEF", 96)}, EncodeCase{"EmptyText", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Text is not always returned as typed: a zero or unusable SSID disappears and a leading zero is
// dropped, so AB1C-05 comes back as AB1C-5.
TEST(EncodeCall, RoundTripGivesCanonicalCall)
{
    struct Row {
        const char* call;
        const char* canonical;
    };
    for (const Row& row : {Row{"N0CALL", "N0CALL"}, Row{"N0CALL-1", "N0CALL-1"}, Row{"A-15", "A-15"},
                           Row{"WIDE2-2", "WIDE2-2"}, Row{"AB1C-0", "AB1C"}, Row{"AB1C-16", "AB1C"},
                           Row{"AB1C-05", "AB1C-5"}, Row{"AB1C-", "AB1C"}, Row{"AB1C-Z", "AB1C"}})
        EXPECT_EQ(DecodeCall(EncodeCall(row.call)).View(), row.canonical) << row.call;
}

// Ties EncodeCall to the helper that supplies addresses to other tests here, so the two cannot
// drift apart unnoticed.
TEST(EncodeCall, MatchesTestFrameAddresses)
{
    EXPECT_EQ(EncodeCall("WIDE2-1"), Address("WIDE2-1"));
}

}  // namespace
}  // namespace kestrel::ax25

namespace kestrel::ax25 {
namespace {

struct ValidCase {
    const char* name;
    std::string address;
    bool valid;
};

void PrintTo(const ValidCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValidCallAddressTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidCallAddressTest, TellsWhetherAnAddressHoldsAnAX25Call)
{
    EXPECT_EQ(ValidCallAddress(GetParam().address), GetParam().valid);
}

// Blanks may only pad the end, and at least one character must come first. The low bit of a
// character must be clear: 0x9D shifts to the same N as 0x9C but is refused. In the last case 0x80
// shifts to @, which is neither letter nor digit.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidCallAddressTest,
    ::testing::Values(ValidCase{"SixCharacters", Address("N0CALL"), true},
                      ValidCase{"ShortCallPadded", Address("AB"), true}, ValidCase{"OneCharacter", Address("A"), true},
                      ValidCase{"DigitsOnly", Address("123456"), true},
                      ValidCase{"WithSsidAndMarks", Address("WIDE2-2", true, true), true},
                      ValidCase{"AllBlanks", Shifted("      ", 0x60), false},
                      ValidCase{"LeadingBlank", Shifted(" ABCDE", 0x60), false},
                      ValidCase{"BlankInTheMiddle", Shifted("AB CDE", 0x60), false},
                      ValidCase{"LowerCase", Shifted("n0call", 0x60), false},
                      ValidCase{"Punctuation", Shifted("AB-CD ", 0x60), false},
                      ValidCase{"ControlByte", Shifted(std::string("AB\x01   ", 6), 0x60), false},
                      ValidCase{"LowBitSetInACharacter",
                                std::string{'\x9D', '\x60', '\x86', '\x82', '\x98', '\x98', '\x60'}, false},
                      ValidCase{"TooShort", Address("N0CALL").substr(0, 6), false},
                      ValidCase{"CharactersFromInformation", std::string("\x80\x82\x84\x86\x88\x8A\x8D", 7), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stricter than EncodeCall, which turns N1ABC-16 or N1ABC- into SSID 0 and keeps lower case; here
// those are refused. A leading zero in the SSID is accepted by both.
TEST(ValidCallText, TakesOneToSixLettersOrDigitsAndASsidUpToFifteen)
{
    for (const char* call : {"N1ABC", "A", "123456", "N1ABC-0", "N1ABC-15", "WIDE2-2", "N1ABC-05"})
        EXPECT_TRUE(ValidCallText(call)) << call;
    for (const char* call : {"", "THISISTOOLONG-3", "ABCDEFG", "N1ABC-16", "N1ABC-100", "N1ABC-", "-1", "W!DE-99",
                             "W!DE", "n1abc", "N1 ABC", "N1ABC-1X", "N1ABC--1", "N1ABC-+1"})
        EXPECT_FALSE(ValidCallText(call)) << call;
}

}  // namespace
}  // namespace kestrel::ax25
