/*
 * Finds what is wrong in an INI file and prints the report of a configuration check. CheckNames
 * and CheckValue append findings to a list the caller owns: the first goes through the sections,
 * keys and ignored lines of the file, with NearestName supplying suggestions, the second looks at
 * a single value. CheckConfiguration reads the file and builds the tables with a logger that
 * writes to memory, copies that log to the output, then prints the findings and their totals. Its
 * result tells a file without errors (0) from one with errors (1) and from a check that could not
 * be made (2).
 */
#include "host/ConfigurationCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <string_view>

#include "host/EngineProbe.h"
#include "log/Logger.h"
#include "node/NodeTables.h"
#include "platform/IniFile.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

using Finding = Configuration::Finding;

// Edit distance of two upper-cased names: insertions, deletions, changes and swaps of neighbours.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // d[i][j] is the cost of turning the first i letters of a into the first j of b; the first
    // column and row are the costs against an empty name.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    std::iota(d[0].begin(), d[0].end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of neighbours costs one edit and not two changes: MDOE against MODE takes
            // d[1][1] + 1 = 1 at i = j = 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The names the node knows: every section of the settings table with its keys, and the sections
// read whole, whose keys are the operator's own.
struct KnownNames {
    std::map<std::string, std::vector<std::string>> keys;  // section -> keys, in table order
    std::vector<std::string> sections;                     // in table order
    std::vector<std::string> wholeSections;

    KnownNames()
    {
        for (const SettingRow& row : SettingsTable()) {
            // Only the first row of a section adds its name, so the list holds it once however
            // many keys follow.
            auto [entry, added] = keys.try_emplace(row.section);
            if (added)
                sections.emplace_back(row.section);
            entry->second.emplace_back(row.key);
        }
        // These sections get no entry in keys, and checkKeys takes that absence as the sign that
        // any key is allowed.
        for (const SectionRow& row : SectionsTable()) {
            sections.emplace_back(row.section);
            wholeSections.emplace_back(row.section);
        }
    }

    bool isWhole(const std::string& section) const
    {
        return std::find(wholeSections.begin(), wholeSections.end(), section) != wholeSections.end();
    }
    // Another section holding exactly this key, or "".
    std::string sectionOf(const std::string& key, const std::string& besides) const
    {
        // Walks the list and not the map, so that the first section in table order wins when
        // several hold the key.
        for (const std::string& section : sections) {
            const auto found = keys.find(section);
            if (section != besides && found != keys.end() &&
                std::find(found->second.begin(), found->second.end(), key) != found->second.end())
                return section;
        }
        return {};
    }
};

// Reports the unknown and the repeated keys of one section. Names are compared in upper case but
// quoted as the file has them.
void checkKeys(const IniFile& ini, const KnownNames& known, const std::string& section, std::vector<Finding>& findings)
{
    const auto table = known.keys.find(section);
    for (const IniFile::KeyLine& key : ini.KeyLines(section)) {
        const std::string upper = UpperCase(key.key);
        const bool whole = table == known.keys.end();
        if (whole || std::find(table->second.begin(), table->second.end(), upper) != table->second.end()) {
            if (key.line != key.firstLine)
                findings.push_back({key.line, false,
                                    key.key + " in [" + section + "] is given again, the value of line " +
                                        std::to_string(key.firstLine) + " is used"});
            continue;
        }
        std::string text = "unknown key " + key.key + " in [" + section + "]";
        // A similar key of the same section is offered first; other sections are searched, for the
        // exact name only, when nothing is near.
        if (const auto near = NearestName(upper, table->second))
            text += ", did you mean " + *near + "?";
        else if (const std::string other = known.sectionOf(upper, section); !other.empty())
            text += ", it is a key of [" + other + "]";
        findings.push_back({key.line, true, std::move(text)});
    }
}

// The configuration block as the logger wrote it to the file: "stamp message" lines ended by CR LF,
// written here with an empty stamp.
std::vector<std::string> blockLines(int file)
{
    std::string text;
    char buffer[4096];
    // Reading at an explicit offset makes the result independent of the descriptor's own position.
    // An interrupted read is repeated; any other failure ends the loop with the text read so far.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(file, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        // A last line without CR LF is still taken, and start then lies past the end, which stops
        // the loop.
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        // With an empty stamp a line begins with the space that separates stamp and message. Just
        // that one is dropped, so further indentation of the message stays.
        lines.emplace_back(line.substr(line.empty() || line.front() != ' ' ? 0 : 1));
        start = end + 2;
    }
    return lines;
}

std::string counted(int count, const char* thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

}  // namespace

// Gives the known name with the fewest edits, the earlier one on a tie, or nothing when all are
// too far away.
std::optional<std::string> NearestName(std::string_view name, const std::vector<std::string>& known)
{
    const std::string wanted = UpperCase(name);
    // A third of the letters may differ, but at least one edit is allowed: 2 for the eight letters
    // of TCP_PROT, 1 for a name of three. Starting best one above the limit lets the strict
    // comparisons below accept a distance equal to it.
    const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 3);
    std::optional<std::string> nearest;
    std::size_t best = limit + 1;
    for (const std::string& candidate : known) {
        // The difference of lengths is edits already: a long name is not compared letter by letter.
        const std::size_t apart =
            wanted.size() > candidate.size() ? wanted.size() - candidate.size() : candidate.size() - wanted.size();
        if (apart >= best)
            continue;
        const std::size_t distance = editDistance(wanted, UpperCase(candidate));
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

// Appends by kind (sections, keys, ignored lines) and so not in line order.
void CheckNames(const IniFile& ini, std::vector<Finding>& findings)
{
    const KnownNames known;
    for (const IniFile::SectionLine& section : ini.SectionLines()) {
        const std::string upper = UpperCase(section.name);
        if (std::find(known.sections.begin(), known.sections.end(), upper) != known.sections.end())
            continue;
        std::string text = "unknown section [" + section.name + "]";
        if (const auto near = NearestName(upper, known.sections))
            text += ", did you mean [" + *near + "]?";
        findings.push_back({section.line, true, std::move(text)});
    }
    for (const std::string& section : known.sections)
        checkKeys(ini, known, section, findings);
    const std::size_t firstSection = ini.SectionLines().empty() ? SIZE_MAX : ini.SectionLines().front().line;
    for (const IniFile::IgnoredLine& line : ini.IgnoredLines())
        findings.push_back({line.line, false,
                            line.text + (line.line < firstSection ? " is outside any section and ignored"
                                                                  : " holds no KEY=VALUE and is ignored")});
}

void CheckValue(const SettingRow& row, const std::string& value, std::size_t line, std::vector<Finding>& findings)
{
    const std::string_view key = row.key;
    // The comparison is exact, so "yes" in small letters gets the warning; an empty value gets
    // none.
    if (row.kind == ValueKind::Switch && value != "YES" && value != "NOT" && value != "NO" && !value.empty())
        findings.push_back({line, false,
                            std::string(key) + "=" + value + " in [" + row.section +
                                "] is off: a switch is on only when written YES"});
    // The mode, unlike a switch, is compared in upper case: "smart" passes without a finding.
    const std::string mode = UpperCase(value);
    if (key == "MODE" && std::string_view(row.section) == "KESTREL" && !mode.empty() && mode != "NORMAL" &&
        mode != "BRUTUS" && mode != "SMART")
        findings.push_back({line, true, "MODE " + value + " is not NORMAL, BRUTUS or SMART, NORMAL used"});
}

int CheckConfiguration(const std::string& iniFile, std::FILE* out, std::FILE* err, bool probe)
{
    // The logger writes only to files: the block goes to one in memory, so nothing is left behind.
    const int memory = ::memfd_create("kestrel-check", MFD_CLOEXEC);
    if (memory < 0) {
        std::fprintf(err, "kestrel: cannot check the configuration: %s\n", std::strerror(errno));
        return 2;
    }
    // The logger takes a path, and this one leads to the memory file only while the descriptor is
    // open, so it is closed after blockLines has read the text.
    Logger log("NOT", 1, "/proc/self/fd/" + std::to_string(memory));
    NodeTables tables;
    Configuration configuration(log, tables);
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    if (!configuration.Read(directory, iniFile)) {
        if (const auto& unreadable = configuration.UnreadableIni())
            std::fprintf(err, "kestrel: INI File %s cannot be read: %s\n", unreadable->path.c_str(),
                         unreadable->reason.c_str());
        else
            std::fprintf(err, "kestrel: no KESTREL.INI in %s\n", directory.c_str());
        ::close(memory);
        return 2;
    }
    // As the log shows it with DEBUG=YES at the file's trace level, in the order the host writes it,
    // but for the refused values: the findings below say each of them once, with its line.
    log.Debug = "YES";
    // The level comes from the file, so it can be set only after Read, and must be before
    // BuildTables starts writing.
    log.Trace = configuration.Values().trace;
    // blockLines counts on the empty stamp. The source is not tied to this logger, so it is reset
    // once the last load step has written its lines.
    SetTimeStampSource([] { return std::string(); });
    configuration.BuildTables();
    configuration.LoadListeners();
    configuration.LoadRoutes();
    configuration.LoadAprsAliases();
    configuration.LoadAliasSubstitutions();
    SetTimeStampSource({});
    for (const std::string& line : blockLines(memory)) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    }
    ::close(memory);

    // Taken after the load steps, since Findings returns only what was found up to the call.
    std::vector<Finding> findings = configuration.Findings();
    if (probe) {
        const Settings& values = configuration.Values();
        // An engine problem counts as an error and makes the result 1. It is listed last, under
        // the line of TCP_PORT, or 0 when the file does not give that key.
        if (const auto problem = ProbeEngine(values.ipAddress, values.tcpPort))
            findings.push_back({configuration.LineOf("KESTREL", "TCP_PORT"), true, *problem});
    }
    int errors = 0;
    int warnings = 0;
    for (const Finding& finding : findings) {
        std::fprintf(out, "%s\n", finding.Describe().c_str());
        ++(finding.error ? errors : warnings);
    }
    std::fprintf(out, "%s: %s, %s\n", configuration.IniPath().c_str(), counted(errors, "error").c_str(),
                 counted(warnings, "warning").c_str());
    std::fflush(out);
    // Warnings do not change the result: a file with three warnings and no error still gives 0.
    return errors > 0 ? 1 : 0;
}

}  // namespace kestrel
