#pragma once
// String helpers shared by every subsystem. Texts are byte strings: no locale, a blank is ' ' only.
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Cuts one CR LF line off the front of text; a lone CR or LF is not a line end.
std::string GetLine(std::string& text);
std::string AsciizToText(std::string_view text);
std::string PadLeft(std::string_view text, std::size_t length, char fill);
std::string PadRight(std::string_view text, std::size_t length, char fill);
int HexCharValue(char c);
int HexToByte(std::string_view text);
bool IsNumeric(std::string_view text);
std::string RemoveChar(std::string_view text, char c);
std::string ReplaceChar(std::string_view text, char c, std::string_view replacement);
std::string UpperCase(std::string_view text);
const char* BoolToText(bool value);
// Cuts text up to the first separator; the separator is dropped, nothing is trimmed.
std::string NextToken(std::string& text, char separator);
// Cuts the first blank-separated word; leading blanks and one final CR are dropped from text.
std::string NextWord(std::string& text);

// The items of a comma-separated list, blanks around them dropped, empty ones left out.
std::vector<std::string> SplitList(std::string_view text);

// Value of an all-digit text (IsNumeric), saturating instead of overflowing.
long long DigitsValue(std::string_view digits);

}  // namespace kestrel
