#pragma once
// kestrel --check, and the findings behind it that look at the file's names and values: what the
// settings table does not know, and values the node takes in a way the operator may not expect.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/Configuration.h"
#include "host/SettingsTable.h"

namespace kestrel {

class IniFile;

// Sections and keys the settings table does not know (errors, with the nearest known name), keys
// given again (the first value is used) and lines that hold no key (warnings).
void CheckNames(const IniFile& ini, std::vector<Configuration::Finding>& findings);

// A value read for the row that the node takes, but perhaps not as meant: a switch written other
// than YES or NOT (it is off), a MODE the node does not know (it is NORMAL).
void CheckValue(const SettingRow& row, const std::string& value, std::size_t line,
                std::vector<Configuration::Finding>& findings);

// The known name nearest to the one given by edit distance (letters in either case, a swap of two
// neighbours counting as one edit), when it is near enough to be a slip: at most a third of the
// name's letters, at least one. The first of equally near names.
std::optional<std::string> NearestName(std::string_view name, const std::vector<std::string>& known);

// Reads the configuration as the node would start on it, without connecting anywhere or writing
// a log: the INI file given, or KESTREL.INI of the current directory. Prints the configuration
// block as the log shows it (without time stamps and the lines of refused values, which are
// findings) and every finding to out, each once. 0 without errors, 1
// with, 2 when there is no file to read (said on err). With probe it also connects to the engine's
// address and tells, as an error at TCP_PORT's line, when no AGWPE engine answers there.
int CheckConfiguration(const std::string& iniFile, std::FILE* out, std::FILE* err, bool probe = false);

}  // namespace kestrel
