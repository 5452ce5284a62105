// Reads arbitrary bytes as the text of KESTREL.INI: the node's own keys and sections, then names taken
// from the text itself, as written and in other cases. Every line of a section read whole must be
// KEY=VALUE with a key that reads back that value, and the lines can be no more than the text has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

namespace {

using kestrel::IniFile;

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

void checkSection(const IniFile& ini, std::string_view section, std::size_t textLines)
{
    const std::vector<std::string> lines = ini.ReadSectionValues(section);
    if (lines.size() > textLines)
        __builtin_trap();
    for (const std::string& line : lines) {
        const auto equals = line.find('=');
        if (equals == 0 || equals == std::string::npos)
            __builtin_trap();
        const std::optional<std::string> value = ini.Read(section, line.substr(0, equals));
        if (!value || *value != std::string_view(line).substr(equals + 1))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::FromText(input);
    const std::size_t textLines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;

    static const char* const keys[][2] = {
        {"KESTREL", "CALLSIGN"},
        {"KESTREL", "TCP_PORT"},
        {"kestrel", "trace"},
        {"CLI", "PROMPT"},
        {"APRS", "WIDEN-N"},
        {"", ""},
        {"", "KEY"},
        {"BEACON", "TEXT"},
    };
    for (const auto& [section, key] : keys) {
        const std::optional<std::string> value = ini.Read(section, key);
        if ((value && value->size() > size) || ini.ReadString(section, key, "fallback") != value.value_or("fallback"))
            __builtin_trap();
    }
    for (const char* section : {"ROUTES", "LISTENER", "APRS_ALIAS", "listener", ""})
        checkSection(ini, section, textLines);

    // Names as the text writes them: inside brackets for sections, before '=' for keys, blanks kept.
    std::vector<std::string> sections;
    std::vector<std::string> names;
    std::string_view rest = input;
    for (int line = 0; line < 64 && !rest.empty(); ++line) {
        const auto end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto open = text.find('[');
        if (open != std::string_view::npos) {
            const std::string_view name = text.substr(open + 1, text.find(']', open) - open - 1);
            sections.emplace_back(name);
            sections.push_back(lowerCase(name));
        } else {
            const std::string_view name = text.substr(0, text.find('='));
            names.emplace_back(name);
            names.push_back(lowerCase(name));
        }
    }
    for (auto* list : {&sections, &names}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    for (const std::string& section : sections) {
        checkSection(ini, section, textLines);
        for (const std::string& name : names)
            if (const auto value = ini.Read(section, name); value && value->size() > size)
                __builtin_trap();
    }
    return 0;
}
