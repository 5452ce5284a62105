#pragma once
// The settings table: one row per key, in the order the keys are read.
#include <span>
#include <string>
#include <variant>

#include "host/Settings.h"

namespace kestrel {

enum class ValueKind { Text, UpperText, Integer, Switch };

struct SettingRow {
    const char* section;
    const char* key;
    ValueKind kind;
    // Default when the file exists but the key is missing; nullptr when it is computed.
    const char* withFile;
    const char* withoutFile;
    std::variant<std::string Settings::*, int Settings::*, bool Settings::*> field;
};

std::span<const SettingRow> SettingsTable();

// The defaults that depend on values read before them, or on the working directory.
std::string ComputedDefault(const SettingRow& row, const Settings& read, const std::string& workingDirectory);

// Whole sections, read as KEY=VALUE lines.
struct SectionRow {
    const char* section;
    std::vector<std::string> Settings::*lines;
};
std::span<const SectionRow> SectionsTable();

}  // namespace kestrel
