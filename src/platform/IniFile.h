#pragma once
// An INI file read by the private-profile rules: section and key names match regardless of case,
// blanks around keys and values are dropped, the first occurrence of a key wins, lines beginning
// with ';' are comments. A section written more than once reads as one section holding the keys of
// every part in file order. Nothing is ever written back.
// Every section line and key remembers the line it is on (lines count from 1, each ended by LF), and
// the lines that hold no key are kept with theirs, so a reader can say where the text went wrong.
// Loading takes time in proportion to the text, each lookup the logarithm of the number of sections
// and keys, and reading a section whole the size of what it gives.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class IniFile {
public:
    // False when the file cannot be read; the keys read before are kept then.
    bool Load(const std::string& path);
    static IniFile FromText(std::string_view text);

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Every key of the section in file order as KEY=VALUE; a repeated key carries its first value.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

    struct SectionLine {
        std::string name;  // inside the brackets, blanks around it dropped, in its own case
        std::size_t line;
    };
    struct KeyLine {
        std::string key;  // as written
        std::size_t line;
        std::size_t firstLine;  // the line of the key's first occurrence in its section: its own when first
    };
    // A line that is neither blank, a comment nor a section line and holds no key: one before the
    // first section, one without '=', or one with nothing before its '='.
    struct IgnoredLine {
        std::string text;  // blanks around it dropped
        std::size_t line;
    };
    // Every section line in file order, a section written twice once per part.
    const std::vector<SectionLine>& SectionLines() const { return sectionLines_; }
    // Every key of the section in file order, in the order ReadSectionValues gives them.
    std::vector<KeyLine> KeyLines(std::string_view section) const;
    // The line of the key's first occurrence, the one Read gives; 0 when the section has no such key.
    std::size_t LineOf(std::string_view section, std::string_view key) const;
    const std::vector<IgnoredLine>& IgnoredLines() const { return ignoredLines_; }

private:
    struct Entry {
        std::string key;    // as written
        std::string value;  // kept for the first occurrence of a key only
        std::size_t first;  // index of the first occurrence of the key in its section's entries
        std::size_t line;
    };
    struct Section {
        std::vector<Entry> entries;                                  // in file order
        std::map<std::string, std::size_t, std::less<>> firstByKey;  // upper-cased key -> entries index
    };
    void parse(std::string_view text);
    const Section* findSection(std::string_view section) const;

    std::map<std::string, Section, std::less<>> sections_;  // by upper-cased name
    std::vector<SectionLine> sectionLines_;
    std::vector<IgnoredLine> ignoredLines_;
};

}  // namespace kestrel
