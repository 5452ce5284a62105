// The log at every start: emptied, as it always was, or with [KESTREL] LOGKEEP first kept aside
// as KESTREL.LOG.1, the older ones shifted up and the oldest dropped; a log that cannot be moved
// aside is written on rather than lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/HostFixture.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;

// Starts a node on the directory's KESTREL.INI as often as asked, each run marking its log with
// "run N" and taken down before the next start.
class Restarts {
public:
    explicit Restarts(const std::string& ini) : ini_(WithNodeCall(ini)), host(&ini_) {}

    void Start(int runs)
    {
        for (int run = 0; run < runs; ++run) {
            if (!host.form) {
                Node::Options options;
                options.workingDirectory = host.directory.string();
                host.form = std::make_unique<Node>(host.loop, std::move(options));
            }
            ::testing::internal::CaptureStderr();
            host.form->Start();
            err = ::testing::internal::GetCapturedStderr();
            host.form->Log().PutLog(1, "run " + std::to_string(++runs_));
            host.form->Stop();
            // The run's last lines, those of the node taken down, go to its own log.
            host.form.reset();
        }
    }

    // The runs each log file marks, by file name; an empty list for a file without a mark.
    std::map<std::string, std::vector<std::string>> Runs() const
    {
        std::map<std::string, std::vector<std::string>> found;
        for (const auto& entry : std::filesystem::directory_iterator(host.directory)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("KESTREL.LOG", 0) != 0 || !entry.is_regular_file())
                continue;
            std::vector<std::string>& marks = found[name];
            for (const std::string& line : LoggedMessages(entry.path().string()))
                if (line.rfind("run ", 0) == 0)
                    marks.push_back(line);
        }
        return found;
    }

    std::string err;

private:
    std::string ini_;
    int runs_ = 0;

public:
    HostFixture host;
};

using RunsByFile = std::map<std::string, std::vector<std::string>>;

struct StartCase {
    const char* name;
    std::string ini;
    int starts;
    RunsByFile runs;
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

const StartCase startCases[] = {
    {"WithoutLogKeepTheLogHoldsOneRun", "[KESTREL]\nDEBUG=YES\n", 3, {{"KESTREL.LOG", {"run 3"}}}},
    {"LogKeepZeroIsTheSame", "[KESTREL]\nDEBUG=YES\nLOGKEEP=0\n", 3, {{"KESTREL.LOG", {"run 3"}}}},
    {"TheFirstStartHasNoOldLog", "[KESTREL]\nDEBUG=YES\nLOGKEEP=2\n", 1, {{"KESTREL.LOG", {"run 1"}}}},
    {"OneOldLogIsKept",
     "[KESTREL]\nDEBUG=YES\nLOGKEEP=2\n",
     2,
     {{"KESTREL.LOG", {"run 2"}}, {"KESTREL.LOG.1", {"run 1"}}}},
    {"MoreStartsThanKeptDropTheOldest",
     "[KESTREL]\nDEBUG=YES\nLOGKEEP=2\n",
     5,
     {{"KESTREL.LOG", {"run 5"}}, {"KESTREL.LOG.1", {"run 4"}}, {"KESTREL.LOG.2", {"run 3"}}}},
    // Without DEBUG nothing is logged and the log is not touched: nothing is moved aside either.
    {"WithoutDebugNothingMoves", "[KESTREL]\nDEBUG=NOT\nLOGKEEP=2\n", 3, {}},
};

class LogAtStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(LogAtStart, KeepsTheRunsBeforeAsAsked)
{
    Restarts node(GetParam().ini);
    node.Start(GetParam().starts);
    EXPECT_EQ(node.Runs(), GetParam().runs);
    EXPECT_EQ(node.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogAtStart, ::testing::ValuesIn(startCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The log of every run starts with the same lines, kept aside or not.
TEST(LogAtStartLines, AKeptLogIsTheWholeRun)
{
    Restarts kept("[KESTREL]\nDEBUG=YES\nLOGKEEP=3\n");
    Restarts plain("[KESTREL]\nDEBUG=YES\n");
    kept.Start(2);
    plain.Start(1);
    // Without the runs' marks, and without the block line that only the kept one shows.
    auto unmarked = [](std::vector<std::string> lines) {
        std::erase_if(lines, [](const std::string& line) {
            return line.rfind("run ", 0) == 0 || line.rfind("{KESTREL} LOG KEEP", 0) == 0;
        });
        return lines;
    };
    const std::vector<std::string> first = LoggedMessages((kept.host.directory / "KESTREL.LOG.1").string());
    EXPECT_EQ(unmarked(first), unmarked(plain.host.Messages()));
    EXPECT_THAT(first, Contains("{KESTREL} LOG KEEP    =3"));
    EXPECT_EQ(unmarked(first), unmarked(kept.host.Messages())) << "both runs log the same";
}

// A name in the way (a directory holding something, where KESTREL.LOG.1 goes) keeps the log from
// being moved aside: the run writes on at its end, and says so in the log and on standard error.
TEST(LogAtStartLines, ALogThatCannotBeMovedAsideIsWrittenOn)
{
    Restarts node("[KESTREL]\nDEBUG=YES\nLOGKEEP=1\n");
    node.Start(1);
    std::filesystem::create_directories(node.host.directory / "KESTREL.LOG.1" / "inside");
    node.Start(1);
    const std::string path = node.host.LogPath();
    const std::string line = "{KESTREL} ERROR The log of the run before is not kept aside (cannot move " + path +
                             " to " + path + ".1: Is a directory), the log is written on at its end";
    EXPECT_THAT(node.Runs(), (RunsByFile{{"KESTREL.LOG", {"run 1", "run 2"}}}));
    EXPECT_THAT(node.host.Messages(), Contains(line));
    EXPECT_EQ(node.err, "Log: " + line + "\n");
}

}  // namespace
}  // namespace kestrel::test
