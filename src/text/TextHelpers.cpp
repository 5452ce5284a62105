/*
 * Small helpers that cut, pad, convert and split text. GetLine, NextToken and NextWord consume
 * their argument: they return the front piece and leave the rest in it, so they can be called
 * repeatedly until it is empty. The number readers report no errors, and characters are compared
 * with plain ASCII ranges, so the locale plays no part.
 */
#include "text/TextHelpers.h"

#include <limits>

namespace kestrel {

std::string GetLine(std::string& text)
{
    const auto end = text.find("\r\n");
    if (end == std::string::npos) {
        // Without a line end the whole rest is the line, so a caller cannot tell an unfinished
        // line from a complete one. The clear is needed because a moved-from string has no
        // specified content.
        std::string line = std::move(text);
        text.clear();
        return line;
    }
    std::string line = text.substr(0, end);
    text.erase(0, end + 2);
    return line;
}

std::string AsciizToText(std::string_view text)
{
    const auto zero = text.find('\0');
    return std::string(zero == std::string_view::npos ? text : text.substr(0, zero));
}

std::string PadLeft(std::string_view text, std::size_t length, char fill)
{
    std::string out(text);
    // Longer text is returned whole, never cut to length.
    if (out.size() < length)
        out.insert(0, length - out.size(), fill);
    return out;
}

std::string PadRight(std::string_view text, std::size_t length, char fill)
{
    std::string out(text);
    if (out.size() < length)
        out.append(length - out.size(), fill);
    return out;
}

int HexCharValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

int HexToByte(std::string_view text)
{
    if (text.empty() || text.size() > 2)
        return 0;
    if (text.size() == 1)
        return HexCharValue(text[0]);
    // "1F" gives 16 * 1 + 15 = 31. A character that is no hex digit counts as 0, so "G1" gives 1.
    return 16 * HexCharValue(text[0]) + HexCharValue(text[1]);
}

bool IsNumeric(std::string_view text)
{
    // Without this test the loop would accept an empty text.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string RemoveChar(std::string_view text, char c)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != c)
            out += ch;
    return out;
}

std::string ReplaceChar(std::string_view text, char c, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == c)
            out += replacement;
        else
            out += ch;
    }
    return out;
}

std::string UpperCase(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

const char* BoolToText(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::string NextToken(std::string& text, char separator)
{
    const auto at = text.find(separator);
    if (at == std::string::npos) {
        std::string token = std::move(text);
        text.clear();
        return token;
    }
    // The separator is dropped and empty tokens are kept: "A,,B" gives "A", then "", then "B".
    std::string token = text.substr(0, at);
    text.erase(0, at + 1);
    return token;
}

std::string NextWord(std::string& text)
{
    if (text.empty())
        return {};
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return {};
    }
    text.erase(0, first);
    // This view looks into text, so the pieces are copied out before text is changed. For "  L
    // 5\r" the word is "L" and "5" remains, without the carriage return.
    std::string_view copy(text);
    if (copy.back() == '\r')
        copy.remove_suffix(1);
    if (copy.empty()) {
        text.clear();
        return {};
    }
    const auto blank = copy.find(' ');
    if (blank == std::string_view::npos) {
        std::string word(copy);
        text.clear();
        return word;
    }
    std::string word(copy.substr(0, blank));
    const auto next = copy.find_first_not_of(' ', blank);
    text = next == std::string_view::npos ? std::string() : std::string(copy.substr(next));
    return word;
}

long long DigitsValue(std::string_view digits)
{
    // Leaves room for one more step: a value up to the limit, times 10 plus 9, still fits. Larger
    // numbers come back as the limit, and "12a" gives 12.
    constexpr long long limit = std::numeric_limits<long long>::max() / 10 - 10;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > limit)
            return limit;
    }
    return value;
}

}  // namespace kestrel

namespace kestrel {

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t first = item.find_first_not_of(" \t");
        // Blank items are skipped, so "a, ,b" gives two items. Past this test a non-blank
        // character exists, so the trimming below finds an end.
        if (first == std::string_view::npos)
            continue;
        items.emplace_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    return items;
}

}  // namespace kestrel
