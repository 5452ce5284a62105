#include "host/SettingsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/HeldValue.h"
#include "host/HostFixture.h"
#include "log/Logger.h"
#include "text/TextHelpers.h"

namespace kestrel {

// Found beside the row's type, so a failing row is named rather than dumped as bytes.
static void PrintTo(const SettingRow& row, std::ostream* os)
{
    *os << "[" << row.section << "] " << row.key;
}

namespace test {
namespace {

// Every row of the settings table is walked: a value given for its key lands in the field the node
// reads and in no other, the tables get what was read, and a row with a block line shows the value
// there as the block writes it, only when the line is due. A row added later is walked with the rest.

// A text as the node keeps it for the row.
HeldValue readAs(const SettingRow& row, const std::string& text)
{
    switch (row.kind) {
    case ValueKind::Integer:
        return std::stoi(text);
    case ValueKind::Switch:
        return text == "YES";
    case ValueKind::UpperText:
        return UpperCase(text);
    case ValueKind::Text:
    case ValueKind::LogFile:
        break;
    }
    return text;
}

// A value neither default of the row holds, inside its range; a text has a blank and a control
// character, so a first word and a control character made visible show in the block.
std::string givenValue(const SettingRow& row, const std::filesystem::path& directory)
{
    // A choice other than the default, in lower case: it is read in any case.
    for (const char* choice : row.choices) {
        if (std::string_view(choice) == row.withFile)
            continue;
        std::string lower = choice;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    }
    switch (row.kind) {
    case ValueKind::Integer:
        for (const int number : {3, 250, 90000}) {
            const std::string text = std::to_string(number);
            auto isDefault = [&](const char* value) { return value && text == value; };
            if (row.range.Holds(number) && !isDefault(row.withFile) && !isDefault(row.withoutFile))
                return text;
        }
        ADD_FAILURE() << "no value to give " << row.key;
        return "0";
    case ValueKind::Switch:
        return "YES";
    case ValueKind::LogFile:
        return (directory / "other.log").string();
    case ValueKind::Text:
    case ValueKind::UpperText:
        break;
    }
    return "ab\x01"
           "c de";
}

// What makes a row's block line due besides its own value.
std::string dueWith(const SettingRow& row)
{
    switch (row.block.shown) {
    case Shown::InModeBrutus:
        return "[KESTREL]\nMODE=BRUTUS\n";
    case Shown::InModeSmartWhenSet:
        return "[KESTREL]\nMODE=SMART\n";
    case Shown::WithConsole:
    case Shown::WithConsoleWhenSet:
        return "[CLI]\nACTIVE=YES\n";
    case Shown::Always:
    case Shown::WhenSet:
        break;
    }
    return {};
}

std::string blockLine(const SettingRow& row, const HeldValue& value)
{
    std::string shown;
    if (const bool* on = std::get_if<bool>(&value))
        shown = *on ? "TRUE" : "FALSE";
    else if (const int* number = std::get_if<int>(&value))
        shown = std::to_string(*number);
    else if (row.block.written == Written::FirstWord)
        shown = std::get<std::string>(value).substr(0, std::get<std::string>(value).find(' '));
    else
        shown = std::get<std::string>(value);
    const std::string line = row.block.label + shown;
    return row.block.controls == Controls::Visible ? EscapedLogText(line) : line;
}

// A node started on the INI text, logging.
StartedHost started(const std::function<std::string(const std::filesystem::path&)>& iniIn)
{
    return StartedHost(
        [&](const std::filesystem::path& directory) { return iniIn(directory) + "[KESTREL]\nDEBUG=YES\n"; });
}

long logged(const StartedHost& started, const std::function<bool(const std::string&)>& matches)
{
    const auto log = LoggedMessages(started.host.form->Log().LogFileName);
    return std::count_if(log.begin(), log.end(), matches);
}

// The test holds a copy of its row.
bool sameKey(const SettingRow& a, const SettingRow& b)
{
    return std::string_view(a.section) == b.section && std::string_view(a.key) == b.key;
}

std::string rowName(const SettingRow& row)
{
    std::string name = std::string(row.section) + "_" + row.key;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class SettingsTableRow : public ::testing::TestWithParam<SettingRow> {};

TEST_P(SettingsTableRow, LandsWhereTheNodeReadsItAndShowsAsTheBlockWritesIt)
{
    const SettingRow& row = GetParam();
    std::string given;
    auto keyLine = [&](const std::filesystem::path& directory) {
        given = givenValue(row, directory);
        return std::string("[") + row.section + "]\n" + row.key + "=" + given + "\n";
    };
    const StartedHost with = started([&](const auto& directory) { return keyLine(directory) + dueWith(row); });
    const StartedHost without = started([&](const auto&) { return dueWith(row); });
    const Settings& read = with.host.form->Config();
    const Settings& unread = without.host.form->Config();

    EXPECT_EQ(Held(row, read), readAs(row, given));
    if (row.withFile) {
        EXPECT_EQ(Held(row, unread), readAs(row, row.withFile)) << "the default with the file";
    }
    for (const SettingRow& other : SettingsTable()) {
        if (!sameKey(other, row) && other.withFile) {
            EXPECT_EQ(Held(other, read), Held(other, unread)) << other.key << " changed too";
        }
    }
    EXPECT_EQ(with.host.form->Tables().Aprs, read.aprs);
    EXPECT_EQ(with.host.form->Tables().NodeCall, read.callsign);

    if (row.block.place == 0)
        return;
    const std::string line = blockLine(row, readAs(row, given));
    auto isLine = [&](const std::string& text) { return text == line; };
    EXPECT_EQ(logged(with, isLine), 1) << line;
    if (row.block.shown == Shown::WhenSet || row.block.shown == Shown::WithConsoleWhenSet ||
        row.block.shown == Shown::InModeSmartWhenSet) {
        EXPECT_EQ(logged(without, [&](const std::string& text) { return text.rfind(row.block.label, 0) == 0; }), 0)
            << row.block.label << " shown unset";
    }
    if (!dueWith(row).empty()) {
        EXPECT_EQ(logged(started(keyLine), isLine), 0) << line << " not due";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsTableRow, ::testing::ValuesIn(SettingsTable().begin(), SettingsTable().end()),
                         [](const auto& info) { return rowName(info.param); });

// Two lines of one place would come out in no set order.
TEST(SettingsTable, NoTwoBlockLinesShareAPlace)
{
    std::vector<int> places;
    for (const SettingRow& row : SettingsTable())
        if (row.block.place != 0)
            places.push_back(row.block.place);
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end());
}

}  // namespace
}  // namespace test
}  // namespace kestrel
