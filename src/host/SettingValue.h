#pragma once
// How a row of the settings table turns the text read for its key into the value of its field.
#include <optional>
#include <string>
#include <vector>

#include "host/Settings.h"
#include "host/SettingsTable.h"

namespace kestrel {

// Sets the row's field from the text read, or from the default when the file does not give the
// key. A value read that cannot be used (not a number, outside the range, a word not among the
// row's choices, a log file that is no regular file) leaves the default and adds its
// "{KESTREL} ERROR ..." line to the refusals; the defaults are the node's own and are not checked.
void ReadSettingValue(const SettingRow& row, Settings& settings, const std::optional<std::string>& read,
                      const std::string& defaultValue, std::vector<std::string>& refusals);

// A range as the refusal lines give it; an open end is left out.
std::string RangeText(const Range& range);
// A row's choices as the refusal lines give them: "EAGER or AX25".
std::string ChoicesText(std::span<const char* const> choices);

}  // namespace kestrel
