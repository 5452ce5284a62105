#include "host/SettingsTable.h"

#include <string_view>

#include "agw/EngineLink.h"

namespace kestrel {

static_assert(ListenerPorts.max == EngineLink::MaxPorts, "a listener joins only ports the link keeps");

namespace {

using K = ValueKind;
using S = Settings;
using A = AprsRules;
using enum Shown;
using enum Written;
using enum Controls;

// LOGFILE keeps its case: upper-casing a path breaks it on a case-sensitive file system.
// The ranges: TCP_PORT is a TCP port; TRACE 1 (errors always show) to 5. BRUTUS re-sends a
// frame at most 100 times (a negative KEEP re-sends none) and at most five times a second, so one
// frame can no longer hold the channel for ever nor outpace a fast one. A beacon goes out at most
// once a minute (0: no beacon): a shorter interval on every port would fill the channel. A frame is
// remembered against duplicates for at most an hour (0: not at all).
// LOGKEEP keeps up to 99 logs of earlier runs (0: the log is emptied at every start, as always);
// TRAFFICLOG, like LOGFILE, names only a regular file, and keeps its case.
// SMART's HANDOVER: EAGER sends the window again on every frame handed over and answers every RR
// (the way the node always worked), AX25 sends each frame once as an AX.25 2.0 TNC does.
// Only values read from the file are checked; the defaults given with a file lie inside.
// A row's second line is its line in the configuration block, whose order is that of the places;
// places 40 and 50 are the lines of the modes, which MODE gives both (ConfigurationBlock.cpp).
constexpr const char* handOvers[] = {"EAGER", "AX25"};

// One row a setting, its block line under it.
// clang-format off
constexpr SettingRow rows[] = {
    {"KESTREL", "IP_ADDRESS", K::Text, "127.0.0.1", "127.0.0.1", FieldAt<&S::ipAddress>, {},
     {10, "{KESTREL} IP_ADDRESS  ="}},
    {"KESTREL", "TCP_PORT", K::Integer, "8000", "8000", FieldAt<&S::tcpPort>, {1, 65535},
     {20, "{KESTREL} TCP_PORT    ="}},
    {"KESTREL", "DEBUG", K::UpperText, "YES", "NOT", FieldAt<&S::debug>},
    {"KESTREL", "TRACE", K::Integer, "1", "1", FieldAt<&S::trace>, {1, 5}},
    {"KESTREL", "LOGFILE", K::LogFile, nullptr, nullptr, FieldAt<&S::logFile>},
    {"KESTREL", "MODE", K::UpperText, "", "", FieldAt<&S::mode>},
    {"KESTREL", "CALLSIGN", K::UpperText, "", "NOBODY-0", FieldAt<&S::callsign>, {},
     {30, "{KESTREL} CALLSIGN    ="}},
    {"KESTREL", "DENY", K::Text, "", "", FieldAt<&S::deny>},
    {"KESTREL", "ALLOW", K::Text, "", "", FieldAt<&S::allow>},
    {"KESTREL", "RECONNECT", K::Switch, "NOT", "NOT", FieldAt<&S::reconnect>},
    {"KESTREL", "LOGKEEP", K::Integer, "0", "0", FieldAt<&S::logKeep>, {0, 99},
     {320, "{KESTREL} LOG KEEP    =", WhenSet}},
    {"KESTREL", "TRAFFICLOG", K::LogFile, "", "", FieldAt<&S::trafficLog>, {},
     {330, "{KESTREL} TRAFFIC LOG =", WhenSet, AsRead, Visible}},
    {"CLI", "WELCOME", K::UpperText, nullptr, "", FieldAt<&S::welcome>, {},
     {150, "{KESTREL} WELCOME     =", WithConsole}},
    {"CLI", "GOODBYE", K::UpperText, "** GoodBye!\r", "", FieldAt<&S::goodbye>, {},
     {160, "{KESTREL} GOODBYE     =", WithConsole}},
    {"CLI", "PROMPT", K::UpperText, "KESTREL:", "", FieldAt<&S::prompt>, {},
     {140, "{KESTREL} PROMPT      =", WithConsole}},
    {"CLI", "TIMEOUT", K::Integer, "60000", "120000", FieldAt<&S::cliTimeout>, {},
     {130, "{KESTREL} TIMEOUT     =", WithConsole}},
    {"CLI", "ACTIVE", K::Switch, "NOT", "NOT", FieldAt<&S::cliActive>, {},
     {120, "{KESTREL} CLI         =", WhenSet}},
    {"CLI", "SYSOP", K::UpperText, "", "", FieldAt<&S::sysop>, {},
     {170, "{KESTREL} SYSOP       =", WithConsoleWhenSet, AsRead, Visible}},
    {"BEACON", "ID", K::UpperText, "ID", "ID", FieldAt<&S::beaconId>, {},
     {60, "{KESTREL} BEACON ID   =", Always, FirstWord}},
    {"BEACON", "EVERY", K::Integer, "0", "60000", FieldAt<&S::beaconEvery>, {.min = 60000, .offAtZero = true},
     {80, "{KESTREL} BEACON EVERY="}},
    {"BEACON", "TEXT", K::Text, "", "EXPERIMENTAL AGW X-PORT L2 DIGI", FieldAt<&S::beaconText>, {},
     {70, "{KESTREL} BEACON TEXT ="}},
    {"BEACON", "VERBOSE", K::Switch, "NOT", "NOT", FieldAt<&S::beaconVerbose>, {},
     {90, "{KESTREL} BEACON VERB ="}},
    {"L2WORM", "TIMEOUT", K::Integer, "10", "10", FieldAt<&S::wormTimeout>, {},
     {180, "{KESTREL} WORM TIMEOUT="}},
    {"L2WORM", "AUTOSAVE", K::Switch, "NOT", "NOT", FieldAt<&S::wormAutosave>, {},
     {200, "{KESTREL} WORM AUTOSAV="}},
    {"L2WORM", "DYNAMIC", K::Switch, "NOT", "NOT", FieldAt<&S::wormDynamic>, {},
     {190, "{KESTREL} WORM DYNAMIC="}},
    {"L2WORM", "BIND", K::Text, "", "", FieldAt<&S::wormBind>, {},
     {210, "{KESTREL} WORM BIND   =", WhenSet, AsRead, Visible}},
    {"L2WORM", "ALLOW", K::Text, "", "", FieldAt<&S::wormAllow>, {},
     {220, "{KESTREL} WORM ALLOW  =", WhenSet, AsRead, Visible}},
    {"APRS", "ALIAS", K::Text, "", "", FieldAt<&S::aprsAlias>},
    {"APRS", "UIFLOOD", K::UpperText, "WIDE", "", FieldAt<&S::aprs, &A::uiFlood>, {},
     {270, "{KESTREL} UIFLOOD     ="}},
    {"APRS", "UITRACE", K::UpperText, "TRACE", "", FieldAt<&S::aprs, &A::uiTrace>, {},
     {280, "{KESTREL} UITRACE     ="}},
    {"APRS", "UI_ONLY", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::uiOnly>, {},
     {230, "{KESTREL} UI ONLY     ="}},
    {"APRS", "SUBALIAS", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::subAlias>, {},
     {240, "{KESTREL} SUBALIAS    ="}},
    {"APRS", "WIDEN-N", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::widenN>, {},
     {250, "{KESTREL} WIDEN-N     ="}},
    {"APRS", "TRACEN-N", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::tracenN>, {},
     {260, "{KESTREL} TRACEN-N    ="}},
    {"APRS", "CALL_ON_LAST_HOP", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::callOnLastHop>, {},
     {290, "{KESTREL} LAST HOP    =", WhenSet, AsRead, Visible}},
    {"APRS", "DROP_OWN", K::Switch, "NOT", "NOT", FieldAt<&S::aprs, &A::dropOwn>, {},
     {300, "{KESTREL} DROP OWN    =", WhenSet, AsRead, Visible}},
    {"APRS", "DUPE_SECONDS", K::Integer, "0", "0", FieldAt<&S::aprs, &A::dupeSeconds>, {0, 3600},
     {310, "{KESTREL} DUPE SECONDS=", WhenSet, AsRead, Visible}},
    {"BRUTUS", "TIMEOUT", K::Integer, "20000", "0", FieldAt<&S::brutusTimeout>, {.min = 200},
     {100, "{KESTREL} TIMEOUT     =", InModeBrutus}},
    {"BRUTUS", "KEEP", K::Integer, "5", "0", FieldAt<&S::brutusKeep>, {.max = 100},
     {110, "{KESTREL} KEEPALIVE   =", InModeBrutus}},
    {"SMART", "HANDOVER", K::UpperText, "EAGER", "EAGER", FieldAt<&S::smartHandOver>, {},
     {55, "{KESTREL} HANDOVER    =", InModeSmartWhenSet}, handOvers},
};
// clang-format on

const SectionRow sections[] = {
    {"ROUTES", &Settings::routeLines},
    {"LISTENER", &Settings::listenerLines},
    {"APRS_ALIAS", &Settings::aliasLines},
};

}  // namespace

std::span<const SettingRow> SettingsTable()
{
    return rows;
}

std::span<const SectionRow> SectionsTable()
{
    return sections;
}

std::string ComputedDefault(const SettingRow& row, const Settings& read, const std::string& workingDirectory)
{
    const std::string_view key = row.key;
    if (key == "LOGFILE")
        return workingDirectory + "KESTREL.LOG";
    if (key == "WELCOME")
        return "** Welcome to KESTREL " + std::string(NodeVersion) + "(" + read.callsign + ")\r";
    return {};
}

}  // namespace kestrel
