// The logs of earlier runs kept beside the current one: NAME to NAME.1, the older ones shifted up
// to NAME.keep, the oldest dropped; nothing moves without a log or with nothing to keep, and a
// move that fails loses nothing.
#include "log/KeptLogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TempDirectory.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// The files of a directory by name, each with its text.
using Files = std::map<std::string, std::string>;

class KeptLogsTest : public ::testing::Test {
protected:
    std::string log() const { return (directory / "KESTREL.LOG").string(); }
    void write(const Files& files) const
    {
        for (const auto& [name, text] : files)
            std::ofstream(directory / name, std::ios::binary) << text;
    }
    Files files() const
    {
        Files found;
        for (const auto& entry : fs::directory_iterator(directory)) {
            std::ostringstream text;
            if (entry.is_regular_file())
                text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
            found[entry.path().filename().string()] = entry.is_regular_file() ? text.str() : "(directory)";
        }
        return found;
    }

    TempDirectory temp{"kestrel-kept-"};
    const fs::path& directory = temp.path;
};

struct KeepCase {
    const char* name;
    int keep;
    Files before;
    Files after;
};

void PrintTo(const KeepCase& c, std::ostream* out)
{
    *out << c.name;
}

const KeepCase keepCases[] = {
    {"NoOldLogNothingMoves", 3, {{"KESTREL.LOG.1", "older"}}, {{"KESTREL.LOG.1", "older"}}},
    {"OneOldLogBecomesTheFirst", 3, {{"KESTREL.LOG", "last run"}}, {{"KESTREL.LOG.1", "last run"}}},
    {"TheOlderOnesShiftUp",
     3,
     {{"KESTREL.LOG", "run 3"}, {"KESTREL.LOG.1", "run 2"}, {"KESTREL.LOG.2", "run 1"}},
     {{"KESTREL.LOG.1", "run 3"}, {"KESTREL.LOG.2", "run 2"}, {"KESTREL.LOG.3", "run 1"}}},
    {"MoreThanKeptDropsTheOldest",
     2,
     {{"KESTREL.LOG", "run 3"}, {"KESTREL.LOG.1", "run 2"}, {"KESTREL.LOG.2", "run 1"}},
     {{"KESTREL.LOG.1", "run 3"}, {"KESTREL.LOG.2", "run 2"}}},
    {"AGapIsClosedOnlyAsFarAsItGoes",
     3,
     {{"KESTREL.LOG", "run 3"}, {"KESTREL.LOG.2", "run 1"}},
     {{"KESTREL.LOG.1", "run 3"}, {"KESTREL.LOG.3", "run 1"}}},
    {"KeepZeroMovesNothing",
     0,
     {{"KESTREL.LOG", "run 2"}, {"KESTREL.LOG.1", "run 1"}},
     {{"KESTREL.LOG", "run 2"}, {"KESTREL.LOG.1", "run 1"}}},
};

class KeptLogs : public KeptLogsTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeptLogs, MovesTheLogAsideAndShiftsTheOlderOnes)
{
    write(GetParam().before);
    EXPECT_EQ(KeepOldLogs(log(), GetParam().keep), "");
    EXPECT_EQ(files(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptLogs, ::testing::ValuesIn(keepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name in the way that cannot be replaced (a directory that holds something) stops the shift
// before anything is overwritten, and says why.
TEST_F(KeptLogsTest, AMoveThatFailsLosesNothing)
{
    write({{"KESTREL.LOG", "run 2"}, {"KESTREL.LOG.1", "run 1"}});
    fs::create_directories(directory / "KESTREL.LOG.2" / "inside");
    const std::string failed = KeepOldLogs(log(), 2);
    EXPECT_THAT(failed, ::testing::StartsWith("cannot move " + log() + ".1 to " + log() + ".2: "));
    EXPECT_EQ(files(), (Files{{"KESTREL.LOG", "run 2"}, {"KESTREL.LOG.1", "run 1"}, {"KESTREL.LOG.2", "(directory)"}}));
}

}  // namespace
}  // namespace kestrel::test
