/*
 * Turns the INI file into settings and then into the node's tables, gathering findings for the
 * operator on the way. Read has to come first: it fills the settings and remembers the line of
 * each key and entry, which the later steps look up to place their findings. BuildTables and the
 * Load methods then copy the settings into the shared tables. The listeners have to be loaded
 * before the APRS aliases and substitutions, because both depend on the count of APRS flags met
 * there. Bad input is reported or replaced by a default rather than thrown.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "host/Configuration.h"

#include "host/ConfigurationBlock.h"
#include "host/ConfigurationCheck.h"
#include "host/SettingChecks.h"
#include "host/SettingValue.h"
#include "host/SettingsTable.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "text/TextHelpers.h"
#include "worm/TunnelRouter.h"

namespace kestrel {

namespace {

// The value of an all-digit text as a 32-bit number; a text too long for it saturates.
std::int32_t digitsToInt32(const std::string& digits)
{
    // Without the limit a plain cast would wrap: 4294967297 would become 1 and pass for a real
    // port.
    const long long value = DigitsValue(digits);
    return value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                            : static_cast<std::int32_t>(value);
}

// A listener's port as written; 0 when it is not a number.
std::int32_t portNumber(const std::string& text)
{
    // The 0 is what conflictOf takes for a missing port, so a text that is no number gets the
    // listener refused.
    return IsNumeric(text) ? digitsToInt32(text) : 0;
}

// The start of the lines of refused values; the findings give the rest.
constexpr std::string_view RefusalStart = "{KESTREL} ERROR ";

// Why the file at the path cannot be read, or nothing when it can. Opened without waiting, so a
// FIFO of that name cannot hold up the start.
std::optional<std::string> unreadableReason(const std::string& path)
{
    auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    // Each test runs only when the one before it passed. A directory opens read-only without an
    // error, so it has to be asked for separately. The one-byte read brings out errors that
    // opening does not show; an empty file gives 0 bytes and counts as readable. The reason is
    // taken before close, which may change errno.
    std::optional<std::string> result;
    struct stat info {};
    char byte = 0;
    if (::fstat(fd, &info) != 0)
        result = reason(errno);
    else if (S_ISDIR(info.st_mode))
        result = reason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        result = "not a regular file";
    else if (::read(fd, &byte, 1) < 0)
        result = reason(errno);
    ::close(fd);
    return result;
}

// A listener's flag the node does not take, and what it perhaps meant.
std::string unknownFlagText(const std::string& flag, const std::string& trimmed)
{
    // The caller comes here only with a word that equals neither name as written, so a match now
    // means that something around the name kept it from counting.
    if (trimmed == "APRS" || trimmed == "ROUTER")
        return "flag \"" + flag + "\" is ignored: a flag is written without blanks around it";
    std::string text = "flag " + flag + " is unknown and ignored";
    if (const auto near = NearestName(trimmed, {"APRS", "ROUTER", "TCP"}))
        text += ", did you mean " + *near + "?";
    return text;
}

}  // namespace

Configuration::Configuration(const Logger& log, NodeTables& tables) : log_(log), tables_(tables) {}

std::optional<std::string> Configuration::UnreadableReason(const std::string& path)
{
    return unreadableReason(path);
}

bool Configuration::Read(const std::string& workingDirectory, const std::string& iniFile)
{
    // Set before anything else, because computed defaults and the search for the file both use it.
    workingDirectory_ = workingDirectory;
    unreadable_.reset();
    findings_.clear();
    // A first pass without a file gives every setting its default, so the settings are usable even
    // when Read returns false below.
    readSettings(nullptr);
    iniPath_ = iniFile.empty() ? findIniFile() : iniFile;
    const std::string& iniPath = iniPath_;
    // No file at all: unreadable_ stays empty, which tells this case from a file that is there but
    // cannot be read.
    if (iniPath.empty())
        return false;
    if (auto reason = unreadableReason(iniPath)) {
        unreadable_ = Unreadable{iniPath, std::move(*reason)};
        return false;
    }
    IniFile ini;
    // The file could be opened a moment ago, but loading it can still fail.
    if (!ini.Load(iniPath)) {
        unreadable_ = Unreadable{iniPath, "read failed"};
        return false;
    }
    // The second pass sets every row again, including keys the file leaves out, since a row's
    // default with a file may differ from its default without one. The checks follow once the
    // values are in place.
    readSettings(&ini);
    checkSettings(ini);
    CheckNames(ini, findings_);
    return true;
}

std::string Configuration::Finding::Describe() const
{
    std::string described = line == 0 ? std::string() : "line " + std::to_string(line) + ": ";
    if (!error)
        described += "warning: ";
    return described + EscapedLogText(text);
}

std::vector<Configuration::Finding> Configuration::Findings() const
{
    // By line, and in the order found on one line.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // line (the whole file last), index
    for (std::size_t index = 0; index < findings_.size(); ++index)
        order.emplace_back(findings_[index].line == 0 ? SIZE_MAX : findings_[index].line, index);
    std::sort(order.begin(), order.end());
    std::vector<Finding> sorted;
    sorted.reserve(order.size());
    for (const auto& [line, index] : order)
        sorted.push_back(findings_[index]);
    return sorted;
}

void Configuration::ShowFindings(const std::function<void(std::string_view)>& alsoTo) const
{
    for (const Finding& finding : Findings()) {
        // A finding with notice off stays in Findings() but raises no message box and is not
        // passed to alsoTo.
        if (!finding.notice)
            continue;
        const std::string text = finding.Describe();
        ShowMessageBox("Configuration", text);
        if (alsoTo)
            alsoTo("Configuration: " + text);
    }
}

void Configuration::addFinding(std::size_t line, bool error, std::string text, bool notice)
{
    findings_.push_back({line, error, std::move(text), notice});
}

std::size_t Configuration::keyLine(std::string_view section, std::string_view key) const
{
    // keyLines_ runs parallel to the settings table, filled by readSettings. The second bound
    // keeps the lookup in range before any read, when the vector may be shorter. The answer is 0
    // for an unknown key and for one that took its default.
    const auto rows = SettingsTable();
    for (std::size_t index = 0; index < rows.size() && index < keyLines_.size(); ++index)
        if (rows[index].section == section && rows[index].key == key)
            return keyLines_[index];
    return 0;
}

std::size_t Configuration::entryLine(const std::vector<std::string> Settings::*lines, std::size_t index) const
{
    // The member pointer names the settings list, and the row holding the same pointer gives the
    // section. An index past the recorded lines gives 0, the value for no known line.
    const auto sections = SectionsTable();
    for (std::size_t row = 0; row < sections.size() && row < entryLines_.size(); ++row)
        if (sections[row].lines == lines)
            return index < entryLines_[row].size() ? entryLines_[row][index] : 0;
    return 0;
}

void Configuration::BuildTables()
{
    // Loaded before the heading is logged, so the deny list's lines stand above it and the allow
    // list's below.
    loadCallList(settings_.deny, tables_.DenyList, "Deny list", "deny list", keyLine("KESTREL", "DENY"));
    log_.PutLog(1, "{KESTREL} --- Configuration Parameters ---");
    loadCallList(settings_.allow, tables_.AllowList, "Allow list", "allow list", keyLine("KESTREL", "ALLOW"));
    // The modes are MODE read two ways, and the node call is CALLSIGN as read: the WELCOME
    // default is made from it before there are tables.
    tables_.Brutus = settings_.mode == "BRUTUS";
    // Both flags come from one string, so at most one of them is true; any other mode leaves both
    // false.
    tables_.Smart = settings_.mode == "SMART";
    tables_.NodeCall = settings_.callsign;
    tables_.Aprs = settings_.aprs;
    WriteConfigurationBlock(log_, settings_, tables_);
}

std::string Configuration::findIniFile() const
{
    namespace fs = std::filesystem;
    // The name is appended directly, so the working directory has to end in a separator.
    const std::string exact = workingDirectory_ + "KESTREL.INI";
    std::error_code error;
    if (fs::is_regular_file(exact, error))
        return exact;
    // A regular file of the name in another case is read; failing that, whatever else holds the
    // name is given, so the operator hears it cannot be read rather than that it is missing.
    std::string other = fs::exists(fs::symlink_status(exact, error)) ? exact : std::string();
    // With the error code passed in, a directory that cannot be opened gives an empty walk instead
    // of an exception. The walk has no fixed order, so of two regular files that differ only in
    // case, the first one met is read.
    for (const auto& entry : fs::directory_iterator(workingDirectory_, error)) {
        if (UpperCase(entry.path().filename().string()) != "KESTREL.INI")
            continue;
        if (entry.is_regular_file(error))
            return entry.path().string();
        // Only the first candidate is kept. The exact name, even as a dangling link, was entered
        // before the walk and so takes precedence over the other spellings.
        if (other.empty())
            other = entry.path().string();
    }
    return other;
}

void Configuration::readSettings(const IniFile* ini)
{
    const auto rows = SettingsTable();
    keyLines_.assign(rows.size(), 0);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const SettingRow& row = rows[index];
        // A row without a fixed text gets a computed default, which sees the settings as filled up
        // to this row. A row that others are computed from therefore has to stand before them in
        // the table.
        const char* fallback = ini ? row.withFile : row.withoutFile;
        const std::string defaultValue =
            fallback ? std::string(fallback) : ComputedDefault(row, settings_, workingDirectory_);
        const std::optional<std::string> read = ini ? ini->Read(row.section, row.key) : std::nullopt;
        if (read)
            keyLines_[index] = ini->LineOf(row.section, row.key);
        // A refusal shows only as growth of errors_, so the size is compared before and after. The
        // newest line then becomes the finding, with its common start cut off; that line has to
        // begin with RefusalStart for the cut to fit. A refused value is not checked any further.
        const std::size_t refusals = errors_.size();
        ReadSettingValue(row, settings_, read, defaultValue, errors_);
        if (errors_.size() > refusals)
            addFinding(keyLines_[index], true, errors_.back().substr(RefusalStart.size()), false);
        else if (read)
            CheckValue(row, *read, keyLines_[index], findings_);
    }
    const auto sections = SectionsTable();
    entryLines_.assign(sections.size(), {});
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const SectionRow& section = sections[index];
        // section.lines is a pointer to a member of Settings, so each row of the table says which
        // list its section fills. Without a file the list is emptied.
        settings_.*section.lines = ini ? ini->ReadSectionValues(section.section) : std::vector<std::string>{};
        // entryLine uses one index for both the values and these lines, so the two calls have to
        // list the section's entries in the same order.
        if (ini)
            for (const IniFile::KeyLine& key : ini->KeyLines(section.section))
                entryLines_[index].push_back(key.line);
    }
}

void Configuration::loadCallList(const std::string& value, CallList& list, const char* name, const char* logText,
                                 std::size_t line)
{
    // Worked on a copy, because NextToken takes each piece off the front. The value
    // "N0CALL-5,,N1CALL" puts N0CALL in slot 0, leaves slot 1 as it was and puts N1CALL in slot 2:
    // the SSID is dropped, and an empty item still uses up a slot.
    std::string rest = value;
    std::size_t entry = 0;
    bool overflowed = false;
    while (!rest.empty()) {
        std::string item = NextToken(rest, ',');
        std::string base = NextToken(item, '-');
        // Tested after an item was taken, so a list that fills the table exactly is no overflow;
        // only a further item is. The flag lets the warning be given once, after the loop.
        if (entry >= list.size()) {
            overflowed = true;
            break;
        }
        if (!base.empty()) {
            list[entry] = base;
            if (logText != nullptr)
                log_.PutLog(1, "{KESTREL} Callsign(" + base + ") in " + logText);
        }
        ++entry;
    }
    if (overflowed) {
        log_.PutLog(1, std::string("{KESTREL} WARNING ") + name + " holds more than 20 entries, the rest is ignored");
        addFinding(line, true, std::string(name) + " holds more than 20 entries, the rest is ignored");
    }
}

bool Configuration::DigiExists(const std::string& inPortText, const std::string& outPortText, const std::string& call,
                               std::uint8_t, std::int32_t tcpPort) const
{
    // A port that is 0 or not a number also answers true, since conflictOf gives -1 for it.
    return conflictOf(portNumber(inPortText), portNumber(outPortText), call, tcpPort) != 0;
}

// Gives 0 when the listener may be added, -1 when a port is unusable, and otherwise the number,
// counted from 1, of the listener it collides with. Callers can therefore treat any nonzero result
// as a refusal and use the sign to word the reason.
int Configuration::conflictOf(std::int32_t in, std::int32_t out, const std::string& call, std::int32_t tcpPort) const
{
    if (in == 0 || out == 0)
        return -1;
    const std::string wanted = UpperCase(call);
    for (std::size_t index = 0; index < tables_.Listeners.size(); ++index) {
        const Listener& listener = tables_.Listeners[index];
        if (listener.inPort == 0)
            break;
        // Listeners may share a TCP port: a match here answers 0 at once, without comparing calls.
        if (listener.tcp == 1 && listener.tcpPort == tcpPort)
            return 0;
        // The same call may not appear twice on any port, whichever side it is on. With a listener
        // on 1<->2, the same call on 2<->3 collides through port 2, while 3<->4 is free.
        if (listener.call == wanted &&
            (in == listener.inPort || out == listener.outPort || in == listener.outPort || out == listener.inPort))
            return static_cast<int>(index) + 1;
    }
    return 0;
}

void Configuration::LoadListeners(TunnelRouter* router)
{
    int accepted = 0;
    const auto& lines = settings_.listenerLines;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The listener's number is its place in the section, refused lines counted, and it is the
        // number conflictOf reports for an accepted one.
        const int n = static_cast<int>(index) + 1;
        const std::size_t lineNumber = entryLine(&Settings::listenerLines, index);
        if (index >= tables_.Listeners.size()) {
            log_.PutLog(1, "{KESTREL} WARNING More than 100 listeners defined, the rest is ignored");
            addFinding(lineNumber, true, "listeners after the 100th are ignored");
            break;
        }
        const std::string& line = lines[index];
        const auto equals = line.find('=');
        // An entry has the form alias=in,out,call,flags. Without an equals sign the whole line
        // becomes the alias and the rest is empty, so both ports end as 0 and the entry is refused
        // further down.
        const std::string alias = line.substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        log_.PutLog(5, "{KESTREL} Token Retrieved is " + rest);

        // Each call takes the next item off rest, so the in port, the out port and the call have
        // to be read in this order, in separate statements. An item that is not a number becomes
        // "0", which conflictOf refuses; the texts are then all digits when they are converted.
        auto portText = [&] {
            std::string token = NextToken(rest, ',');
            log_.PutLog(5, "{KESTREL} Arg Retrieved is " + token);
            return IsNumeric(token) ? token : std::string("0");
        };
        const std::string inText = portText();
        const std::string outText = portText();
        const std::string call = NextToken(rest, ',');

        // A doubtful call is only reported; it does not keep the listener from being added.
        if (const auto problem = CallProblem(call))
            addFinding(lineNumber, true, "listener " + line + ": call " + call + " " + *problem);
        else if (const auto placeholder = PlaceholderProblem(call))
            addFinding(lineNumber, true, "listener " + line + ": call " + *placeholder, false);
        Listener entry;
        while (!rest.empty()) {
            std::string token = NextToken(rest, ',');
            std::string leftover = token;
            const bool tcp = UpperCase(token).find("TCP") != std::string::npos;
            if (tcp) {
                log_.PutLog(5, "{KESTREL} TCP Token Found " + token);
                entry.tcp = 1;
                std::string cut = token;
                // The first cut throws away the part up to the colon. "TCP:8030:7" then gives port
                // 8030 and auth 7, with nothing left over.
                NextToken(cut, ':');
                const std::string tcpPortText = NextToken(cut, ':');
                const std::string authText = NextWord(cut);
                log_.PutLog(5, "{KESTREL} TCP Digipeater Listener at Port(" + tcpPortText + ") Auth(" + authText + ")");
                if (IsNumeric(tcpPortText)) {
                    entry.tcpPort = digitsToInt32(tcpPortText);
                } else {
                    // A bare "TCP" takes the default port without a finding; "TCP:abc" takes it
                    // too, but is reported, as the operator meant something else.
                    entry.tcpPort = 8022;
                    log_.PutLog(5, "{KESTREL} Invalid Port, assumed 8022");
                    if (!tcpPortText.empty())
                        addFinding(lineNumber, false,
                                   "listener " + line + ": TCP port " + tcpPortText + " is not a number, 8022 used");
                }
                // Auth is held in one byte: only the low eight bits are kept, so 300 becomes 44. A
                // missing or non-numeric one becomes 255.
                entry.auth = IsNumeric(authText) ? static_cast<std::uint8_t>(DigitsValue(authText) & 0xFF) : 255;
                // What follows the auth word is still looked at as a flag below, so it can set
                // APRS or ROUTER.
                leftover = cut;
            }
            const std::string word = UpperCase(leftover);
            if (word == "APRS") {
                entry.aprs = 1;
                ++aprsTokens_;
            }
            if (word == "ROUTER")
                entry.router = 1;
            // Only a token that is neither TCP nor a known flag is reported, and one with nothing
            // in it passes silently. The listener itself is kept without the flag.
            if (const auto written = SplitList(word); !tcp && word != "APRS" && word != "ROUTER" && !written.empty())
                addFinding(lineNumber, true, "listener " + line + ": " + unknownFlagText(leftover, written.front()));
        }

        // This comes after the flags because the comparison needs the TCP port. Both kinds of
        // nonzero result drop the listener before it reaches the table.
        if (const int conflict = conflictOf(portNumber(inText), portNumber(outText), call, entry.tcpPort)) {
            log_.PutLog(1, "{KESTREL} ERROR Conflicting Listener #" + std::to_string(n) + " Alias(" + alias +
                               ") Port(" + inText + ")<->(" + outText + ") Call(" + call + ") is ignored");
            const std::string why = conflict < 0 ? std::string("a port is missing, 0 or not a number")
                                                 : "call " + UpperCase(call) +
                                                       " already listens on one of its ports (listener #" +
                                                       std::to_string(conflict) + ")";
            addFinding(lineNumber, true, "listener " + line + " is ignored: " + why);
            continue;
        }
        entry.inPort = digitsToInt32(inText);
        entry.outPort = digitsToInt32(outText);
        // A port beyond the link's reaches no port, or, cut to a byte on the way to the engine, another one.
        if (!ListenerPorts.Holds(entry.inPort) || !ListenerPorts.Holds(entry.outPort)) {
            log_.PutLog(1, "{KESTREL} ERROR Port out of range (" + RangeText(ListenerPorts) + "): Listener #" +
                               std::to_string(n) + " Alias(" + alias + ") Port(" + inText + ")<->(" + outText +
                               ") Call(" + call + ") is ignored");
            // When both ports are out of range, the in port is the one named.
            const std::string& outside = ListenerPorts.Holds(entry.inPort) ? outText : inText;
            addFinding(lineNumber, true,
                       "listener " + line + " is ignored: port " + outside + " is out of range (" +
                           RangeText(ListenerPorts) + ")");
            continue;
        }
        entry.call = UpperCase(call);
        entry.alias = UpperCase(alias);
        // The entry reaches the table only here, after the port and conflict checks, so later
        // lines are compared with accepted listeners alone. The call was put in upper case first,
        // as conflictOf compares it with an upper-case text.
        tables_.Listeners[index] = entry;
        // Without a router the listener is still kept. A route that cannot be added is logged, but
        // the listener stays in the table and counts as accepted.
        if (entry.tcp && router &&
            !router->AddRoute(entry.inPort, entry.call, std::string(), entry.tcpPort, true, entry.auth))
            log_.PutLog(1, "{KESTREL} Error while adding listener route");
        log_.PutLog(1, "{KESTREL} Listener #" + std::to_string(n) + " Alias(" + alias + ") Port(" +
                           std::to_string(entry.inPort) + ")<->(" + std::to_string(entry.outPort) + ") Call(" +
                           entry.call + ") APRS(" + BoolToText(entry.aprs) + ") Router(" + BoolToText(entry.router) +
                           ") TCP(" + BoolToText(entry.tcp) + ":" + std::to_string(entry.tcpPort) + ")");
        // A worm server without ALLOW transmits whatever any host that reaches its port sends.
        if (entry.tcp && SplitList(settings_.wormAllow).empty()) {
            log_.PutLog(1, "{KESTREL} WARNING Listener #" + std::to_string(n) + " Alias(" + alias + ") TCP(" +
                               std::to_string(entry.tcpPort) +
                               ") accepts frames to transmit from any address, set [L2WORM] ALLOW to its peers");
            addFinding(lineNumber, false,
                       "listener " + line + ": its worm server on TCP port " + std::to_string(entry.tcpPort) +
                           " accepts frames to transmit from any address; set [L2WORM] ALLOW to its peers' "
                           "addresses",
                       false);
        }
        ++accepted;
    }
    // Refused lines do not count, so a section in which every line was refused gives the same
    // warning as an empty one.
    if (accepted == 0) {
        log_.PutLog(1, "{KESTREL} WARNING No listener defined, no digipeating will take place");
        addFinding(0, false, "no listener defined, no digipeating will take place", false);
    }
}

void Configuration::LoadRoutes(TunnelRouter* router)
{
    const auto& lines = settings_.routeLines;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        log_.PutLog(1, "{KESTREL} Route Entry Found " + line);
        // A route has the form call=host:port,auth,band. The auth and the band are only logged;
        // the route is made from the call, the host and the port.
        const auto equals = line.find('=');
        const std::string call = line.substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        std::string address = NextToken(rest, ',');
        const std::string authText = NextToken(rest, ',');
        const std::string band = NextWord(rest);
        log_.PutLog(3,
                    "{KESTREL} Digi(" + call + ") Address(" + address + ") Auth(" + authText + ") Band(" + band + ")");
        // A line without an equals sign ends here too, since all of it is taken as the call and
        // the address is empty.
        if (call.empty() || address.empty()) {
            addFinding(entryLine(&Settings::routeLines, index), true,
                       "route " + line + " is ignored: it gives no address");
            continue;
        }
        if (const auto problem = CallProblem(call))
            addFinding(entryLine(&Settings::routeLines, index), true,
                       "route " + line + ": call " + call + " " + *problem);
        // Taking the host off leaves just the port in address. "host:8030" gives 8030, "host"
        // alone gives 8022 silently, and "host:abc" gives 8022 with a finding.
        const std::string host = NextToken(address, ':');
        if (!address.empty() && !IsNumeric(address))
            addFinding(entryLine(&Settings::routeLines, index), false,
                       "route " + line + ": port " + address + " is not a number, 8022 used");
        const std::int32_t port = IsNumeric(address) ? digitsToInt32(address) : 8022;
        log_.PutLog(1, "{KESTREL} Creating Route L2 Worm Digi Client Call(" + call + ") Address(" + host + ":" +
                           std::to_string(port) + ")");
        // With no router the routes are still parsed, checked and logged, but none is added.
        if (router && !router->AddConfiguredRoute(call, host, port))
            log_.PutLog(1, "{KESTREL} Error while adding client route");
    }
}

void Configuration::LoadAprsAliases()
{
    // Aliases matter only once LoadListeners has met an APRS flag. A finding is made only when
    // there is a setting to ignore, so an empty ALIAS passes silently.
    if (aprsTokens_ == 0 || settings_.aprsAlias.empty()) {
        if (!settings_.aprsAlias.empty())
            addFinding(keyLine("APRS", "ALIAS"), false, "[APRS] ALIAS is ignored: no listener is marked APRS");
        return;
    }
    std::string rest = settings_.aprsAlias;
    std::size_t entry = 0;
    while (!rest.empty()) {
        std::string item = NextToken(rest, ',');
        // The part after the hyphen is dropped, so "wide2-1" is stored as WIDE2. As in the call
        // lists, an empty item still uses up a slot.
        const std::string base = NextToken(item, '-');
        if (entry >= tables_.AliasList.size()) {
            log_.PutLog(1, "{KESTREL} WARNING APRS alias list holds more than 20 entries, the rest is ignored");
            addFinding(keyLine("APRS", "ALIAS"), true,
                       "APRS alias list holds more than 20 entries, the rest is ignored");
            break;
        }
        if (!base.empty()) {
            tables_.AliasList[entry] = UpperCase(base);
            log_.PutLog(1, "{KESTREL} Created APRS Alias Callsign(" + base + ")");
        }
        ++entry;
    }
}

void Configuration::LoadAliasSubstitutions()
{
    const auto& lines = settings_.aliasLines;
    // Both the APRS flag and SUBALIAS are needed. When both are missing, the finding names the
    // missing listener, and it is given once, at the section's first entry, rather than for each
    // line.
    if (aprsTokens_ == 0 || !settings_.aprs.subAlias) {
        if (!lines.empty())
            addFinding(entryLine(&Settings::aliasLines, 0), false,
                       aprsTokens_ == 0 ? "[APRS_ALIAS] is ignored: no listener is marked APRS"
                                        : "[APRS_ALIAS] is ignored: [APRS] SUBALIAS is not YES");
        return;
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The finding points at the first entry that found no room; the entries before it stay in
        // force.
        if (index >= tables_.AliasSubst.size()) {
            log_.PutLog(1, "{KESTREL} WARNING APRS_ALIAS holds more than 20 substitutions, the rest is ignored");
            addFinding(entryLine(&Settings::aliasLines, index), true,
                       "APRS_ALIAS holds more than 20 substitutions, the rest is ignored");
            break;
        }
        const auto equals = lines[index].find('=');
        const std::string alias = lines[index].substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : lines[index].substr(equals + 1);
        // Only the first word after the equals sign counts: "wide=trace x" stores WIDE with TRACE.
        // The log shows both as written, while the table holds them in upper case.
        const std::string replacement = NextWord(rest);
        tables_.AliasSubst[index] = {UpperCase(alias), UpperCase(replacement)};
        log_.PutLog(1, "{KESTREL} Created APRS Alias Substitution(" + alias + "->" + replacement + ")");
    }
}

}  // namespace kestrel
