#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace {

const char* const sample =
    "; a comment before any section\n"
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
        {"KESTREL", "NODECALL", "N0CALL-1"},         // blanks around key and value dropped
        {"kestrel", "nodecall", "N0CALL-1"},         // names match regardless of case
        {"KeStReL", "NodeCall", "N0CALL-1"},
        {"KESTREL", "BEACON TEXT", "Hello   world"}, // inner blanks stay
        {"KESTREL", "TRACE", "3"},                   // first occurrence wins, whatever its case
        {"KESTREL", "EMPTY", ""},
        {"KESTREL", "EQUALS", "a=b"},                // the first '=' splits
        {"KESTREL", "NOEQUALSSIGN", std::nullopt},
        {"KESTREL", ";TRACE", std::nullopt},         // comment lines hold no key
        {"KESTREL", "ORPHAN", std::nullopt},         // keys outside any section are ignored
        {"", "ORPHAN", std::nullopt},
        {"CLI", "PROMPT", ">"},                      // blanks inside the brackets dropped
        {"CLI", "NODECALL", std::nullopt},           // keys belong to their own section only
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

}  // namespace
}  // namespace kestrel
