/*
 * Turns INI text into sections whose entries stay in file order, each section with a map from
 * upper-cased key to the index of that key's first entry. Load and FromText both fill the object
 * through parse, which also notes the section lines and the lines that hold no key. Lookups of one
 * key go through findSection and then firstByKey, upper-casing the query as parse upper-cased the
 * stored name; the methods that give a whole section walk its entries instead.
 */
#include "platform/IniFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// Drops spaces and tabs only, and blanks inside the text stay: for " a b" plus a tab, first is 1
// and last is 3, so three characters, "a b", remain. The result points into the caller's text and
// owns nothing.
std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool IniFile::Load(const std::string& path)
{
    // A directory opens as a stream on Linux but holds no file to read.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    // Cleared only after the file has opened, so the failing returns above leave the old contents
    // alone. parse appends, so without this a second Load would mix two files.
    sections_.clear();
    sectionLines_.clear();
    ignoredLines_.clear();
    parse(text.str());
    return true;
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile file;
    file.parse(text);
    return file;
}

// One pass over the text; every line costs its length plus a lookup in the maps of names.
void IniFile::parse(std::string_view text)
{
    Section* section = nullptr;  // none before the first section line
    std::size_t number = 0;
    // An editor that saves UTF-8 with a byte-order mark puts it before the first line: it is no text of the file.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        // Counted before any line is skipped, so blank lines and comments count too and the
        // numbers match an editor's.
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without LF gives npos: the line is then all that is left, and the empty text
        // ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimBlanks(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Text after the bracket is dropped: in "[ Main ] x" close is 7, so six characters
            // from index 1 are trimmed to "Main". Without a closing bracket the rest of the line
            // is the name.
            const auto close = line.find(']');
            const std::string_view name =
                trimBlanks(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // A section seen before goes on where it stopped; map nodes never move.
            section = &sections_.try_emplace(UpperCase(name)).first->second;
            sectionLines_.push_back({std::string(name), number});
            continue;
        }
        // The first '=' splits the line, so "A=B=C" is key A with value "B=C".
        const auto equals = line.find('=');
        const std::string_view key =
            equals == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(0, equals));
        if (section == nullptr || key.empty()) {
            ignoredLines_.push_back({std::string(line), number});
            continue;
        }
        // Only the first occurrence of a key keeps its value; a repeat points back to it.
        const auto [first, isFirst] = section->firstByKey.try_emplace(UpperCase(key), section->entries.size());
        std::string value = isFirst ? std::string(trimBlanks(line.substr(equals + 1))) : std::string();
        // After "Port=1", "Host=x", "PORT=2" the third entry has an empty value and first 0, while
        // a first occurrence refers to its own index. Readers of a value must therefore go through
        // first.
        section->entries.push_back({std::string(key), std::move(value), first->second, number});
    }
}

const IniFile::Section* IniFile::findSection(std::string_view section) const
{
    const auto found = sections_.find(UpperCase(section));
    return found == sections_.end() ? nullptr : &found->second;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const
{
    const Section* found = findSection(section);
    if (found == nullptr)
        return std::nullopt;
    const auto entry = found->firstByKey.find(UpperCase(key));
    if (entry == found->firstByKey.end())
        return std::nullopt;
    return found->entries[entry->second].value;
}

// 0 can stand for "not found" because parse numbers lines from 1.
std::size_t IniFile::LineOf(std::string_view section, std::string_view key) const
{
    const Section* found = findSection(section);
    if (found == nullptr)
        return 0;
    const auto entry = found->firstByKey.find(UpperCase(key));
    return entry == found->firstByKey.end() ? 0 : found->entries[entry->second].line;
}

std::vector<IniFile::KeyLine> IniFile::KeyLines(std::string_view section) const
{
    std::vector<KeyLine> lines;
    if (const Section* found = findSection(section)) {
        lines.reserve(found->entries.size());
        for (const Entry& entry : found->entries)
            lines.push_back({entry.key, entry.line, found->entries[entry.first].line});
    }
    return lines;
}

// The fallback serves a missing section or key only: "Key=" is present and gives an empty string.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    if (auto value = Read(section, key))
        return *value;
    return std::string(fallback);
}

std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const
{
    std::vector<std::string> lines;
    const Section* found = findSection(section);
    if (found == nullptr)
        return lines;
    lines.reserve(found->entries.size());
    for (const Entry& entry : found->entries) {
        // Taken through first, since a repeated entry's own value is empty.
        const std::string& value = found->entries[entry.first].value;
        std::string line;
        line.reserve(entry.key.size() + 1 + value.size());
        line.append(entry.key).append(1, '=').append(value);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kestrel
