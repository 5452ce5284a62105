#pragma once
// The settings table: one row per key, in the order the keys are read.
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "host/Settings.h"

namespace kestrel {

// LogFile: a path the log is written to, refused when it names anything but a regular file.
enum class ValueKind { Text, UpperText, Integer, Switch, LogFile };

// The values an integer key takes; a value read outside them is refused and the default used.
struct Range {
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
    bool Holds(int value) const { return value >= min && value <= max; }
};

struct SettingRow {
    const char* section;
    const char* key;
    ValueKind kind;
    // Default when the file exists but the key is missing; nullptr when it is computed.
    const char* withFile;
    const char* withoutFile;
    std::variant<std::string Settings::*, int Settings::*, bool Settings::*> field;
    Range range{};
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

// The radio ports a listener line may join: as many as the link keeps in its port table.
inline constexpr Range ListenerPorts{1, 16};

}  // namespace kestrel
