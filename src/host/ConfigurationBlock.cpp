/*
 * Gathers a line for each settings row that has a place in the block and whose condition holds,
 * adds the two mode lines, sorts everything by place and hands it to the logger. The tables must
 * be built before the call, because the mode lines and the conditions that depend on a mode read
 * them and not the settings. Whether a value counts as set and how it is written follow from the
 * type of the row's field, through overloads for text, number and switch.
 */
#include "host/ConfigurationBlock.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "host/SettingsTable.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// BRUTUS and SMART both come from MODE, read two ways, so they are no single row's lines; their
// places lie between those of the rows.
struct ModeLine {
    int place;
    const char* label;
    bool NodeTables::*mode;
};

// These places must differ from those of the rows too: the sort is not stable, so a shared place
// would leave the order open.
const ModeLine modeLines[] = {
    {40, "{KESTREL} BRUTUS      =", &NodeTables::Brutus},
    {50, "{KESTREL} SMART       =", &NodeTables::Smart},
};

bool isSet(const SettingRow& row, const std::string& value)
{
    // The first choice of a row counts as not set, the same as an empty value.
    return !value.empty() && (row.choices.empty() || value != row.choices.front());
}
bool isSet(const SettingRow&, int value)
{
    return value > 0;
}
bool isSet(const SettingRow&, bool value)
{
    return value;
}

std::string written(const std::string& value, Written how)
{
    if (how == Written::AsRead)
        return value;
    // NextWord gets a copy to work on, so the setting keeps its full text.
    std::string words = value;
    return NextWord(words);
}
std::string written(int value, Written)
{
    return std::to_string(value);
}
std::string written(bool value, Written)
{
    return BoolToText(value);
}

bool shown(const SettingRow& row, bool set, const Settings& settings, const NodeTables& tables)
{
    switch (row.block.shown) {
    case Shown::Always:
        return true;
    case Shown::WhenSet:
        return set;
    case Shown::InModeBrutus:
        return tables.Brutus;
    case Shown::InModeSmartWhenSet:
        return tables.Smart && set;
    case Shown::WithConsole:
        return settings.cliActive;
    case Shown::WithConsoleWhenSet:
        return settings.cliActive && set;
    }
    return false;
}

}  // namespace

void WriteConfigurationBlock(const Logger& log, const Settings& settings, const NodeTables& tables)
{
    struct Line {
        int place;
        std::string text;
        Controls controls;
    };
    std::vector<Line> lines;
    for (const SettingRow& row : SettingsTable()) {
        if (row.block.place == 0)
            continue;
        // The visit passes the field with its own type, which picks the overloads of isSet and
        // written; a new field type needs both.
        std::visit(
            [&](auto field) {
                const auto& value = field.of(settings);
                if (shown(row, isSet(row, value), settings, tables))
                    lines.push_back(
                        {row.block.place, row.block.label + written(value, row.block.written), row.block.controls});
            },
            row.field);
    }
    for (const ModeLine& line : modeLines)
        lines.push_back({line.place, line.label + std::string(BoolToText(tables.*line.mode)), Controls::AsIs});
    // No two lines share a place, so the places alone give the order.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.place < b.place; });
    for (const Line& line : lines) {
        if (line.controls == Controls::AsIs)
            log.PutLogAsIs(1, line.text);
        else
            log.PutLog(1, line.text);
    }
}

}  // namespace kestrel
