// The simulator program's scenario files.
#include "agwsim/Scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agwsim/FrameText.h"

namespace kestrel::sim {
namespace {

using Action = ScenarioStep::Action;

// One accepted line and the step it must give. A frame step is checked in a test of its own,
// because its result lies in the step's frame and not in these fields.
struct GoodLine {
    const char* name;
    const char* line;
    double seconds;
    Action action;
    int port;
    std::string station;
    std::string toCall;
    std::string text;
};

// GoogleTest finds this by argument lookup and names the failing row with it; without it the
// struct would be dumped as raw bytes.
void PrintTo(const GoodLine& row, std::ostream* out)
{
    *out << row.name;
}

class ScenarioGoodLines : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ScenarioGoodLines, GiveTheStep)
{
    const GoodLine& row = GetParam();
    std::string error;
    const auto step = ParseScenarioLine(row.line, error);
    // Must stop the test here, since the lines below dereference the optional. The parser's reason
    // is shown on failure.
    ASSERT_TRUE(step.has_value()) << error;
    EXPECT_DOUBLE_EQ(step->seconds, row.seconds);
    EXPECT_EQ(step->action, row.action);
    EXPECT_EQ(step->port, row.port);
    EXPECT_EQ(step->station, row.station);
    EXPECT_EQ(step->toCall, row.toCall);
    EXPECT_EQ(step->text, row.text);
}

// In the second row the blanks around the text go, the three inside it stay, and a carriage return
// is added. A send without text still sends that return, as a user pressing Enter would. The last
// row has a leading tab and a trailing "\r", as in a file with CRLF line ends, and neither may
// reach the step.
INSTANTIATE_TEST_SUITE_P(Lines, ScenarioGoodLines,
                         ::testing::Values(GoodLine{"Connect", "0.5 connect 2 USER-1 N0CALL-10", 0.5, Action::Connect,
                                                    2, "USER-1", "N0CALL-10", ""},
                                           GoodLine{"SendKeepsInnerBlanksAndEndsWithCr",
                                                    "3 send 1 USER-1 N0CALL-10  hello   there ", 3, Action::Send, 1,
                                                    "USER-1", "N0CALL-10", "hello   there\r"},
                                           GoodLine{"SendEmptyLine", "3 send 1 USER-1 N0CALL-10", 3, Action::Send, 1,
                                                    "USER-1", "N0CALL-10", "\r"},
                                           GoodLine{"Disconnect", "\t12 disconnect 1 USER-1 N0CALL-10\r", 12,
                                                    Action::Disconnect, 1, "USER-1", "N0CALL-10", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioLine, FrameStepHoldsTheBuiltFrame)
{
    std::string error;
    const auto step = ParseScenarioLine("2 frame 1 N0CALL-1>APRS,RELAY,WIDE2-1:hello world", error);
    ASSERT_TRUE(step.has_value()) << error;
    EXPECT_EQ(step->action, Action::Frame);
    EXPECT_EQ(step->frame, *FrameFromText("N0CALL-1>APRS,RELAY,WIDE2-1:hello world"));
}

// A refused line with an empty error is one to skip, such as a blank or a comment; any other
// refusal carries a reason for the user.
struct BadLine {
    const char* line;
    const char* error;
};

void PrintTo(const BadLine& row, std::ostream* out)
{
    *out << row.line;
}

class ScenarioBadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioBadLines, AreRefusedWithTheReason)
{
    std::string error;
    EXPECT_FALSE(ParseScenarioLine(GetParam().line, error).has_value());
    EXPECT_EQ(error, GetParam().error);
}

// "nan" needs a row of its own because every ordered comparison with it is false, so a plain test
// for a negative time would let it through. In "1 frame A>B:x" the port is missing, so the frame
// text is read as the port and named in the error.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScenarioBadLines,
    ::testing::Values(BadLine{"", ""}, BadLine{"   ", ""}, BadLine{"# a comment", ""},
                      BadLine{"  #2 frame 1 A>B:x", ""}, BadLine{"soon frame 1 A>B:x", "bad time \"soon\""},
                      BadLine{"-1 frame 1 A>B:x", "bad time \"-1\""}, BadLine{"nan frame 1 A>B:x", "bad time \"nan\""},
                      BadLine{"1 frame 0 A>B:x", "bad port \"0\""}, BadLine{"1 frame A>B:x", "bad port \"A>B:x\""},
                      BadLine{"1 frame 1 garbage", "bad frame \"garbage\""},
                      BadLine{"1 jump 1 A B", "unknown action \"jump\""},
                      BadLine{"1 connect 1 USER-1", "station and call expected"},
                      BadLine{"1 disconnect 1 A B extra", "unexpected \"extra\""}));

TEST(Scenario, SortsByTimeKeepingOrderAndReportsBadLines)
{
    std::istringstream in("# demo\n"
                          "5 send 1 A B first\n"
                          "1 connect 1 A B\n"
                          "oops\n"
                          "5 send 1 A B second\n");
    std::vector<std::string> errors;
    const auto steps = ParseScenario(in, errors);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].text, "first\r");
    EXPECT_EQ(steps[2].text, "second\r");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "line 4: bad time \"oops\"");
}

// The demo's scenario plays the example's APRS paths on one radio port for a few minutes: the
// fill-in path, a duplicate within the example's 30 s, the node's own frame, a console session.
TEST(Scenario, DemoFilePlaysTheExampleOnOneRadioPort)
{
    // Found from this source file's path, two folders up, so the test needs the source tree when
    // it runs.
    const auto file = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "examples" / "demo.scenario";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::vector<std::string> errors;
    const auto steps = ParseScenario(in, errors);
    // The message after << is evaluated only when the check fails, and then errors has a front
    // element.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_FALSE(steps.empty());
    // Steps come sorted by time, so the last one gives the length of the demo.
    EXPECT_GE(steps.back().seconds, 120);

    int firstHop[3] = {0, 0, 0};  // WIDE1-1 first, WIDE2-1 first, the node's own call as source
    bool duplicate = false;
    int connects = 0;
    std::vector<std::string> typed;  // what the console's station sends, in order
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ScenarioStep& step = steps[i];
        EXPECT_EQ(step.port, 1) << "line " << step.line;
        if (step.action != Action::Frame) {
            EXPECT_EQ(step.toCall, "N0CALL-10") << "line " << step.line;
            // The comparison adds 1 or 0 to the count.
            connects += step.action == Action::Connect;
            if (step.action == Action::Send)
                typed.push_back(step.text);
            continue;
        }
        const auto frame = ParseFrame(step.frame);
        ASSERT_TRUE(frame.has_value()) << "line " << step.line;
        // Guards the two uses of digipeaters[0] below; it also demands a path of every frame in
        // the demo.
        ASSERT_FALSE(frame->digipeaters.empty()) << "line " << step.line;
        firstHop[0] += frame->digipeaters[0].call == "WIDE1-1";
        firstHop[1] += frame->digipeaters[0].call == "WIDE2-1";
        firstHop[2] += frame->source == "N0CALL-10";
        // Compares with later steps only, so a frame never counts as its own duplicate. The time
        // order lets the loop end at the first step 30 s or more away: frames at 10 s and 39 s can
        // match, those at 10 s and 40 s cannot.
        for (std::size_t j = i + 1; j < steps.size() && steps[j].seconds - step.seconds < 30; ++j)
            duplicate = duplicate || steps[j].frame == step.frame;
    }
    EXPECT_GE(firstHop[0], 1);
    EXPECT_GE(firstHop[1], 1);
    EXPECT_GE(firstHop[2], 1);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(connects, 1);
    // Must stop the test when the list is too short, as back() on an empty vector is undefined.
    ASSERT_GE(typed.size(), 3u);  // a command or two before it
    EXPECT_EQ(typed.back(), "BYE\r");
}

}  // namespace
}  // namespace kestrel::sim
