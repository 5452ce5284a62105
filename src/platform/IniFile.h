#pragma once
// An INI file read by the private-profile rules: section and key names match regardless of case,
// blanks around keys and values are dropped, the first occurrence of a key wins, lines beginning
// with ';' are comments. Nothing is ever written back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class IniFile {
public:
    // False when the file cannot be read.
    bool Load(const std::string& path);
    static IniFile FromText(std::string_view text);

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Every key of the section in file order as KEY=VALUE; a repeated key carries its first value.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

private:
    struct Entry {
        std::string section;  // upper-cased
        std::string key;      // as written
        std::string value;
    };
    void parse(std::string_view text);
    const Entry* find(std::string_view section, std::string_view key) const;

    std::vector<Entry> entries_;
};

}  // namespace kestrel
