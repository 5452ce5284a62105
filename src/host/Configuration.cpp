#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>

#include "host/Configuration.h"

#include "host/SettingsTable.h"
#include "platform/IniFile.h"
#include "text/ReqLib32.h"

namespace kestrel {

namespace {

// A signed decimal integer of 32 bits, or nothing.
std::optional<int> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!IsNumeric(text))
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

// The value of an all-digit text as a 32-bit number; a text too long for it saturates.
std::int32_t digitsToInt32(const std::string& digits)
{
    const long long value = DigitsValue(digits);
    return value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                            : static_cast<std::int32_t>(value);
}

// A range as the refusal lines give it; an open end is left out.
std::string rangeText(const Range& range)
{
    constexpr Range any;
    if (range.min == any.min)
        return "at most " + std::to_string(range.max);
    if (range.max == any.max)
        return "at least " + std::to_string(range.min);
    return std::to_string(range.min) + " to " + std::to_string(range.max);
}

// Only a value read from the file is checked: the defaults are the node's own.
void applyValue(const SettingRow& row, Settings& settings, const std::optional<std::string>& read,
                const std::string& defaultValue, std::vector<std::string>& errors)
{
    const std::string& value = read ? *read : defaultValue;
    std::visit(
        [&](auto member) {
            using Field = std::remove_reference_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                if (read && row.kind == ValueKind::LogFile && !Logger::MayHoldLog(value)) {
                    settings.*member = defaultValue;
                    errors.push_back("{KESTREL} ERROR Value " + value + " is not a regular file for [" + row.section +
                                     "] " + row.key + ", default used");
                } else {
                    settings.*member = row.kind == ValueKind::UpperText ? UpperCase(value) : value;
                }
            } else if constexpr (std::is_same_v<Field, bool>) {
                settings.*member = value == "YES";
            } else {
                const auto number = parseInteger(value);
                if (number && (!read || row.range.Holds(*number))) {
                    settings.*member = *number;
                    return;
                }
                settings.*member = parseInteger(defaultValue).value_or(0);
                if (!number)
                    errors.push_back(std::string("{KESTREL} ERROR Invalid integer value for [") + row.section + "] " +
                                     row.key + ", default used");
                else
                    errors.push_back("{KESTREL} ERROR Value " + value + " out of range for [" + row.section + "] " +
                                     row.key + " (" + rangeText(row.range) + "), default used");
            }
        },
        row.field);
}

// Why the file at the path cannot be read, or nothing when it can. Opened without waiting, so a
// FIFO of that name cannot hold up the start.
std::optional<std::string> unreadableReason(const std::string& path)
{
    auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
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

}  // namespace

Configuration::Configuration(const Logger& log, NodeTables& tables) : log_(log), tables_(tables) {}

bool Configuration::Read(const std::string& workingDirectory)
{
    workingDirectory_ = workingDirectory;
    unreadable_.reset();
    readSettings(nullptr);
    const std::string iniPath = findIniFile();
    if (iniPath.empty())
        return false;
    if (auto reason = unreadableReason(iniPath)) {
        unreadable_ = Unreadable{iniPath, std::move(*reason)};
        return false;
    }
    IniFile ini;
    if (!ini.Load(iniPath)) {
        unreadable_ = Unreadable{iniPath, "read failed"};
        return false;
    }
    readSettings(&ini);
    return true;
}

void Configuration::BuildTables()
{
    loadCallList(settings_.deny, tables_.DenyList, "Deny list", "deny list");
    log_.PutLog(1, "{KESTREL} --- Configuration Parameters ---");
    loadCallList(settings_.allow, tables_.AllowList, "Allow list", "allow list");
    tables_.Brutus = settings_.mode == "BRUTUS";
    tables_.Smart = settings_.mode == "SMART";
    tables_.NodeCall = settings_.callsign;
    tables_.Aprs = {settings_.uiFlood, settings_.uiTrace, settings_.uiOnly,
                    settings_.subAlias, settings_.widenN, settings_.tracenN};
    writeConfigurationBlock();
}

std::string Configuration::findIniFile() const
{
    namespace fs = std::filesystem;
    const std::string exact = workingDirectory_ + "KESTREL.INI";
    std::error_code error;
    if (fs::is_regular_file(exact, error))
        return exact;
    // A regular file of the name in another case is read; failing that, whatever else holds the
    // name is given, so the operator hears it cannot be read rather than that it is missing.
    std::string other = fs::exists(fs::symlink_status(exact, error)) ? exact : std::string();
    for (const auto& entry : fs::directory_iterator(workingDirectory_, error)) {
        if (UpperCase(entry.path().filename().string()) != "KESTREL.INI")
            continue;
        if (entry.is_regular_file(error))
            return entry.path().string();
        if (other.empty())
            other = entry.path().string();
    }
    return other;
}

void Configuration::readSettings(const IniFile* ini)
{
    for (const SettingRow& row : SettingsTable()) {
        const char* fallback = ini ? row.withFile : row.withoutFile;
        const std::string defaultValue = fallback ? std::string(fallback) : ComputedDefault(row, settings_, workingDirectory_);
        applyValue(row, settings_, ini ? ini->Read(row.section, row.key) : std::nullopt, defaultValue, errors_);
    }
    for (const SectionRow& section : SectionsTable())
        settings_.*section.lines = ini ? ini->ReadSectionValues(section.section) : std::vector<std::string>{};
}

void Configuration::loadCallList(const std::string& value, CallList& list, const char* name, const char* logText)
{
    std::string rest = value;
    std::size_t entry = 0;
    bool overflowed = false;
    while (!rest.empty()) {
        std::string item = NextToken(rest, ',');
        std::string base = NextToken(item, '-');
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
    if (overflowed)
        log_.PutLog(1, std::string("{KESTREL} WARNING ") + name + " holds more than 20 entries, the rest is ignored");
}

void Configuration::writeConfigurationBlock()
{
    const Settings& s = settings_;
    auto line = [this](const char* text, const std::string& value) { log_.PutLogAsIs(1, std::string(text) + value); };
    auto flag = [](bool value) { return std::string(BoolToText(value)); };
    std::string id = s.beaconId;
    line("{KESTREL} IP_ADDRESS  =", s.ipAddress);
    line("{KESTREL} TCP_PORT    =", std::to_string(s.tcpPort));
    line("{KESTREL} CALLSIGN    =", tables_.NodeCall);
    line("{KESTREL} BRUTUS      =", flag(tables_.Brutus));
    line("{KESTREL} SMART       =", flag(tables_.Smart));
    line("{KESTREL} BEACON ID   =", NextWord(id));
    line("{KESTREL} BEACON TEXT =", s.beaconText);
    line("{KESTREL} BEACON EVERY=", std::to_string(s.beaconEvery));
    line("{KESTREL} BEACON VERB =", flag(s.beaconVerbose));
    if (tables_.Brutus) {
        line("{KESTREL} TIMEOUT     =", std::to_string(s.brutusTimeout));
        line("{KESTREL} KEEPALIVE   =", std::to_string(s.brutusKeep));
    }
    if (s.cliActive) {
        line("{KESTREL} CLI         =", "TRUE");
        line("{KESTREL} TIMEOUT     =", std::to_string(s.cliTimeout));
        line("{KESTREL} PROMPT      =", s.prompt);
        line("{KESTREL} WELCOME     =", s.welcome);
        line("{KESTREL} GOODBYE     =", s.goodbye);
        if (!s.sysop.empty())
            log_.PutLog(1, "{KESTREL} SYSOP       =" + s.sysop);
    }
    line("{KESTREL} WORM TIMEOUT=", std::to_string(s.wormTimeout));
    line("{KESTREL} WORM DYNAMIC=", flag(s.wormDynamic));
    line("{KESTREL} WORM AUTOSAV=", flag(s.wormAutosave));
    if (!s.wormBind.empty())
        log_.PutLog(1, "{KESTREL} WORM BIND   =" + s.wormBind);
    if (!s.wormAllow.empty())
        log_.PutLog(1, "{KESTREL} WORM ALLOW  =" + s.wormAllow);
    line("{KESTREL} UI ONLY     =", flag(s.uiOnly));
    line("{KESTREL} SUBALIAS    =", flag(s.subAlias));
    line("{KESTREL} WIDEN-N     =", flag(s.widenN));
    line("{KESTREL} TRACEN-N    =", flag(s.tracenN));
    line("{KESTREL} UIFLOOD     =", s.uiFlood);
    line("{KESTREL} UITRACE     =", s.uiTrace);
}

bool Configuration::DigiExists(const std::string& inPortText, const std::string& outPortText, const std::string& call,
                        std::uint8_t, std::int32_t tcpPort) const
{
    const std::int32_t in = IsNumeric(inPortText) ? digitsToInt32(inPortText) : 0;
    const std::int32_t out = IsNumeric(outPortText) ? digitsToInt32(outPortText) : 0;
    if (in == 0 || out == 0)
        return true;
    const std::string wanted = UpperCase(call);
    for (const Listener& listener : tables_.Listeners) {
        if (listener.inPort == 0)
            break;
        if (listener.tcp == 1 && listener.tcpPort == tcpPort)
            return false;
        if (listener.call == wanted && (in == listener.inPort || out == listener.outPort || in == listener.outPort ||
                                        out == listener.inPort))
            return true;
    }
    return false;
}

void Configuration::LoadListeners()
{
    int accepted = 0;
    const auto& lines = settings_.listenerLines;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const int n = static_cast<int>(index) + 1;
        if (index >= tables_.Listeners.size()) {
            log_.PutLog(1, "{KESTREL} WARNING More than 100 listeners defined, the rest is ignored");
            break;
        }
        const std::string& line = lines[index];
        const auto equals = line.find('=');
        const std::string alias = line.substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        log_.PutLog(5, "{KESTREL} Token Retrieved is " + rest);

        auto portText = [&] {
            std::string token = NextToken(rest, ',');
            log_.PutLog(5, "{KESTREL} Arg Retrieved is " + token);
            return IsNumeric(token) ? token : std::string("0");
        };
        const std::string inText = portText();
        const std::string outText = portText();
        const std::string call = NextToken(rest, ',');

        Listener entry;
        while (!rest.empty()) {
            std::string token = NextToken(rest, ',');
            std::string leftover = token;
            if (UpperCase(token).find("TCP") != std::string::npos) {
                log_.PutLog(5, "{KESTREL} TCP Token Found " + token);
                entry.tcp = 1;
                std::string cut = token;
                NextToken(cut, ':');
                const std::string tcpPortText = NextToken(cut, ':');
                const std::string authText = NextWord(cut);
                log_.PutLog(5, "{KESTREL} TCP Digipeater Listener at Port(" + tcpPortText + ") Auth(" + authText + ")");
                if (IsNumeric(tcpPortText)) {
                    entry.tcpPort = digitsToInt32(tcpPortText);
                } else {
                    entry.tcpPort = 8022;
                    log_.PutLog(5, "{KESTREL} Invalid Port, assumed 8022");
                }
                entry.auth = IsNumeric(authText) ? static_cast<std::uint8_t>(DigitsValue(authText) & 0xFF) : 255;
                leftover = cut;
            }
            const std::string word = UpperCase(leftover);
            if (word == "APRS") {
                entry.aprs = 1;
                ++aprsTokens_;
            }
            if (word == "ROUTER")
                entry.router = 1;
        }

        if (DigiExists(inText, outText, call, entry.tcp, entry.tcpPort)) {
            log_.PutLog(1, "{KESTREL} ERROR Conflicting Listener #" + std::to_string(n) + " Alias(" + alias + ") Port(" +
                          inText + ")<->(" + outText + ") Call(" + call + ") is ignored");
            continue;
        }
        entry.inPort = digitsToInt32(inText);
        entry.outPort = digitsToInt32(outText);
        // A port beyond the link's reaches no port, or, cut to a byte on the way to the engine, another one.
        if (!ListenerPorts.Holds(entry.inPort) || !ListenerPorts.Holds(entry.outPort)) {
            log_.PutLog(1, "{KESTREL} ERROR Port out of range (" + rangeText(ListenerPorts) + "): Listener #" +
                          std::to_string(n) + " Alias(" + alias + ") Port(" + inText + ")<->(" + outText + ") Call(" +
                          call + ") is ignored");
            continue;
        }
        entry.call = UpperCase(call);
        entry.alias = UpperCase(alias);
        tables_.Listeners[index] = entry;
        if (entry.tcp && AddListenerRoute && !AddListenerRoute(entry.inPort, entry.call, entry.tcpPort, entry.auth))
            log_.PutLog(1, "{KESTREL} Error while adding listener route");
        log_.PutLog(1, "{KESTREL} Listener #" + std::to_string(n) + " Alias(" + alias + ") Port(" +
                      std::to_string(entry.inPort) + ")<->(" + std::to_string(entry.outPort) + ") Call(" + entry.call +
                      ") APRS(" + BoolToText(entry.aprs) + ") Router(" + BoolToText(entry.router) + ") TCP(" +
                      BoolToText(entry.tcp) + ":" + std::to_string(entry.tcpPort) + ")");
        ++accepted;
    }
    if (accepted == 0)
        log_.PutLog(1, "{KESTREL} WARNING No listener defined, no digipeating will take place");
}

void Configuration::LoadRoutes()
{
    for (const std::string& line : settings_.routeLines) {
        log_.PutLog(1, "{KESTREL} Route Entry Found " + line);
        const auto equals = line.find('=');
        const std::string call = line.substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        std::string address = NextToken(rest, ',');
        const std::string authText = NextToken(rest, ',');
        const std::string band = NextWord(rest);
        log_.PutLog(3, "{KESTREL} Digi(" + call + ") Address(" + address + ") Auth(" + authText + ") Band(" + band + ")");
        if (call.empty() || address.empty())
            continue;
        const std::string host = NextToken(address, ':');
        const std::int32_t port = IsNumeric(address) ? digitsToInt32(address) : 8022;
        log_.PutLog(1, "{KESTREL} Creating Route L2 Worm Digi Client Call(" + call + ") Address(" + host + ":" +
                      std::to_string(port) + ")");
        if (AddClientRoute && !AddClientRoute(call, host, port))
            log_.PutLog(1, "{KESTREL} Error while adding client route");
    }
}

void Configuration::LoadAprsAliases()
{
    if (aprsTokens_ == 0 || settings_.aprsAlias.empty())
        return;
    std::string rest = settings_.aprsAlias;
    std::size_t entry = 0;
    while (!rest.empty()) {
        std::string item = NextToken(rest, ',');
        const std::string base = NextToken(item, '-');
        if (entry >= tables_.AliasList.size()) {
            log_.PutLog(1, "{KESTREL} WARNING APRS alias list holds more than 20 entries, the rest is ignored");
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
    if (aprsTokens_ == 0 || !settings_.subAlias)
        return;
    const auto& lines = settings_.aliasLines;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index >= tables_.AliasSubst.size()) {
            log_.PutLog(1, "{KESTREL} WARNING APRS_ALIAS holds more than 20 substitutions, the rest is ignored");
            break;
        }
        const auto equals = lines[index].find('=');
        const std::string alias = lines[index].substr(0, equals);
        std::string rest = equals == std::string::npos ? std::string() : lines[index].substr(equals + 1);
        const std::string replacement = NextWord(rest);
        tables_.AliasSubst[index] = {UpperCase(alias), UpperCase(replacement)};
        log_.PutLog(1, "{KESTREL} Created APRS Alias Substitution(" + alias + "->" + replacement + ")");
    }
}

}  // namespace kestrel
