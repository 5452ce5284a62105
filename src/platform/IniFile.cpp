#include "platform/IniFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/ReqLib32.h"

namespace kestrel {

namespace {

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
    entries_.clear();
    parse(text.str());
    return true;
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile file;
    file.parse(text);
    return file;
}

void IniFile::parse(std::string_view text)
{
    std::string section;
    bool inSection = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimBlanks(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            section = UpperCase(trimBlanks(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
            inSection = true;
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimBlanks(line.substr(0, equals));
        if (key.empty())
            continue;
        entries_.push_back({section, std::string(key), std::string(trimBlanks(line.substr(equals + 1)))});
    }
}

const IniFile::Entry* IniFile::find(std::string_view section, std::string_view key) const
{
    const std::string wantedSection = UpperCase(section);
    const std::string wantedKey = UpperCase(key);
    for (const Entry& entry : entries_)
        if (entry.section == wantedSection && UpperCase(entry.key) == wantedKey)
            return &entry;
    return nullptr;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const
{
    if (const Entry* entry = find(section, key))
        return entry->value;
    return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    if (auto value = Read(section, key))
        return *value;
    return std::string(fallback);
}

std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const
{
    const std::string wanted = UpperCase(section);
    std::vector<std::string> lines;
    for (const Entry& entry : entries_)
        if (entry.section == wanted)
            lines.push_back(entry.key + "=" + find(section, entry.key)->value);
    return lines;
}

}  // namespace kestrel
