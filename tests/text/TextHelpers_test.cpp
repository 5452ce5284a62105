/*
 * Table-driven tests that fix how the text helpers treat edge cases such as empty input,
 * separators at either end and embedded zero bytes. GetLine, NextToken and NextWord shorten the
 * string they are given, so their tests check both the returned piece and what is left. The other
 * helpers are checked by their result alone.
 */
#include "text/TextHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

using namespace std::string_literals;

// piece is the expected return value, rest what must remain in the caller's string.
struct CutRow {
    std::string text;
    std::string piece;
    std::string rest;
};

TEST(ReqLib32, GetLineCutsAtTheFirstCrLfOnly)
{
    // Without a CR LF the whole text is the piece and nothing remains, so the result does not tell
    // an unfinished line from a finished last one: "x" and "x\r\n" both give "x".
    const CutRow rows[] = {
        {"", "", ""},
        {"abc", "abc", ""},
        {"\r\n", "", ""},
        {"a\r\nb\r\n", "a", "b\r\n"},
        {"a\rb\nc", "a\rb\nc", ""},  // a lone CR or LF is no line end
        {"a\n\r\nb", "a\n", "b"},
        {"\r\n\r\n", "", "\r\n"},
        {"abc\r", "abc\r", ""},
        {"x\r\n", "x", ""},
    };
    for (const auto& row : rows) {
        // The rows are const and GetLine cuts its argument, so each row works on a copy.
        std::string text = row.text;
        EXPECT_EQ(GetLine(text), row.piece) << "text '" << row.text << "'";
        EXPECT_EQ(text, row.rest) << "text '" << row.text << "'";
    }
}

TEST(ReqLib32, AsciizToTextStopsAtTheFirstZeroByte)
{
    // The s suffix keeps the full length. Without it the text would end at the first zero byte
    // while the row is built, and the helper would never see one.
    const struct {
        std::string text;
        std::string expected;
    } rows[] = {
        {"", ""}, {"abc", "abc"}, {"\0abc"s, ""}, {"ab\0cd\0"s, "ab"}, {"abc\0"s, "abc"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AsciizToText(row.text), row.expected);
}

TEST(ReqLib32, PadFillsUpToTheLengthAndNeverCuts)
{
    // length is the total width, not the number of fill characters: "x" to 4 gets three dots. A
    // text already that long comes back unchanged.
    const struct {
        std::string text;
        std::size_t length;
        char fill;
        std::string left;
        std::string right;
    } rows[] = {
        {"7", 2, '0', "07", "70"},     {"", 3, ' ', "   ", "   "},
        {"abc", 3, '*', "abc", "abc"}, {"abcdef", 3, '*', "abcdef", "abcdef"},
        {"ab", 0, '-', "ab", "ab"},    {"x", 4, '.', "...x", "x..."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PadLeft(row.text, row.length, row.fill), row.left) << row.text << " to " << row.length;
        EXPECT_EQ(PadRight(row.text, row.length, row.fill), row.right) << row.text << " to " << row.length;
    }
}

TEST(ReqLib32, HexCharValueReadsBothCasesAndGivesZeroForAnythingElse)
{
    // The zero rows sit right beside the valid ranges: '/' and ':' around the digits, '@' and 'G'
    // around A to F, '`' and 'g' around a to f. '\xC1' is 'A' with the top bit set, negative where
    // char is signed.
    const struct {
        char c;
        int value;
    } rows[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', 0},
        {'g', 0}, {' ', 0}, {'/', 0},  {':', 0},  {'@', 0},  {'`', 0},  {'\xC1', 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HexCharValue(row.c), row.value) << "char " << static_cast<int>(row.c);
}

TEST(ReqLib32, HexToByteReadsOneOrTwoDigits)
{
    // The first of two digits counts sixteenfold: "1G" is 1 * 16 + 0 = 16 and "G1" is 0 * 16 + 1 =
    // 1. A single digit is the low one. Too long a text gives 0, not the value of its first two
    // digits.
    const struct {
        std::string text;
        int value;
    } rows[] = {
        {"7F", 127}, {"ff", 255}, {"FF", 255}, {"F", 15}, {"A", 10}, {"00", 0}, {"0a", 10}, {"", 0},  // empty
        {"100", 0},              // three characters or more
        {"FFF", 0},  {"G1", 1},  // a non-digit counts as 0 in its place
        {"1G", 16},  {"G", 0},    {" 1", 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HexToByte(row.text), row.value) << "text '" << row.text << "'";
}

TEST(ReqLib32, IsNumericWantsAtLeastOneDigitAndNothingElse)
{
    // The twenty-digit row is larger than a signed 64-bit integer can hold, so a true result does
    // not promise that the number fits one.
    const struct {
        std::string text;
        bool numeric;
    } rows[] = {
        {"", false},    {"0", true},   {"12345678901234567890", true},
        {"12a", false}, {" 1", false}, {"1 ", false},
        {"-1", false},  {"+1", false}, {"1.5", false},
        {"1\r", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsNumeric(row.text), row.numeric) << "text '" << row.text << "'";
}

TEST(ReqLib32, RemoveCharDropsEveryOccurrence)
{
    EXPECT_EQ(RemoveChar("a-b--c-", '-'), "abc");
    EXPECT_EQ(RemoveChar("----", '-'), "");
    EXPECT_EQ(RemoveChar("", '-'), "");
    EXPECT_EQ(RemoveChar("abc", '-'), "abc");
    // A zero byte is removed like any other character; the s suffix is what gets it into the text.
    EXPECT_EQ(RemoveChar("a\0b"s, '\0'), "ab");
}

TEST(ReqLib32, ReplaceCharTakesEmptyAndLongerReplacements)
{
    // The CR row and the "aa" row put the searched character into the replacement. Scanning the
    // inserted text again would find it each time and never finish.
    const struct {
        std::string text;
        char c;
        std::string replacement;
        std::string expected;
    } rows[] = {
        {"a,b,c", ',', ";", "a;b;c"}, {"a,b", ',', "", "ab"}, {"a\rb\r", '\r', "\r\n", "a\r\nb\r\n"},
        {",,", ',', "<>", "<><>"},    {"", ',', "x", ""},     {"abc", ',', "x", "abc"},
        {"aa", 'a', "aa", "aaaa"},  // the replacement is not scanned again
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReplaceChar(row.text, row.c, row.replacement), row.expected) << row.text;
}

TEST(ReqLib32, UpperCaseChangesOnlyTheLettersAToZ)
{
    EXPECT_EQ(UpperCase("n0abc-1"), "N0ABC-1");
    EXPECT_EQ(UpperCase(""), "");
    // '`' and '{' are the neighbours of a and z, and '@' comes just before A, so a range that is
    // one too wide shows up here.
    EXPECT_EQ(UpperCase("az{}`@AZ"), "AZ{}`@AZ");
    EXPECT_EQ(UpperCase("\xE4\xF6\xFC\xE9"), "\xE4\xF6\xFC\xE9");  // bytes above 127 stay
}

TEST(ReqLib32, BoolToText)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare addresses.
    EXPECT_STREQ(BoolToText(true), "TRUE");
    EXPECT_STREQ(BoolToText(false), "FALSE");
}

TEST(ReqLib32, NextTokenCutsUpToTheSeparatorAndTrimsNothing)
{
    // A separator at the end leaves the same empty rest as no separator at all, so a caller that
    // loops until the text is empty gets no empty last token from "a,". Blanks stay in both token
    // and rest.
    const struct {
        std::string text;
        char separator;
        std::string token;
        std::string rest;
    } rows[] = {
        {"3,2", ',', "3", "2"},     {"abc", ',', "abc", ""},    {",x", ',', "", "x"},   {"a,", ',', "a", ""},
        {"", ',', "", ""},          {",", ',', "", ""},         {",,x", ',', "", ",x"}, {" a , b ", ',', " a ", " b "},
        {"a,b,c", ',', "a", "b,c"}, {"k=v=w", '=', "k", "v=w"},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        EXPECT_EQ(NextToken(text, row.separator), row.token) << "text '" << row.text << "'";
        EXPECT_EQ(text, row.rest) << "text '" << row.text << "'";
    }
}

TEST(ReqLib32, NextTokenGivesAnEmptyTokenBetweenTwoSeparators)
{
    // Each call goes on with the rest the one before it left, so an empty field keeps its
    // position.
    std::string text = "a,,b";
    EXPECT_EQ(NextToken(text, ','), "a");
    EXPECT_EQ(NextToken(text, ','), "");
    EXPECT_EQ(NextToken(text, ','), "b");
    EXPECT_EQ(text, "");
}

TEST(ReqLib32, NextWordCutsOneBlankSeparatedWord)
{
    // Blanks before the word and between word and rest are dropped: "   PORT  1 2\r" leaves "1 2".
    const CutRow rows[] = {
        {"", "", ""},
        {"   ", "", ""},
        {"\r", "", ""},
        {"   \r", "", ""},
        {"A\r", "A", ""},
        {"A  ", "A", ""},
        {"A", "A", ""},
        {"   PORT  1 2\r", "PORT", "1 2"},
        {"1 2", "1", "2"},
        {"A  B  \r", "A", "B  "},  // blanks at the rest's own end stay, the final CR goes
        {"A\rB", "A\rB", ""},      // a CR in the middle is an ordinary character
        {"A\n", "A\n", ""},        // only a final CR is dropped
        {"A\tB C", "A\tB", "C"},   // a tab is no blank
        {"A B\r\r", "A", "B\r"},   // one final CR only
        {"  A   ", "A", ""},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        EXPECT_EQ(NextWord(text), row.piece) << "text '" << row.text << "'";
        EXPECT_EQ(text, row.rest) << "text '" << row.text << "'";
    }
}

TEST(ReqLib32, NextWordWalksACommandLineToItsEnd)
{
    // After the last word a further call gives an empty word and leaves the text empty, so a
    // caller can take an empty word as the end of the line.
    std::string text = "   PORT  1 2\r";
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"PORT", "1 2"},
        {"1", "2"},
        {"2", ""},
        {"", ""},
    };
    for (const auto& [word, rest] : steps) {
        EXPECT_EQ(NextWord(text), word);
        EXPECT_EQ(text, rest);
    }
}

TEST(ReqLib32, DigitsValueReadsDigitsAndSaturatesInsteadOfWrapping)
{
    EXPECT_EQ(DigitsValue("0"), 0);
    EXPECT_EQ(DigitsValue("8022"), 8022);
    // 4294967296 is 2 to the power of 32, the first value an unsigned 32-bit result could not
    // hold.
    EXPECT_EQ(DigitsValue("4294967296"), 4294967296LL);
    // The ceiling itself is left open. The test asks only that it lies above 2 to the power of 32
    // and that a still longer run of nines gives the same value.
    const long long huge = DigitsValue("99999999999999999999999999999999");
    EXPECT_GT(huge, 4294967296LL);
    EXPECT_EQ(DigitsValue("999999999999999999999999999999999999999"), huge);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(SplitList, ItemsTrimmedAndEmptyOnesLeftOut)
{
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // Only commas separate. Blanks and tabs are trimmed from the ends of an item but stay inside
    // it, as in "in side". Unlike NextToken, which returns empty tokens, " , ," gives no items.
    const Case cases[] = {
        {"", {}},
        {" , ,", {}},
        {"a", {"a"}},
        {" 127.0.0.1 ,10.0.0.2,\t::1 ", {"127.0.0.1", "10.0.0.2", "::1"}},
        {"x,,y,", {"x", "y"}},
        {"in side,out", {"in side", "out"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitList(c.text), c.items) << c.text;
}

}  // namespace
}  // namespace kestrel
