/*
 * Converts the text of one setting into its field, falling back to the row's default with a
 * refusal line when a number, range, choice or log file does not fit. The type of the field
 * selects the conversion, and the row's kind only refines it for strings. The two text helpers
 * word the limits quoted in the refusals.
 */
#include "host/SettingValue.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "log/Logger.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// A signed decimal integer of 32 bits, or nothing.
std::optional<int> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The sign is already removed, so a second one, as in "+-5", is refused here.
    if (!IsNumeric(text))
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // The bound is one above the largest int, 2147483648, because that magnitude is valid
        // after a minus sign; without the sign it is refused below. Testing at each digit also
        // keeps a long run of digits from overflowing the sum.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::string RangeText(const Range& range)
{
    // A default range supplies the open ends to compare with. A minimum of 60000 with zero allowed
    // reads "0 or at least 60000"; 1 and 65535 read "1 to 65535".
    constexpr Range any;
    const std::string off = range.offAtZero ? "0 or " : "";
    if (range.min == any.min)
        return off + "at most " + std::to_string(range.max);
    if (range.max == any.max)
        return off + "at least " + std::to_string(range.min);
    return off + std::to_string(range.min) + " to " + std::to_string(range.max);
}

std::string ChoicesText(std::span<const char* const> choices)
{
    std::string text;
    for (std::size_t index = 0; index < choices.size(); ++index) {
        // The last choice is joined by "or" and earlier ones by commas: three give "A, B or C", a
        // single one stands alone.
        if (index > 0)
            text += index + 1 == choices.size() ? " or " : ", ";
        text += choices[index];
    }
    return text;
}

void ReadSettingValue(const SettingRow& row, Settings& settings, const std::optional<std::string>& read,
                      const std::string& defaultValue, std::vector<std::string>& refusals)
{
    // A key given with an empty value still counts as read, so the default does not replace it
    // here.
    const std::string& value = read ? *read : defaultValue;
    std::visit(
        [&](auto field) {
            // The branches are chosen at compile time for each field type, since an assignment
            // fitting one type need not compile for another.
            auto& target = field.at(settings);
            using Field = std::remove_reference_t<decltype(target)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                if (read && row.kind == ValueKind::LogFile && !Logger::MayHoldLog(value)) {
                    target = defaultValue;
                    refusals.push_back("{KESTREL} ERROR Value " + value + " is not a regular file for [" + row.section +
                                       "] " + row.key + ", default used");
                } else {
                    target = row.kind == ValueKind::UpperText ? UpperCase(value) : value;
                    // The comparison follows the upper-casing, so "eager" matches EAGER in an
                    // upper-case row.
                    if (read && !row.choices.empty() &&
                        std::find(row.choices.begin(), row.choices.end(), target) == row.choices.end()) {
                        target = defaultValue;
                        refusals.push_back("{KESTREL} ERROR Value " + value + " out of range for [" + row.section +
                                           "] " + row.key + " (" + ChoicesText(row.choices) + "), default used");
                    }
                }
            } else if constexpr (std::is_same_v<Field, bool>) {
                // Only the exact text YES gives true; anything else gives false and adds no
                // refusal.
                target = value == "YES";
            } else {
                const auto number = parseInteger(value);
                // The range binds only values read: a BRUTUS TIMEOUT default of 0 stands although
                // the row's minimum is 200.
                if (number && (!read || row.range.Holds(*number))) {
                    target = *number;
                    return;
                }
                // A default that is no number ends here as well, leaving 0 and a refusal.
                target = parseInteger(defaultValue).value_or(0);
                if (!number)
                    refusals.push_back(std::string("{KESTREL} ERROR Invalid integer value for [") + row.section + "] " +
                                       row.key + ", default used");
                else
                    refusals.push_back("{KESTREL} ERROR Value " + value + " out of range for [" + row.section + "] " +
                                       row.key + " (" + RangeText(row.range) + "), default used");
            }
        },
        row.field);
}

}  // namespace kestrel
