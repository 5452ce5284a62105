#include "host/SettingsTable.h"

#include <string_view>

#include "agw/EngineLink.h"

namespace kestrel {

static_assert(ListenerPorts.max == EngineLink::MaxPorts, "a listener joins only ports the link keeps");

namespace {

using K = ValueKind;

// LOGFILE keeps its case: upper-casing a path breaks it on a case-sensitive file system.
// The ranges: TCP_PORT is a TCP port; TRACE 1 (errors always show) to 5. BRUTUS re-sends a
// frame at most 100 times (a negative KEEP re-sends none) and at most five times a second, so one
// frame can no longer hold the channel for ever nor outpace a fast one. A beacon interval is never
// negative (0: no beacon). A frame is remembered against duplicates for at most an hour (0: not at all).
// Only values read from the file are checked; the defaults given with a file lie inside.
const SettingRow rows[] = {
    {"KESTREL", "IP_ADDRESS", K::Text, "127.0.0.1", "127.0.0.1", &Settings::ipAddress},
    {"KESTREL", "TCP_PORT", K::Integer, "8000", "8000", &Settings::tcpPort, {1, 65535}},
    {"KESTREL", "DEBUG", K::UpperText, "YES", "NOT", &Settings::debug},
    {"KESTREL", "TRACE", K::Integer, "1", "1", &Settings::trace, {1, 5}},
    {"KESTREL", "LOGFILE", K::LogFile, nullptr, nullptr, &Settings::logFile},
    {"KESTREL", "MODE", K::UpperText, "", "", &Settings::mode},
    {"KESTREL", "CALLSIGN", K::UpperText, "", "NOBODY-0", &Settings::callsign},
    {"KESTREL", "DENY", K::Text, "", "", &Settings::deny},
    {"KESTREL", "ALLOW", K::Text, "", "", &Settings::allow},
    {"KESTREL", "RECONNECT", K::Switch, "NOT", "NOT", &Settings::reconnect},
    {"CLI", "WELCOME", K::UpperText, nullptr, "", &Settings::welcome},
    {"CLI", "GOODBYE", K::UpperText, "** GoodBye!\r", "", &Settings::goodbye},
    {"CLI", "PROMPT", K::UpperText, "KESTREL:", "", &Settings::prompt},
    {"CLI", "TIMEOUT", K::Integer, "60000", "120000", &Settings::cliTimeout},
    {"CLI", "ACTIVE", K::Switch, "NOT", "NOT", &Settings::cliActive},
    {"CLI", "SYSOP", K::UpperText, "", "", &Settings::sysop},
    {"BEACON", "ID", K::UpperText, "ID", "ID", &Settings::beaconId},
    {"BEACON", "EVERY", K::Integer, "0", "60000", &Settings::beaconEvery, {.min = 0}},
    {"BEACON", "TEXT", K::Text, "", "EXPERIMENTAL AGW X-PORT L2 DIGI", &Settings::beaconText},
    {"BEACON", "VERBOSE", K::Switch, "NOT", "NOT", &Settings::beaconVerbose},
    {"L2WORM", "TIMEOUT", K::Integer, "10", "10", &Settings::wormTimeout},
    {"L2WORM", "AUTOSAVE", K::Switch, "NOT", "NOT", &Settings::wormAutosave},
    {"L2WORM", "DYNAMIC", K::Switch, "NOT", "NOT", &Settings::wormDynamic},
    {"L2WORM", "BIND", K::Text, "", "", &Settings::wormBind},
    {"L2WORM", "ALLOW", K::Text, "", "", &Settings::wormAllow},
    {"APRS", "ALIAS", K::Text, "", "", &Settings::aprsAlias},
    {"APRS", "UIFLOOD", K::UpperText, "WIDE", "", &Settings::uiFlood},
    {"APRS", "UITRACE", K::UpperText, "TRACE", "", &Settings::uiTrace},
    {"APRS", "UI_ONLY", K::Switch, "NOT", "NOT", &Settings::uiOnly},
    {"APRS", "SUBALIAS", K::Switch, "NOT", "NOT", &Settings::subAlias},
    {"APRS", "WIDEN-N", K::Switch, "NOT", "NOT", &Settings::widenN},
    {"APRS", "TRACEN-N", K::Switch, "NOT", "NOT", &Settings::tracenN},
    {"APRS", "CALL_ON_LAST_HOP", K::Switch, "NOT", "NOT", &Settings::callOnLastHop},
    {"APRS", "DROP_OWN", K::Switch, "NOT", "NOT", &Settings::dropOwn},
    {"APRS", "DUPE_SECONDS", K::Integer, "0", "0", &Settings::dupeSeconds, {0, 3600}},
    {"BRUTUS", "TIMEOUT", K::Integer, "20000", "0", &Settings::brutusTimeout, {.min = 200}},
    {"BRUTUS", "KEEP", K::Integer, "5", "0", &Settings::brutusKeep, {.max = 100}},
};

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
