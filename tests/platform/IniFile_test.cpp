#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

const char* const sample = "; a comment before any section\n"
                           "ORPHAN=outside\n"
                           "[Kestrel]\n"
                           "  NodeCall  =  N0CALL-1  \n"
                           "Beacon Text=Hello   world \n"
                           ";Trace=5\n"
                           "Trace=3\n"
                           "trace=4\n"
                           "Empty=\n"
                           "Equals=a=b\n"
                           "NoEqualsSign\n"
                           "\n"
                           "[ CLI ]\n"
                           "Prompt = > \n"
                           "[LISTENER]\n"
                           "WIDE=1,2\n"
                           "RELAY=3,4\n"
                           "WIDE=5,6\n"
                           "  Spaced Key  = x y \n";

struct ReadRow {
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

TEST(IniFile, ReadFollowsThePrivateProfileRules)
{
    const IniFile ini = IniFile::FromText(sample);
    const ReadRow rows[] = {
        {"KESTREL", "NODECALL", "N0CALL-1"},  // blanks around key and value dropped
        {"kestrel", "nodecall", "N0CALL-1"},  // names match regardless of case
        {"KeStReL", "NodeCall", "N0CALL-1"},
        {"KESTREL", "BEACON TEXT", "Hello   world"},  // inner blanks stay
        {"KESTREL", "TRACE", "3"},                    // first occurrence wins, whatever its case
        {"KESTREL", "EMPTY", ""},
        {"KESTREL", "EQUALS", "a=b"},  // the first '=' splits
        {"KESTREL", "NOEQUALSSIGN", std::nullopt},
        {"KESTREL", ";TRACE", std::nullopt},  // comment lines hold no key
        {"KESTREL", "ORPHAN", std::nullopt},  // keys outside any section are ignored
        {"", "ORPHAN", std::nullopt},
        {"CLI", "PROMPT", ">"},             // blanks inside the brackets dropped
        {"CLI", "NODECALL", std::nullopt},  // keys belong to their own section only
        {"MISSING", "NODECALL", std::nullopt},
        {"LISTENER", "WIDE", "1,2"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ini.Read(row.section, row.key), row.value) << "[" << row.section << "] " << row.key;
}

TEST(IniFile, ReadStringFallsBackOnlyWhenTheKeyIsAbsent)
{
    const IniFile ini = IniFile::FromText(sample);
    EXPECT_EQ(ini.ReadString("KESTREL", "NODECALL", "X"), "N0CALL-1");
    EXPECT_EQ(ini.ReadString("KESTREL", "EMPTY", "X"), "");
    EXPECT_EQ(ini.ReadString("KESTREL", "ABSENT", "X"), "X");
}

TEST(IniFile, ReadSectionValuesGivesKeyValueLinesInFileOrder)
{
    const IniFile ini = IniFile::FromText(sample);
    // A repeated key stands where it was written, carrying the value of its first occurrence.
    const std::vector<std::string> expected = {"WIDE=1,2", "RELAY=3,4", "WIDE=1,2", "Spaced Key=x y"};
    EXPECT_EQ(ini.ReadSectionValues("listener"), expected);
    EXPECT_TRUE(ini.ReadSectionValues("ROUTES").empty());
}

TEST(IniFile, CrLfLinesReadLikeLfLines)
{
    const IniFile ini = IniFile::FromText("[A]\r\nKey = v \r\nOther=w\r\n;x=y\r\n[B]\r\nKey=z\r\n");
    EXPECT_EQ(ini.Read("A", "KEY"), "v");
    EXPECT_EQ(ini.Read("A", "OTHER"), "w");
    EXPECT_EQ(ini.Read("B", "KEY"), "z");
    EXPECT_EQ(ini.ReadSectionValues("A"), (std::vector<std::string>{"Key=v", "Other=w"}));
}

TEST(IniFile, AByteOrderMarkBeforeTheFirstLineIsNoText)
{
    const IniFile ini = IniFile::FromText("\xEF\xBB\xBF[KESTREL]\r\nCALLSIGN=N1ABC\r\n");
    EXPECT_EQ(ini.Read("KESTREL", "CALLSIGN"), "N1ABC");
    EXPECT_EQ(ini.LineOf("KESTREL", "CALLSIGN"), 2u);
    EXPECT_TRUE(ini.IgnoredLines().empty());
    // Only at the start: elsewhere the bytes are the line's own.
    const IniFile later = IniFile::FromText("[A]\n\xEF\xBB\xBFKey=v\n");
    EXPECT_EQ(later.Read("A", "\xEF\xBB\xBFKEY"), "v");
}

TEST(IniFile, LastLineWithoutLineEndIsRead)
{
    const IniFile ini = IniFile::FromText("[A]\nKey=last");
    EXPECT_EQ(ini.Read("A", "KEY"), "last");
}

TEST(IniFile, EmptyTextHasNoKeys)
{
    const IniFile ini = IniFile::FromText("");
    EXPECT_EQ(ini.Read("A", "KEY"), std::nullopt);
    EXPECT_TRUE(ini.ReadSectionValues("A").empty());
}

// Texts where keys and sections repeat, fold or hide; each row is one lookup in its text.
struct TextRow {
    std::string text;
    const char* section;
    std::string key;
    std::optional<std::string> value;
};

const std::string twice = "[A]\nK=1\nL=2\n[B]\nK=b\n[a]\nk=3\nM=4\n[ A ]\nM=5\nN=6\n";

TEST(IniFile, ReadAcrossRepeatedSectionsFoldedNamesAndOddLines)
{
    using namespace std::string_literals;
    const TextRow rows[] = {
        {twice, "A", "K", "1"},  // a key of both parts of a section: the first part's
        {twice, "a", "k", "1"},
        {twice, "A", "M", "4"},  // the first in file order, across three parts
        {twice, "A", "N", "6"},  // a key only in a later part is read
        {twice, "B", "K", "b"},  // the same key in another section is its own
        {twice, "B", "L", std::nullopt},
        {"[A]\nK=1\n[A]\nK=2\n", "A", "K", "1"},
        {"K=0\n[A]\nK=1\n", "A", "K", "1"},  // a key before any section does not count first
        {"[A]\nKey=1\nKEY=2\nkey=3\n", "A", "kEy", "1"},
        {"[Ab]\nxY=1\n", "aB", "Xy", "1"},
        {"[\xc3\xa9]\nK=1\n", "\xc3\x89", "K", std::nullopt},  // only ASCII letters fold
        {"[A]\n\xc3\xa9=1\n", "A", "\xc3\xa9", "1"},
        {"[A]\n  ; K=1\nK=2\n", "A", "K", "2"},  // a comment after blanks is a comment
        {"[A]\n;K=1\n", "A", ";K", std::nullopt},
        {"[A]\nx;K=1\n", "A", "X;K", "1"},  // ';' further in is part of the key
        {"[A]\nK=1 ; not a comment\n", "A", "K", "1 ; not a comment"},
        {"[A]\n\t K \t=\t v w \t\n", "A", "K", "v w"},
        {"[A]\nK=   \n", "A", "K", ""},
        {"[A]\n=1\n  = 2\nK=3\n", "A", "", std::nullopt},  // no key before '=': no line
        {"[A]\nK\nK=1\n", "A", "K", "1"},                  // a line without '=' holds no key, even its word
        {"[A]\nK\n", "A", "K", std::nullopt},
        {"[A]\nK=1\n", "A", " K", std::nullopt},  // names looked up keep their blanks
        {"[A]\nK=1\n", " A", "K", std::nullopt},
        {"[A\nK=1\n", "A", "K", "1"},            // a section line without ']' names the rest
        {"[A] trailing\nK=1\n", "A", "K", "1"},  // text after ']' is ignored
        {"[]\nK=1\n", "", "K", "1"},             // an empty name is a section like others
        {"K=0\n", "", "K", std::nullopt},        // but keys before any section are in none
        {"[A]\r\nK = v \r\n", "A", "K", "v"},
        {"[ A ] \r\n;c\r\n\r\nNoValue\r\nK=v\r\n", "A", "K", "v"},
        {"[A]\r\nK=v\r\r\n", "A", "K", "v\r"},  // one CR only ends a line
        {"[A]\nK=v\r", "A", "K", "v"},
        {"[A]\nK=a\0b\n"s, "A", "K", "a\0b"s},  // NUL bytes are characters like others
        {"[A]\nK=" + std::string(1 << 20, 'v') + "\nL=1", "A", "K", std::string(1 << 20, 'v')},
        {"[A]\n" + std::string(1 << 16, 'k') + "=1\nL=2", "A", std::string(1 << 16, 'K'), "1"},
        {"[A]\n" + std::string(1 << 16, 'k') + "=1\nL=2", "A", "L", "2"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IniFile::FromText(row.text).Read(row.section, row.key), row.value)
            << "[" << row.section << "] " << row.key.substr(0, 20) << " in "
            << testing::PrintToString(row.text.substr(0, 40));
}

struct SectionRow {
    std::string text;
    const char* section;
    std::vector<std::string> lines;
};

TEST(IniFile, ReadSectionValuesAcrossRepeatedSectionsAndFoldedKeys)
{
    const SectionRow rows[] = {
        // Every part of a section in file order; a repeated key as written, with its first value.
        {twice, "a", {"K=1", "L=2", "k=1", "M=4", "M=4", "N=6"}},
        {twice, "B", {"K=b"}},
        {"[A]\nTrace=3\ntrace=4\nTRACE=\n", "A", {"Trace=3", "trace=3", "TRACE=3"}},
        {"[A]\nK=\nK=1\n", "A", {"K=", "K="}},
        {"K=0\n[A]\nK=1\n", "A", {"K=1"}},
        {"[A]\n;K=1\n\nNoValue\n=2\n  \t\nK = a=b \n", "A", {"K=a=b"}},
        {"[A]\r\nK=1\r\n[B]\r\nL=2\r\n[a]\r\nk=3\r\n", "A", {"K=1", "k=1"}},
        {"[A]\n[B]\n", "A", {}},
        {"[]\nK=1\n", "", {"K=1"}},
        {"K=1\n", "", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IniFile::FromText(row.text).ReadSectionValues(row.section), row.lines)
            << "[" << row.section << "] in " << testing::PrintToString(row.text);
}

TEST(IniFile, ALargeSectionReadsWholeInFileOrder)
{
    // Every fifth line repeats the key of the line before it in other letters.
    constexpr int count = 50000;
    std::string text = "[KESTREL]\nCALLSIGN=N0CALL\n[LISTENER]\n";
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        const std::string value = std::to_string(i) + ",2,WIDE";
        if (i % 5 == 4) {
            text += "alias" + std::to_string(i - 1) + "=other\n";
            expected.push_back("alias" + std::to_string(i - 1) + "=" + std::to_string(i - 1) + ",2,WIDE");
        } else {
            text += "ALIAS" + std::to_string(i) + "=" + value + "\n";
            expected.push_back("ALIAS" + std::to_string(i) + "=" + value);
        }
    }
    text += "[APRS]\nUIFLOOD=WIDE\n[listener]\nLAST=1\n";
    expected.push_back("LAST=1");
    const IniFile ini = IniFile::FromText(text);
    EXPECT_EQ(ini.ReadSectionValues("LISTENER"), expected);
    EXPECT_EQ(ini.Read("LISTENER", "alias3"), "3,2,WIDE");
    EXPECT_EQ(ini.Read("LISTENER", "ALIAS49998"), "49998,2,WIDE");
    EXPECT_EQ(ini.Read("LISTENER", "ALIAS49999"), std::nullopt);
    EXPECT_EQ(ini.Read("KESTREL", "CALLSIGN"), "N0CALL");
    EXPECT_EQ(ini.Read("APRS", "UIFLOOD"), "WIDE");
}

// Where each name was written: every line counts, blank, comment and CR-only ones too.
const char* const placed = "; comment\r\n"         // 1
                           "ORPHAN=outside\r\n"    // 2: before any section
                           "[ Kestrel ]\r\n"       // 3
                           "CallSign=N0CALL\r\n"   // 4
                           "\r\n"                  // 5
                           "NoEquals\r\n"          // 6
                           "  = nokey\r\n"         // 7
                           "callsign=AGAIN\r\r\n"  // 8: one CR does not end a line
                           "[LISTENER]\n"          // 9
                           "WIDE=1,2\n"            // 10
                           "RELAY=3,4\n"           // 11
                           "[kestrel]\n"           // 12: the first section again
                           "Trace=3\n"             // 13
                           "[LISTENER]\n"          // 14
                           "wide=5,6";             // 15: no line end

TEST(IniFile, RemembersTheLineOfEverySectionAndKey)
{
    const IniFile ini = IniFile::FromText(placed);
    const std::vector<std::pair<std::string, std::size_t>> sections = {
        {"Kestrel", 3}, {"LISTENER", 9}, {"kestrel", 12}, {"LISTENER", 14}};
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& section : ini.SectionLines())
        seen.emplace_back(section.name, section.line);
    EXPECT_EQ(seen, sections);

    struct KeyRow {
        const char* section;
        std::vector<std::tuple<std::string, std::size_t, std::size_t>> keys;  // key, line, first line
    };
    const KeyRow keyRows[] = {
        {"KESTREL", {{"CallSign", 4, 4}, {"callsign", 8, 4}, {"Trace", 13, 13}}},
        {"listener", {{"WIDE", 10, 10}, {"RELAY", 11, 11}, {"wide", 15, 10}}},
        {"ABSENT", {}},
    };
    for (const KeyRow& row : keyRows) {
        std::vector<std::tuple<std::string, std::size_t, std::size_t>> keys;
        for (const auto& key : ini.KeyLines(row.section))
            keys.emplace_back(key.key, key.line, key.firstLine);
        EXPECT_EQ(keys, row.keys) << row.section;
        EXPECT_EQ(ini.ReadSectionValues(row.section).size(), keys.size()) << row.section << ": the same order";
    }

    const std::tuple<const char*, const char*, std::size_t> lineRows[] = {
        {"KESTREL", "CALLSIGN", 4}, {"kestrel", "trace", 13}, {"LISTENER", "wide", 10},
        {"KESTREL", "ORPHAN", 0},   {"", "ORPHAN", 0},        {"ABSENT", "WIDE", 0},
    };
    for (const auto& [section, key, line] : lineRows)
        EXPECT_EQ(ini.LineOf(section, key), line) << "[" << section << "] " << key;

    std::vector<std::pair<std::string, std::size_t>> ignored;
    for (const auto& line : ini.IgnoredLines())
        ignored.emplace_back(line.text, line.line);
    EXPECT_EQ(ignored, (std::vector<std::pair<std::string, std::size_t>>{
                           {"ORPHAN=outside", 2}, {"NoEquals", 6}, {"= nokey", 7}}));
}

TEST(IniFile, LinesOfALargeTextCountEveryLine)
{
    std::string text = "[A]\n";
    for (int i = 0; i < 100000; ++i)
        text += i % 2 ? "K" + std::to_string(i) + "=v\n" : std::string(";\n");
    const IniFile ini = IniFile::FromText(text);
    EXPECT_EQ(ini.LineOf("A", "K1"), 3u);
    EXPECT_EQ(ini.LineOf("A", "K99999"), 100001u);
    EXPECT_TRUE(ini.IgnoredLines().empty());
}

class IniFileLoad : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("inifile_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text)
    {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(IniFileLoad, ReadsAFile)
{
    IniFile ini;
    ASSERT_TRUE(ini.Load(write("KESTREL.INI", "[KESTREL]\r\nNODECALL=N0CALL\r\n")));
    EXPECT_EQ(ini.Read("KESTREL", "NODECALL"), "N0CALL");
}

TEST_F(IniFileLoad, MissingFileIsFalseAndLeavesNoKeys)
{
    IniFile ini;
    EXPECT_FALSE(ini.Load((dir_ / "ABSENT.INI").string()));
    EXPECT_EQ(ini.Read("KESTREL", "NODECALL"), std::nullopt);
}

TEST_F(IniFileLoad, DirectoryIsNoFile)
{
    std::filesystem::create_directories(dir_ / "KESTREL.INI");
    IniFile ini;
    EXPECT_FALSE(ini.Load((dir_ / "KESTREL.INI").string()));
}

TEST_F(IniFileLoad, LoadingAgainReplacesTheOldKeys)
{
    IniFile ini;
    ASSERT_TRUE(ini.Load(write("ONE.INI", "[A]\nKEY=one\nOLD=x\n")));
    ASSERT_TRUE(ini.Load(write("TWO.INI", "[A]\nKEY=two\n")));
    EXPECT_EQ(ini.Read("A", "KEY"), "two");
    EXPECT_EQ(ini.Read("A", "OLD"), std::nullopt);
}

TEST_F(IniFileLoad, AFailedLoadKeepsTheKeysReadBefore)
{
    IniFile ini;
    ASSERT_TRUE(ini.Load(write("ONE.INI", "[A]\nKEY=one\n")));
    EXPECT_FALSE(ini.Load((dir_ / "ABSENT.INI").string()));
    EXPECT_EQ(ini.Read("A", "KEY"), "one");
    EXPECT_EQ(ini.LineOf("A", "KEY"), 2u);
}

TEST_F(IniFileLoad, LoadingAgainReplacesTheOldLines)
{
    IniFile ini;
    ASSERT_TRUE(ini.Load(write("ONE.INI", "stray\n[A]\n[B]\n")));
    ASSERT_TRUE(ini.Load(write("TWO.INI", "\n[C]\n")));
    ASSERT_EQ(ini.SectionLines().size(), 1u);
    EXPECT_EQ(ini.SectionLines()[0].name, "C");
    EXPECT_EQ(ini.SectionLines()[0].line, 2u);
    EXPECT_TRUE(ini.IgnoredLines().empty());
}

}  // namespace
}  // namespace kestrel
