/*
 * Checks values already read into the settings and reports the unusable ones as findings. The free
 * functions judge one text each and return either a phrase or nothing; the phrases are written to
 * follow a key's name and value, so the callers put those in front. The configuration's own
 * methods pick the function for each setting and add the line of its key. They read the settings
 * and never correct them, so the settings must be filled first.
 */
#include "host/SettingChecks.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ax25/Address.h"
#include "host/Configuration.h"
#include "host/SettingsTable.h"
#include "platform/IniFile.h"
#include "text/TextHelpers.h"

namespace kestrel {

// The call is upper-cased for the test alone, so n1abc-1 passes as N1ABC-1 does.
std::optional<std::string> CallProblem(std::string_view call)
{
    if (ax25::ValidCallText(UpperCase(call)))
        return std::nullopt;
    return std::string("is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or nothing)");
}

std::optional<std::string> PlaceholderProblem(std::string_view call)
{
    std::string rest = UpperCase(call);
    // Only the part before the hyphen is compared, so N0CALL-7 is caught like N0CALL.
    const std::string base = NextToken(rest, '-');
    if (base != "N0CALL" && base != "NOCALL")
        return std::nullopt;
    return std::string(call) + " is the call of the examples: set your own, the node transmits under it";
}

bool IsAddressOrHostName(std::string_view host)
{
    const std::string text(host);
    // Sixteen bytes hold an IPv6 address, the longer of the two forms inet_pton writes here; it
    // also needs the terminated copy made above.
    unsigned char address[16];
    if (::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1)
        return true;
    if (UpperCase(text) == "LOCALHOST")
        return true;
    // One closing dot, the DNS root, is dropped before the length and the inner dot are tested:
    // "example.org." passes, while a single word such as "engine" has no domain and fails.
    std::string_view name = host;
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253 || name.find('.') == std::string_view::npos)
        return false;
    std::string_view last;
    while (!name.empty()) {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        // At the last label the name is emptied, which ends the loop. Adding 1 to npos would wrap
        // to 0 and yield the same label for ever.
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }))
            return false;
        last = label;
    }
    // A name ending in digits is an address written wrong (999.1.1.1), not a domain.
    return !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::optional<std::string> LogFileProblem(const std::string& path)
{
    namespace fs = std::filesystem;
    // With an error code passed, the file system queries answer false on failure instead of
    // throwing.
    std::error_code error;
    fs::path directory = fs::path(path).parent_path();
    // A bare file name has no parent path; it lies in the current directory.
    if (directory.empty())
        directory = ".";
    if (!fs::is_directory(directory, error))
        return "its directory " + directory.string() + " does not exist";
    // An existing file needs only its own write permission. A file yet to be created needs write
    // and search permission on its directory.
    if (fs::exists(path, error)) {
        if (::access(path.c_str(), W_OK) != 0)
            return "the file cannot be written: " + std::error_code(errno, std::generic_category()).message();
    } else if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        return "its directory " + directory.string() +
               " is not writable: " + std::error_code(errno, std::generic_category()).message();
    }
    return std::nullopt;
}

std::optional<std::string> EntryWithBlank(std::string_view list)
{
    for (const std::string& entry : SplitList(list))
        if (entry.find_first_of(" \t") != std::string::npos)
            return entry;
    return std::nullopt;
}

void Configuration::checkSettings(const IniFile& ini)
{
    // The three tests of the call form one chain, so a call gets at most one finding: empty, then
    // malformed, then a placeholder.
    const std::string& call = settings_.callsign;
    const std::size_t callLine = keyLine("KESTREL", "CALLSIGN");
    if (call.empty()) {
        // When the key is missing the finding points at the first [KESTREL] header instead; later
        // headers of that name do not replace it, and the line stays 0 if there is none.
        std::size_t sectionLine = 0;
        for (const IniFile::SectionLine& section : ini.SectionLines())
            if (sectionLine == 0 && UpperCase(section.name) == "KESTREL")
                sectionLine = section.line;
        addFinding(callLine != 0 ? callLine : sectionLine, true,
                   std::string(callLine != 0 ? "CALLSIGN in [KESTREL] is empty" : "[KESTREL] gives no CALLSIGN") +
                       ": the node has no call, opens no link to the engine and sends nothing");
    } else if (const auto problem = CallProblem(call)) {
        // A placeholder call is reported only when there are listener lines or a beacon interval
        // above 0.
        addFinding(callLine, true, "CALLSIGN " + call + " " + *problem + ": nothing can be sent under it");
    } else if (const auto placeholder = PlaceholderProblem(call);
               placeholder && (!settings_.listenerLines.empty() || settings_.beaconEvery > 0)) {
        addFinding(callLine, true, "CALLSIGN " + *placeholder, false);
    }

    const std::size_t addressLine = keyLine("KESTREL", "IP_ADDRESS");
    if (settings_.ipAddress.empty())
        addFinding(addressLine, true, "IP_ADDRESS in [KESTREL] is empty: the node opens no link to the engine");
    else if (!IsAddressOrHostName(settings_.ipAddress))
        addFinding(addressLine, true,
                   "IP_ADDRESS " + settings_.ipAddress + " is neither an IP address nor a host name with its domain");

    // The path is checked when the file names one or when DEBUG is YES; otherwise a default path
    // raises no finding.
    const std::size_t logLine = keyLine("KESTREL", "LOGFILE");
    if (logLine != 0 || settings_.debug == "YES")
        if (const auto problem = LogFileProblem(settings_.logFile))
            addFinding(logLine, true, "LOGFILE " + settings_.logFile + ": " + *problem + ", the log cannot be written");

    checkCallList(settings_.deny, "KESTREL", "DENY");
    checkCallList(settings_.allow, "KESTREL", "ALLOW");
    checkCallList(settings_.sysop, "CLI", "SYSOP");
    checkCallList(settings_.aprsAlias, "APRS", "ALIAS");
    // These entries are peer addresses, not calls, so only the blank is looked for.
    if (const auto entry = EntryWithBlank(settings_.wormAllow))
        addFinding(keyLine("L2WORM", "ALLOW"), true,
                   "ALLOW in [L2WORM] holds \"" + *entry + "\": its addresses are separated by commas");
}

// Reports either the first entry holding a blank or every malformed call, all on the line of the
// key. The blank comes first because such an entry would fail as a call too, with a text that
// hides the missing comma.
void Configuration::checkCallList(const std::string& list, const char* section, const char* key)
{
    const std::size_t line = keyLine(section, key);
    const std::string name = std::string(key) + " in [" + section + "]";
    if (const auto entry = EntryWithBlank(list)) {
        addFinding(line, true, name + " holds \"" + *entry + "\": its calls are separated by commas");
        return;
    }
    for (const std::string& call : SplitList(list))
        if (const auto problem = CallProblem(call))
            addFinding(line, true, name + ": " + call + " " + *problem);
}

}  // namespace kestrel
