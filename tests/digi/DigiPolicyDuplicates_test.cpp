// The duplicate check of the APRS road, on the loop's manual clock.
#include <functional>

#include "digi/PolicyFixture.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The listeners of the usual paths: WIDE1-1, WIDE2-1 and WIDE2-2 (and the plain N0CALL-7), all
// from port 1 to 2, with the node's call on the last hop and a 30 s window.
void UsualPaths(NodeTables& tables)
{
    With(AprsRulesOn, Listening("WIDE1-1"), CallOnLastHop, DupeSeconds(30))(tables);
}

struct Heard {
    std::int64_t atMs;  // on the loop's clock, from the first frame
    int port;           // the listeners join 1 and 2: the frame leaves on the other
    const char* frame;
    const char* sent;  // nullptr: not repeated
    const char* line;  // the duplicate line, when the frame is refused as one
    std::uint8_t control = 0x03;
};

struct DupeCase {
    const char* name;
    std::function<void(NodeTables&)> setup;
    std::vector<Heard> heard;
};

void PrintTo(const DupeCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const wide = "SRC>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-";
const char* const wideOut = "SRC>APRS,N0DIG-1*,WIDE2-1:!4903.50N/07201.75W-";

const DupeCase dupeCases[] = {
    {"SentTwiceWithinTheWindow",
     UsualPaths,
     {{0, 1, wide, wideOut, nullptr},
      {1000, 1, wide, nullptr, "{KESTREL} <OnDigi> Duplicate of a frame repeated 1 s ago, not repeated"}}},
    {"RelayedToTheNodeByAnotherDigipeater",
     UsualPaths,
     {{0, 1, wide, wideOut, nullptr},
      {2500, 1, "SRC>APRS,N0FIL*,WIDE2-1:!4903.50N/07201.75W-", nullptr,
       "{KESTREL} <OnDigi> Duplicate of a frame repeated 2 s ago, not repeated"}}},
    {"HeardBackOnTheOtherPort",
     UsualPaths,
     {{0, 1, wide, wideOut, nullptr},
      {3000, 2, "SRC>APRS,N0FAR*,WIDE2-1:!4903.50N/07201.75W-", nullptr,
       "{KESTREL} <OnDigi> Duplicate of a frame repeated 3 s ago, not repeated"}}},
    {"JustInsideTheWindow",
     UsualPaths,
     {{0, 1, wide, wideOut, nullptr},
      {29999, 1, wide, nullptr, "{KESTREL} <OnDigi> Duplicate of a frame repeated 29 s ago, not repeated"}}},
    {"AtTheEndOfTheWindow", UsualPaths, {{0, 1, wide, wideOut, nullptr}, {30000, 1, wide, wideOut, nullptr}}},
    // The window runs from the last repeat; a refused copy does not move it.
    {"TheLastRepeatStartsTheWindow",
     UsualPaths,
     {{0, 1, wide, wideOut, nullptr},
      {20000, 1, wide, nullptr, "{KESTREL} <OnDigi> Duplicate of a frame repeated 20 s ago, not repeated"},
      {30000, 1, wide, wideOut, nullptr},
      {45000, 1, wide, nullptr, "{KESTREL} <OnDigi> Duplicate of a frame repeated 15 s ago, not repeated"}}},
    {"OtherInformation",
     UsualPaths,
     {{0, 1, "SRC>APRS,WIDE2-2:hi", "SRC>APRS,N0DIG-1*,WIDE2-1:hi", nullptr},
      {1000, 1, "SRC>APRS,WIDE2-2:hi!", "SRC>APRS,N0DIG-1*,WIDE2-1:hi!", nullptr}}},
    {"OtherSource",
     UsualPaths,
     {{0, 1, "SRC>APRS,WIDE2-2:hi", "SRC>APRS,N0DIG-1*,WIDE2-1:hi", nullptr},
      {1000, 1, "SRC-1>APRS,WIDE2-2:hi", "SRC-1>APRS,N0DIG-1*,WIDE2-1:hi", nullptr}}},
    {"OtherDestination",
     UsualPaths,
     {{0, 1, "SRC>APRS,WIDE2-2:hi", "SRC>APRS,N0DIG-1*,WIDE2-1:hi", nullptr},
      {1000, 1, "SRC>APZ001,WIDE2-2:hi", "SRC>APZ001,N0DIG-1*,WIDE2-1:hi", nullptr}}},
    // A frame through a listener of a plain call is always repeated, and counts as repeated.
    {"PlainCallIsNotChecked",
     UsualPaths,
     {{0, 1, "SRC>APRS,WIDE2-2:hi", "SRC>APRS,N0DIG-1*,WIDE2-1:hi", nullptr},
      {1000, 1, "SRC>APRS,N0CALL-7:hi", "SRC>APRS,N0CALL-7*:hi", nullptr}}},
    {"PlainCallRepeatIsRemembered",
     UsualPaths,
     {{0, 1, "SRC>APRS,N0CALL-7,WIDE2-1:hi", "SRC>APRS,N0CALL-7*,WIDE2-1:hi", nullptr},
      {1000, 1, "SRC>APRS,WIDE2-1:hi", nullptr,
       "{KESTREL} <OnDigi> Duplicate of a frame repeated 1 s ago, not repeated"}}},
    {"ARefusedFrameIsNotRemembered",
     UsualPaths,
     {{0, 1, "SRC>APRS,WIDE2:hi", nullptr, nullptr},
      {1000, 1, "SRC>APRS,WIDE2-2:hi", "SRC>APRS,N0DIG-1*,WIDE2-1:hi", nullptr}}},
    // An I-frame heard again is its link's retry.
    {"IFramesAreNotChecked",
     With(UsualPaths, [](NodeTables& tables) { tables.Aprs.uiOnly = false; }),
     {{0, 1, "SRC>DST,WIDE2-2:hi", "SRC>DST,N0DIG-1*,WIDE2-1:hi", nullptr, 0x00},
      {1000, 1, "SRC>DST,WIDE2-2:hi", "SRC>DST,N0DIG-1*,WIDE2-1:hi", nullptr, 0x00}}},
    {"OffRepeatsEveryCopy",
     With(UsualPaths, DupeSeconds(0)),
     {{0, 1, wide, wideOut, nullptr}, {1000, 1, wide, wideOut, nullptr}}},
};

class Duplicates : public ::testing::TestWithParam<DupeCase> {};

TEST_P(Duplicates, OnlyTheFirstCopyIsRepeated)
{
    const DupeCase& c = GetParam();
    PolicyFixture node;
    c.setup(node.tables);
    std::int64_t now = 0;
    for (const Heard& h : c.heard) {
        node.loop.AdvanceMs(h.atMs - now);
        now = h.atMs;
        node.Hear(h.port, RawFrame(h.frame, h.control));
        if (h.sent)
            EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{3 - h.port, h.sent})) << h.atMs;
        else
            EXPECT_THAT(node.SentFrames(), IsEmpty()) << h.atMs;
        if (h.line)
            EXPECT_THAT(node.HostLines(), Contains(h.line)) << h.atMs;
        else
            EXPECT_THAT(node.HostLines(), Not(Contains(StartsWith("{KESTREL} <OnDigi> Duplicate")))) << h.atMs;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Duplicates, ::testing::ValuesIn(dupeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DigiPolicyDuplicates, ACopyIsRefusedAsADuplicateBeforeItsPathIsTouched)
{
    PolicyFixture node;
    UsualPaths(node.tables);
    const std::string heard = RawFrame("SRC>APRS,WIDE2-2*:hi");
    const DigiDecision first = node.Decide(1, "WIDE2-2", heard);
    EXPECT_EQ(first.reason, DigiDecision::Reason::None);
    EXPECT_TRUE(first.rewrite.Present()) << "the first is repeated with its count taken down";
    node.loop.AdvanceMs(1000);
    const DigiDecision decision = node.Decide(1, "WIDE2-2", heard);
    EXPECT_EQ(decision.reason, DigiDecision::Reason::Duplicate);
    EXPECT_EQ(decision.Result(), DigiResult::NotRepeated);
    EXPECT_FALSE(decision.rewrite.Present());
}

TEST(DigiPolicyDuplicates, TheDuplicateLineIsOfLevelThree)
{
    for (const int trace : {2, 3}) {
        PolicyFixture node;
        UsualPaths(node.tables);
        node.host.Trace = trace;
        node.Hear(1, RawFrame(wide));
        node.Hear(1, RawFrame(wide));
        if (trace == 3) {
            EXPECT_THAT(node.HostLines(),
                        ElementsAre("{KESTREL} Event <OnDigi>",
                                    "{KESTREL} <OnDigi> Duplicate of a frame repeated 0 s ago, not repeated"));
        } else {
            EXPECT_THAT(node.HostLines(), IsEmpty());
        }
    }
}

// A busy channel cannot make the table grow: past its size the oldest repeat is forgotten and the
// frame goes out again, while the newest are still known.
TEST(DigiPolicyDuplicates, TheOldestRepeatIsForgottenWhenTheTableIsFull)
{
    PolicyFixture node;
    UsualPaths(node.tables);
    node.host.Trace = 1;
    node.paths.Log().Trace = 1;
    auto decide = [&](const std::string& info) {
        return node.Decide(1, "WIDE2-2", RawFrame("SRC>APRS,WIDE2-2*:" + info)).reason;
    };
    ASSERT_EQ(decide("first"), DigiDecision::Reason::None);
    for (std::size_t n = 0; n < RecentFrames::Capacity; ++n)
        ASSERT_EQ(decide(std::to_string(n)), DigiDecision::Reason::None) << n;
    node.loop.AdvanceMs(1000);
    EXPECT_EQ(decide(std::to_string(RecentFrames::Capacity - 1)), DigiDecision::Reason::Duplicate);
    EXPECT_EQ(decide("1"), DigiDecision::Reason::Duplicate);
    EXPECT_EQ(decide("first"), DigiDecision::Reason::None);
}

}  // namespace
}  // namespace kestrel::test
