#pragma once
// The settings table: one row per key, in the order the keys are read. A row gives everything
// about its key: how it is read, where its value lives, how --check judges it and its line in the
// configuration block.
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/Settings.h"

namespace kestrel {

// LogFile: a path the log is written to, refused when it names anything but a regular file.
enum class ValueKind { Text, UpperText, Integer, Switch, LogFile };

// The values an integer key takes; a value read outside them is refused and the default used.
// offAtZero: 0 is taken too, for a key whose 0 switches its feature off.
struct Range {
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
    bool offAtZero = false;
    bool Holds(int value) const { return (offAtZero && value == 0) || (value >= min && value <= max); }
};

// Where a row's value lives: a field of Settings, or a field of a struct Settings holds for the
// node's tables, reached through the members given (FieldAt<&Settings::aprs, &AprsRules::dropOwn>).
template <typename T>
struct SettingField {
    T& (*at)(Settings&);
    const T& (*of)(const Settings&);
};

template <auto... path>
struct FieldPath {
    static auto& at(Settings& settings) { return (settings.*....*path); }
    static const auto& of(const Settings& settings) { return (settings.*....*path); }
    using Type = std::remove_cvref_t<decltype((std::declval<Settings&>().*....*path))>;
};

template <auto... path>
inline constexpr SettingField<typename FieldPath<path...>::Type> FieldAt{&FieldPath<path...>::at,
                                                                         &FieldPath<path...>::of};

// When a row's block line is written. Set: a switch on, a text not empty (a choice other than its
// first), a number above 0. InModeBrutus, InModeSmart and WithConsole: MODE is BRUTUS, MODE is
// SMART, [CLI] ACTIVE is on.
enum class Shown { Always, WhenSet, InModeBrutus, InModeSmartWhenSet, WithConsole, WithConsoleWhenSet };

// How the value is written: a switch as TRUE or FALSE, a number in decimal, a text as read or
// only its first word.
enum class Written { AsRead, FirstWord };

// AsIs: control characters go into the log as they are, as the console texts need for their final
// CR; Visible: they are shown ("<0x1b>"), as on the node's other lines.
enum class Controls { AsIs, Visible };

// A row's line in the configuration block. The block has an order of its own: the lines are
// written by place, and a row of place 0 has none.
struct BlockLine {
    int place = 0;
    const char* label = nullptr;
    Shown shown = Shown::Always;
    Written written = Written::AsRead;
    Controls controls = Controls::AsIs;
};

struct SettingRow {
    const char* section;
    const char* key;
    ValueKind kind;
    // Default when the file exists but the key is missing; nullptr when it is computed.
    const char* withFile;
    const char* withoutFile;
    std::variant<SettingField<std::string>, SettingField<int>, SettingField<bool>> field;
    Range range{};
    BlockLine block{};
    // The words a text key takes, the default first; empty: any text. A word read outside them
    // is refused and the default used.
    std::span<const char* const> choices{};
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
