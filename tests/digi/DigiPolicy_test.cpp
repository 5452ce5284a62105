/*
 * Checks how a node decides whether a heard frame is repeated, on which port, and with what path.
 * Settings go into the node's tables first, then one frame written as text is heard, and the
 * frames sent, the result and the log lines are compared with what is expected. The parameterised
 * table covers the outcomes on the air. The tests after it cover what that table cannot show: the
 * order and trace level of log lines, the reason behind a refusal, offers to the tunnel and the
 * circuits, and copies kept under MODE BRUTUS. The hop count and the list lookups are also called
 * directly, without a frame.
 */
#include "digi/DigiPolicy.h"

#include <functional>
#include <optional>
#include <string_view>

#include "digi/PolicyFixture.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// One row of the table: setup, port, heard and control describe the input, and the last three
// fields what must come of it. In the frame texts a star marks a digipeater that has already
// repeated the frame, so DIGI1 heard and DIGI1* sent means that this node used that hop. With
// outPort 0 the sent text is not looked at.
struct PolicyCase {
    const char* name;
    // Holds either a plain function such as PlainListeners or the combined setup that With builds,
    // so both fit in one column.
    std::function<void(NodeTables&)> setup;
    int port;
    const char* heard;
    std::uint8_t control;
    // An optional keeps two silent outcomes apart: EndOfPath expects no result at all, while
    // NoListenerForTheCall expects NotRepeated, although neither sends a frame.
    std::optional<DigiResult> result;  // none: the repeater is not asked
    int outPort;                       // 0: nothing sent
    const char* sent;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PolicyCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

// An empty optional equals only another empty one, so a row with this value fails as soon as the
// repeater returns a result, even a refusal.
constexpr std::optional<DigiResult> NotAsked = std::nullopt;
constexpr DigiResult NotRepeated = DigiResult::NotRepeated;
constexpr DigiResult WrongPort = DigiResult::WrongPort;
constexpr DigiResult Repeated = DigiResult::Repeated;

class Policy : public ::testing::TestWithParam<PolicyCase> {};

// The node is built inside the body, so no tables, log or sent frames carry over from one row to
// the next.
TEST_P(Policy, RepeatsOrRefuses)
{
    const PolicyCase& c = GetParam();
    PolicyFixture node;
    // Has to come before Hear, because the decision is made and the frame sent while Hear runs.
    c.setup(node.tables);
    node.Hear(c.port, RawFrame(c.heard, c.control));
    // Read once and kept: SentFrames hands over what was sent since the last call, as the MODE
    // BRUTUS test below depends on, so a second call here would come back empty.
    const auto sent = node.SentFrames();
    if (c.outPort == 0)
        EXPECT_THAT(sent, IsEmpty());
    else
        EXPECT_THAT(sent, ElementsAre(SentFrame{c.outPort, c.sent}));
    EXPECT_EQ(node.lastResult, c.result);
    // The counter is checked apart from the frames, since a refusal that still counted as a repeat
    // would pass the two checks above.
    EXPECT_EQ(node.Repeats(), c.outPort == 0 ? 0 : 1);
}

// A counted hop such as WIDE2-2 drops from 2 to 1 and the node's call goes in ahead of it, already
// marked: N0DIG-1*,WIDE2-1. WIDE2-1 is on its last hop, so it is marked as it stands, or replaced
// by N0DIG-1* under CallOnLastHop, and never sent as WIDE2-0. WIDE2 has no hop left and is
// refused. Putting the call in lengthens the path, so with eight digipeaters WIDE3-3 becomes
// WIDE3-2 in place and stays unmarked, open to the next node.
const PolicyCase policyCases[] = {
    // Plain listeners.
    {"CrossPortFromInToOut", PlainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03, Repeated, 2, "N0CALL>APRS,DIGI1*:hi"},
    {"CrossPortFromOutToIn", PlainListeners, 2, "N0CALL>APRS,DIGI1:hi", 0x03, Repeated, 1, "N0CALL>APRS,DIGI1*:hi"},
    {"SamePort", PlainListeners, 3, "N0CALL>APRS,DIGI3:hi", 0x03, Repeated, 3, "N0CALL>APRS,DIGI3*:hi"},
    {"RepeatedHopsPassedOver", PlainListeners, 1, "N0CALL>APRS,WIDE1-1*,DIGI1,WIDE2-1:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,WIDE1-1*,DIGI1*,WIDE2-1:hi"},
    {"EndOfPath", PlainListeners, 1, "N0CALL>APRS,WIDE1-1*,DIGI1*:hi", 0x03, NotAsked, 0, ""},
    {"NoListenerForTheCall", PlainListeners, 1, "N0CALL>APRS,OTHER,DIGI1:hi", 0x03, NotRepeated, 0, ""},
    {"CallsCompareExactly", PlainListeners, 1, "N0CALL>APRS,DIGI1-1:hi", 0x03, NotRepeated, 0, ""},
    {"PortOfNeitherSide", PlainListeners, 4, "N0CALL>APRS,DIGI1:hi", 0x03, WrongPort, 0, ""},
    {"FirstListenerOfTheCallDecides", PlainListeners, 3, "N0CALL>APRS,TWIN:hi", 0x03, WrongPort, 0, ""},
    {"PlainListenerPassesIFramesDespiteUIOnly", With(PlainListeners, UIOnly), 1, "N0CALL>N0CALL-9,DIGI1:hi", 0x00,
     Repeated, 2, "N0CALL>N0CALL-9,DIGI1*:hi"},
    {"ModeSmartSendsNormally", With(PlainListeners, Smart), 1, "N0CALL>APRS,DIGI1:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,DIGI1*:hi"},

    // Allow and deny lists compare base calls.
    {"AllowedBothEnds", With(PlainListeners, Allow({"N0CALL", "APRS"})), 1, "N0CALL-7>APRS-2,DIGI1:hi", 0x03, Repeated,
     2, "N0CALL-7>APRS-2,DIGI1*:hi"},
    {"AllowListWithoutTheDestination", With(PlainListeners, Allow({"N0CALL"})), 1, "N0CALL>APRS,DIGI1:hi", 0x03,
     NotRepeated, 0, ""},
    {"DeniedSource", With(PlainListeners, Deny({"N0CALL"})), 1, "N0CALL-7>APRS,DIGI1:hi", 0x03, NotRepeated, 0, ""},
    {"DeniedDestination", With(PlainListeners, Deny({"APRS"})), 1, "N0CALL>APRS,DIGI1:hi", 0x03, NotRepeated, 0, ""},
    {"DenyListStopsAtItsFirstEmptyEntry", With(PlainListeners, Deny({"XX0XX", "", "N0CALL"})), 1,
     "N0CALL>APRS,DIGI1:hi", 0x03, Repeated, 2, "N0CALL>APRS,DIGI1*:hi"},

    // The APRS road: hop counts, alias list, UI only.
    {"Wide22HandsOnOneHop", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-2:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"Wide22AfterAUsedHop", AprsRulesOn, 2, "N0CALL>APRS,WIDE1-1*,WIDE2-2:hi", 0x03, Repeated, 1,
     "N0CALL>APRS,WIDE1-1*,N0DIG-1*,WIDE2-1:hi"},
    {"Wide21UsesTheLastHop", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,WIDE2-1*:hi"},
    {"Wide2HasNoHopLeft", AprsRulesOn, 1, "N0CALL>APRS,WIDE2:hi", 0x03, NotRepeated, 0, ""},
    {"Trace33HandsOnOneHop", AprsRulesOn, 1, "N0CALL>APRS,TRACE3-3:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,TRACE3-2:hi"},
    {"Trace31UsesTheLastHop", AprsRulesOn, 1, "N0CALL>APRS,TRACE3-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,TRACE3-1*:hi"},
    {"AliasFromTheAliasList", AprsRulesOn, 1, "N0CALL>APRS,RELAY,WIDE2-2:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,RELAY*,WIDE2-2:hi"},
    {"UIFrameWithPollBit", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-2:hi", 0x13, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"UIOnlyRefusesAnIFrameOnACountedHop", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-2:hi", 0x00, NotRepeated, 0, ""},
    {"UIOnlyRefusesAnIFrameOnTheLastHop", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-1:hi", 0x00, NotRepeated, 0, ""},
    {"UIOnlyRefusesAnIFrameOnAListedAlias", AprsRulesOn, 1, "N0CALL>APRS,RELAY:hi", 0x10, NotRepeated, 0, ""},
    {"APRSListenerOfAPlainCallPassesIFrames", AprsRulesOn, 1, "N0CALL>APRS,N0CALL-7:hi", 0x00, Repeated, 2,
     "N0CALL>APRS,N0CALL-7*:hi"},
    {"AlreadyThroughThisNodeKeepsThePath", AprsRulesOn, 1, "N0CALL>APRS,N0DIG-1*,WIDE2-2:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-2*:hi"},
    // AX.25 carries eight digipeaters at most: the node's call goes in only while there is room, and
    // a full path has its count taken down in place, the hop marked as every hop without the call.
    {"SevenDigipeatersTakeTheNodeCallAsEighth", AprsRulesOn, 1, "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,WIDE2-2:hi", 0x03,
     Repeated, 2, "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,N0DIG-1*,WIDE2-1:hi"},
    {"EightDigipeatersCountDownInPlace", With(AprsRulesOn, Listening("WIDE3-3")), 1,
     "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,WIDE3-3:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,WIDE3-2:hi"},
    {"EightDigipeatersCountDownInPlaceMidPath", With(AprsRulesOn, Listening("WIDE3-3")), 1,
     "N0CALL>APRS,R1*,WIDE3-3,R3,R4,R5,R6,R7,R8:hi", 0x03, Repeated, 2, "N0CALL>APRS,R1*,WIDE3-2,R3,R4,R5,R6,R7,R8:hi"},
    {"EightDigipeatersWithTheLastHop", AprsRulesOn, 1, "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,WIDE2-1:hi", 0x03,
     Repeated, 2, "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,WIDE2-1*:hi"},
    {"ElevenDigipeatersAreNotAsked", AprsRulesOn, 1, "N0CALL>APRS,WIDE2-2,R2,R3,R4,R5,R6,R7,R8,R9,R10,R11:hi", 0x03,
     NotAsked, 0, ""},
    {"DenyListBarsTheCountedAlias", With(AprsRulesOn, Deny({"WIDE2"})), 1, "N0CALL>APRS,WIDE2-2:hi", 0x03, NotRepeated,
     0, ""},
    {"NodeCallTooLongForAnAddressKeepsThePath",
     With(AprsRulesOn, [](NodeTables& tables) { tables.NodeCall = "N0DIGIT"; }), 1, "N0CALL>APRS,WIDE2-2:hi", 0x03,
     Repeated, 2, "N0CALL>APRS,WIDE2-2*:hi"},
    {"WidenNOffRepeatsTheAliasUnchanged", With(AprsListeners, [](NodeTables& tables) { tables.Aprs.tracenN = true; }),
     1, "N0CALL>APRS,WIDE2-2:hi", 0x03, Repeated, 2, "N0CALL>APRS,WIDE2-2*:hi"},
    {"AFiveLetterFloodWordMakesWideAPlainCall",
     With(AprsListeners,
          [](NodeTables& tables) {
              // With this word set, WIDE2-2 is no longer taken as a counted hop: the row expects
              // it marked and otherwise unchanged, with no node call put in.
              tables.Aprs.uiFlood = "WIDEX";
              // Counting is switched on, so that it is the word that leaves the alias uncounted.
              // WidenNOffRepeatsTheAliasUnchanged covers the case where counting is off.
              tables.Aprs.widenN = true;
              tables.Aprs.uiOnly = true;
          }),
     1, "N0CALL>APRS,WIDE2-2:hi", 0x00, Repeated, 2, "N0CALL>APRS,WIDE2-2*:hi"},

    // Alias substitution, counted when it gives a WIDEn-N.
    {"SubstitutedAndCounted", Substituting("WIDE3-3", true), 1, "N0CALL>APRS,RELAY:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE3-2:hi"},
    {"SubstitutedOnly", Substituting("WIDE1-1", false), 1, "N0CALL>APRS,RELAY:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE1-1:hi"},
    {"SubstitutedToALastHop", Substituting("WIDE1-1", true), 1, "N0CALL>APRS,RELAY:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,RELAY*:hi"},
    {"SubstitutedToAUsedUpHop", Substituting("WIDE1", true), 1, "N0CALL>APRS,RELAY:hi", 0x03, NotRepeated, 0, ""},

    // The node's call on the last hop of a count: the hop this node used up shows who repeated it.
    {"Wide21LastHopLeavesAsTheNodeCall", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,WIDE2-1:hi", 0x03, Repeated,
     2, "N0CALL>APRS,N0DIG-1*:hi"},
    {"FillInHopLeavesAsTheNodeCall", With(AprsRulesOn, Listening("WIDE1-1"), CallOnLastHop), 1,
     "N0CALL>APRS,WIDE1-1,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"FillInHopWithoutTheSwitchStaysMarked", With(AprsRulesOn, Listening("WIDE1-1")), 1,
     "N0CALL>APRS,WIDE1-1,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,WIDE1-1*,WIDE2-1:hi"},
    {"SecondHopAfterAFillInLeavesAsTheNodeCall", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,N0FIL*,WIDE2-1:hi",
     0x03, Repeated, 2, "N0CALL>APRS,N0FIL*,N0DIG-1*:hi"},
    {"HopsLeftStillHandOnTheCount", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,WIDE2-2:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"Trace31LastHopLeavesAsTheNodeCall", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,TRACE3-1:hi", 0x03,
     Repeated, 2, "N0CALL>APRS,N0DIG-1*:hi"},
    {"LastHopOnAFullPathTakesTheNodeCallInPlace", With(AprsRulesOn, CallOnLastHop), 1,
     "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,WIDE2-1:hi", 0x03, Repeated, 2,
     "N0CALL>APRS,R1*,R2*,R3*,R4*,R5*,R6*,R7*,N0DIG-1*:hi"},
    {"LastHopMidPathKeepsTheRest", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,WIDE2-1,N0FAR,WIDE3-3:hi", 0x03,
     Repeated, 2, "N0CALL>APRS,N0DIG-1*,N0FAR,WIDE3-3:hi"},
    {"LastHopAlreadyThroughThisNodeKeepsTheMark", With(AprsRulesOn, CallOnLastHop), 1,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,N0DIG-1*,WIDE2-1*:hi"},
    {"UsedUpHopIsStillRefused", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,WIDE2:hi", 0x03, NotRepeated, 0, ""},
    {"UncountedAliasKeepsItsMark", With(AprsRulesOn, CallOnLastHop), 1, "N0CALL>APRS,RELAY,WIDE2-2:hi", 0x03, Repeated,
     2, "N0CALL>APRS,RELAY*,WIDE2-2:hi"},
    {"WithoutTheCountTheLastHopKeepsItsMark",
     With(AprsListeners, CallOnLastHop, [](NodeTables& tables) { tables.Aprs.tracenN = true; }), 1,
     "N0CALL>APRS,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,WIDE2-1*:hi"},
    {"SubstitutedToALastHopLeavesAsTheNodeCall", With(Substituting("WIDE1-1", true), CallOnLastHop), 1,
     "N0CALL>APRS,RELAY:hi", 0x03, Repeated, 2, "N0CALL>APRS,N0DIG-1*:hi"},
    {"LastHopWithANodeCallTooLongKeepsTheMark",
     With(AprsRulesOn, CallOnLastHop, [](NodeTables& tables) { tables.NodeCall = "N0DIGIT"; }), 1,
     "N0CALL>APRS,WIDE2-1:hi", 0x03, Repeated, 2, "N0CALL>APRS,WIDE2-1*:hi"},

    // The node's own frames.
    {"OwnFrameIsNotRepeated", With(PlainListeners, DropOwn), 1, "N0DIG-1>APRS,DIGI1:hi", 0x03, NotRepeated, 0, ""},
    {"OwnFrameIsNotRepeatedOnTheAprsRoad", With(AprsRulesOn, DropOwn), 1, "N0DIG-1>APRS,N0FAR*,WIDE2-1:hi", 0x03,
     NotRepeated, 0, ""},
    {"OwnFrameOfAnSsidZeroCall", With(PlainListeners, DropOwn, [](NodeTables& tables) { tables.NodeCall = "N0DIG-0"; }),
     1, "N0DIG>APRS,DIGI1:hi", 0x03, NotRepeated, 0, ""},
    {"OtherSsidOfTheNodeCallIsRepeated", With(PlainListeners, DropOwn), 1, "N0DIG-2>APRS,DIGI1:hi", 0x03, Repeated, 2,
     "N0DIG-2>APRS,DIGI1*:hi"},
    {"NodeCallAsDestinationIsRepeated", With(PlainListeners, DropOwn), 1, "N0CALL>N0DIG-1,DIGI1:hi", 0x03, Repeated, 2,
     "N0CALL>N0DIG-1,DIGI1*:hi"},
    {"OwnFrameRepeatedWithoutTheSwitch", PlainListeners, 1, "N0DIG-1>APRS,DIGI1:hi", 0x03, Repeated, 2,
     "N0DIG-1>APRS,DIGI1*:hi"},
};

// The row's name becomes the end of the test name. GoogleTest wants these names unique and made of
// letters, digits and underscores, so a new row needs a name of its own without blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, Policy, ::testing::ValuesIn(policyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Four verdicts come down to three results, so the digipeater learns less than the decision holds.
TEST(DigiPolicy, DecisionsGiveTheDigipeaterItsResult)
{
    using Verdict = DigiDecision::Verdict;
    // Sets nothing but the verdict and leaves the other members at their defaults, so the result
    // is seen to follow from the verdict alone.
    const auto result = [](Verdict verdict) {
        DigiDecision decision;
        decision.verdict = verdict;
        return decision.Result();
    };
    EXPECT_EQ(result(Verdict::NotRepeated), NotRepeated);
    EXPECT_EQ(result(Verdict::WrongPort), WrongPort);
    EXPECT_EQ(result(Verdict::Repeat), Repeated);
    // A frame the tunnel took has been dealt with, yet the digipeater gets the same result as for
    // a refusal; the verdict keeps the two apart.
    EXPECT_EQ(result(Verdict::Tunnelled), NotRepeated);
}

// Follows WIDE2-2 through the rules: it is split into the call WIDE2 and the count 2, comes back
// as WIDE2-1, and then takes the place of the heard alias. ElementsAre fixes the order and also
// rules out further host lines. Eight of the nine lines need trace level 4, so the test depends on
// the fixture's default level being at least that.
TEST(DigiPolicy, ACountedHopLogsEachRule)
{
    PolicyFixture node;
    AprsRulesOn(node.tables);
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2-2:hi"));
    EXPECT_THAT(node.HostLines(), ElementsAre("{KESTREL} Event <OnDigi>", "{KESTREL} <OnDigi> Hit digipeater list",
                                              "{KESTREL} <OnDigi> Digipeater WIDE2-2 listed as APRS Alias",
                                              "{KESTREL} <APRSFakeDigi> Alias(WIDE2-2) ==> Call(WIDE2) SSID(2)",
                                              "{KESTREL} <APRSFakeDigi> Returning Alias(WIDE2-1) TRUE",
                                              "{KESTREL} <OnDigi> WIDEN-N OK(TRUE) Alias(WIDE2-1)",
                                              "{KESTREL} <OnDigi> Substitution (WIDE2-2->WIDE2-1)",
                                              "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK",
                                              "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"));
}

// WIDE2 carries no SSID, which is read as a count of 0. APRSFakeDigi then refuses and leaves the
// alias as it was, which is why the second line still shows WIDE2.
TEST(DigiPolicy, AUsedUpHopIsRefusedWithItsLine)
{
    PolicyFixture node;
    AprsRulesOn(node.tables);
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2:hi"));
    EXPECT_THAT(node.Logged(), Contains("{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE"));
    EXPECT_THAT(node.Logged(), Contains("{KESTREL} <OnDigi> WIDEN-N OK(FALSE) Alias(WIDE2)"));
}

// The refusal has to fall before the frame is passed on for sending, hence the second check that
// the sending line is missing.
TEST(DigiPolicy, AnIFrameOnTheAPRSRoadIsRefusedWithTheUIOnlyLine)
{
    PolicyFixture node;
    AprsRulesOn(node.tables);
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2-1:hi", 0x00));
    EXPECT_THAT(node.Logged(), Contains("{L2DIGI} Only <UI> Frames allowed"));
    EXPECT_THAT(node.Logged(), Not(Contains("{KESTREL} <OnDigi> Sending the Frame to L2DIGI")));
}

// The line about hitting the digipeater list is written only once a listener matches, so traffic
// meant for other stations leaves a single line behind.
TEST(DigiPolicy, ACallWithoutListenerLogsOnlyTheEvent)
{
    PolicyFixture node;
    PlainListeners(node.tables);
    node.Hear(1, RawFrame("N0CALL>APRS,OTHER:hi"));
    EXPECT_THAT(node.HostLines(), ElementsAre("{KESTREL} Event <OnDigi>"));
}

// Both lines name the two ends in full, SSID included, although the lists compare base calls. In
// the first row N0CALL-7 passes as N0CALL and it is APRS, missing from the list, that causes the
// refusal.
TEST(DigiPolicy, RefusalsByTheListsAreLogged)
{
    struct Case {
        std::function<void(NodeTables&)> lists;
        const char* line;
    };
    const Case cases[] = {
        {Allow({"N0CALL"}), "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) access denied"},
        {Deny({"APRS"}), "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) now allowed"},
    };
    for (const Case& c : cases) {
        // A new node for each row, or the allow list of the first row would still be in force when
        // the second row tests the deny list.
        PolicyFixture node;
        PlainListeners(node.tables);
        c.lists(node.tables);
        node.Hear(1, RawFrame("N0CALL-7>APRS,DIGI1:hi"));
        EXPECT_THAT(node.Logged(), Contains(c.line));
    }
}

// With BRUTUS on, the frame is put in the cache and then sent, and the cache sends it again later
// on its own timer. The expected run is one frame at once, one more after the first timeout, and
// nothing after the second.
TEST(DigiPolicy, ModeBrutusKeepsTheFrameBeforeItIsSent)
{
    PolicyFixture node;
    PlainListeners(node.tables);
    node.tables.Brutus = true;  // as the console's MODE BRUTUS sets it at run time
    // One resend is allowed, which is why the second wait at the end brings no frame.
    node.cache.SetKeepCount(1);
    // In milliseconds, matching the steps of AdvanceMs below. Both cache settings are made before
    // the frame is heard, so that they apply to it.
    node.cache.SetTimeOut(10000);
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    const auto lines = node.Logged();
    // Port 1 is where the frame was heard and port 2 where it goes out; the cache line names both.
    const auto cached =
        std::find(lines.begin(), lines.end(), "{SMART} Caching Port(1) From(N0CALL) -> Port(2) To(APRS)");
    const auto sending = std::find(lines.begin(), lines.end(), "{KESTREL} <OnDigi> Sending the Frame to L2DIGI");
    // Stops the test here if the line is missing, since the comparison of positions below means
    // nothing when the first one is the end of the list.
    ASSERT_NE(cached, lines.end());
    EXPECT_LT(cached, sending);
    EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{2, "N0CALL>APRS,DIGI1*:hi"}));
    // The first timeout passes and the kept copy goes out. SentFrames was emptied by the check
    // above, so this one frame is the resend and not the first sending.
    node.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{2, "N0CALL>APRS,DIGI1*:hi"}));
    node.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), IsEmpty());
}

// Asks the policy directly instead of letting the node hear a frame, because the result handed to
// the digipeater does not tell one refusal from another: NotAllowed, HopsUsedUp and OwnFrame, for
// instance, all arrive there as NotRepeated.
TEST(DigiPolicy, EveryRefusalSaysWhy)
{
    using Reason = DigiDecision::Reason;
    struct Case {
        const char* name;
        std::function<void(NodeTables&)> setup;
        int port;
        const char* from;
        const char* to;
        const char* call;
        std::uint8_t control;
        // Reason::None belongs to the frame that is repeated. Denied and AliasDenied differ in
        // what the deny list hit: an end of the frame in the first, the digipeater's alias in the
        // second.
        Reason reason;
    };
    const Case cases[] = {
        {"Repeated", PlainListeners, 1, "N0CALL", "APRS", "DIGI1", 0x03, Reason::None},
        {"NoListener", PlainListeners, 1, "N0CALL", "APRS", "OTHER", 0x03, Reason::NoListener},
        {"WrongPort", PlainListeners, 4, "N0CALL", "APRS", "DIGI1", 0x03, Reason::WrongPort},
        {"NotAllowed", With(PlainListeners, Allow({"N0CALL"})), 1, "N0CALL", "APRS", "DIGI1", 0x03, Reason::NotAllowed},
        {"Denied", With(PlainListeners, Deny({"N0CALL"})), 1, "N0CALL", "APRS", "DIGI1", 0x03, Reason::Denied},
        {"HopsUsedUp", AprsRulesOn, 1, "N0CALL", "APRS", "WIDE2", 0x03, Reason::HopsUsedUp},
        {"NotUI", AprsRulesOn, 1, "N0CALL", "APRS", "WIDE2-2", 0x00, Reason::NotUI},
        {"AliasDenied", With(AprsRulesOn, Deny({"RELAY"})), 1, "N0CALL", "APRS", "RELAY", 0x03, Reason::AliasDenied},
        {"OwnFrame", With(PlainListeners, DropOwn), 1, "N0DIG-1", "APRS", "DIGI1", 0x03, Reason::OwnFrame},
    };
    for (const Case& c : cases) {
        PolicyFixture node;
        c.setup(node.tables);
        // Decide is given the frame as the digipeater passes it on, with the hop in question
        // already marked, so the star is added here and call is passed separately without it.
        const std::string frame = RawFrame(std::string(c.from) + ">" + c.to + "," + c.call + "*:hi", c.control);
        EXPECT_EQ(node.Decide(c.port, c.call, frame).reason, c.reason) << c.name;
    }
}

// Runs once with a tunnel that takes the frame and once with one that declines. Both passes send
// nothing and give NotRepeated, so the log line at the end is what tells them apart: handled by
// the tunnel, or turned away by the allow list afterwards.
TEST(DigiPolicy, TcpListenerIsOfferedToTheTunnelBeforeAnyOtherRule)
{
    for (const bool taken : {true, false}) {
        PolicyFixture node;
        Listener tcp = MakeListener(1, 2, "WORM");
        tcp.tcp = 1;
        tcp.tcpPort = 8023;
        tcp.auth = 7;
        SetListeners(node.tables, {tcp});
        // Neither N0CALL nor APRS is on this list, so if the lists were consulted first the frame
        // would be refused and the tunnel never offered it.
        node.tables.AllowList[0] = "SOMEBODY";  // the tunnel's road skips the lists
        int offers = 0;
        // Captures locals by reference, which works because the hook is called only while Hear
        // runs below.
        node.offers.tunnel = [&](int port, std::string_view call, const ax25::FrameView& frame,
                                 const Listener& listener) {
            ++offers;
            EXPECT_EQ(port, 1);
            EXPECT_EQ(call, "WORM");
            // The tunnel sees the frame with its own hop marked and the rest of the path
            // untouched: WORM* is followed by FAR.
            EXPECT_EQ(frame.Bytes(), RawFrame("N0CALL>APRS,WORM*,FAR:hi"));
            EXPECT_EQ(listener.tcpPort, 8023);
            EXPECT_EQ(listener.auth, 7);
            return taken;
        };
        node.Hear(1, RawFrame("N0CALL>APRS,WORM,FAR:hi"));
        // Exactly one offer, which also proves that the checks inside the hook have run; a hook
        // never called would fail none of them.
        EXPECT_EQ(offers, 1);
        EXPECT_THAT(node.HostLines(), Contains("{KESTREL} Listener is TCP Enabled"));
        EXPECT_THAT(node.SentFrames(), IsEmpty());
        EXPECT_EQ(node.lastResult, NotRepeated);
        if (taken)
            EXPECT_THAT(node.HostLines(), Contains("{KESTREL} <OnDigi> Frame managed by L2 Worm Router"));
        else  // refused by the tunnel, the frame meets the allow list
            EXPECT_THAT(node.HostLines(), Contains("{KESTREL} CallSigns From(N0CALL) or To(APRS) access denied"));
    }
}

// The circuits come before both sending and caching. A frame they take goes no further; one they
// decline is repeated as though the mode were off.
TEST(DigiPolicy, ModeSmartOffersTheFrameToTheCircuitsFirst)
{
    for (const bool taken : {true, false}) {
        PolicyFixture node;
        PlainListeners(node.tables);
        node.tables.Smart = true;
        // BRUTUS is on as well so that the cache shows the order: a frame the circuits took must
        // not be resent later by the timer.
        node.tables.Brutus = true;
        int offers = 0;
        node.offers.circuits = [&](int in, int out, const ax25::FrameView& frame) {
            ++offers;
            EXPECT_EQ(in, 1);
            EXPECT_EQ(out, 2);
            // The mark is already on the frame when it is offered, just as it would go out on port
            // 2.
            EXPECT_EQ(frame.Bytes(), RawFrame("N0CALL>APRS,DIGI1*:hi"));
            return taken;
        };
        node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
        EXPECT_EQ(offers, 1);
        EXPECT_THAT(node.HostLines(), Contains("{KESTREL} <OnDigi> DigiSmart Activated"));
        if (taken) {
            // A frame the circuits took is neither sent nor kept for BRUTUS.
            EXPECT_EQ(node.lastResult, NotRepeated);
            EXPECT_THAT(node.SentFrames(), IsEmpty());
            EXPECT_THAT(node.HostLines(), Contains("{KESTREL} <OnDigi> DigiSmart Frame Eat"));
            EXPECT_TRUE(node.cache.Entries().empty());
        } else {
            EXPECT_EQ(node.lastResult, Repeated);
            EXPECT_THAT(node.SentFrames(), ElementsAre(SentFrame{2, "N0CALL>APRS,DIGI1*:hi"}));
            // The declined frame is sent and also kept, so a copy waits in the cache for its
            // resend.
            EXPECT_EQ(node.cache.Entries().size(), 1u);
        }
    }
}

// APRSFakeDigi lowers the count inside the string it is given and returns whether the hop may be
// used. WIDE2-1 still returns true and becomes WIDE2-0, a form that callers do not send. A count
// of 0, written or left out, returns false. WIDE-3, WIDE2-X and -3 do not have the counted form
// and return true unchanged.
TEST(DigiPolicy, TheHopCount)
{
    struct Case {
        const char* alias;
        bool result;
        const char* after;
    };
    const Case cases[] = {
        {"WIDE2-2", true, "WIDE2-1"},   {"WIDE2-1", true, "WIDE2-0"},
        {"WIDE7-15", true, "WIDE7-14"}, {"WIDE2", false, "WIDE2"},
        {"WIDE2-0", false, "WIDE2-0"},  {"WIDE-3", true, "WIDE-3"},
        {"WIDE2-X", true, "WIDE2-X"},   {"-3", true, "-3"},
    };
    PolicyFixture node;
    for (const Case& c : cases) {
        // A copy, because the call writes into its argument and the row's own text is still needed
        // for the failure message.
        std::string alias = c.alias;
        EXPECT_EQ(node.policy.APRSFakeDigi(alias), c.result) << c.alias;
        EXPECT_EQ(alias, c.after) << c.alias;
    }
}

// An empty allow list lets every call through except the empty one, and an empty deny list bars
// none but that. Reading ends at the first empty entry, so an allow list of an empty entry
// followed by N0CALL admits Q0QQQ. The SSID is dropped before comparing: XX0XX-1 is denied by
// XX0XX.
TEST(DigiPolicy, AllowAndDenyLookups)
{
    struct Case {
        std::vector<std::string> allow;
        std::vector<std::string> deny;
        const char* call;
        bool allowed;
        bool denied;
    };
    const Case cases[] = {
        {{}, {}, "N0CALL-7", true, false},
        {{}, {}, "", false, true},  // an empty call is never let through
        {{"N0CALL"}, {"XX0XX"}, "N0CALL-7", true, false},
        {{"N0CALL"}, {"XX0XX"}, "XX0XX-1", false, true},
        {{"", "N0CALL"}, {}, "Q0QQQ", true, false},  // the list counts as empty
        {{}, {"n0call"}, "N0CALL", true, false},     // entries keep their case
    };
    for (const Case& c : cases) {
        PolicyFixture node;
        // Allow and Deny return a setup function, which is called at once on this node's tables.
        Allow(c.allow)(node.tables);
        Deny(c.deny)(node.tables);
        EXPECT_EQ(node.policy.FindAllow(c.call), c.allowed) << c.call;
        EXPECT_EQ(node.policy.FindDeny(c.call), c.denied) << c.call;
    }
}

// Here the SSID counts, unlike in the allow and deny lookups: RELAY in the list does not cover
// RELAY-1.
TEST(DigiPolicy, AliasListAndSubstitutionMatchWholeCalls)
{
    PolicyFixture node;
    node.tables.AliasList[0] = "RELAY";
    node.tables.AliasList[1] = "WIDE";
    // The first call is the one looked for and the second its replacement, written into the
    // caller's string. An alias without an entry is left as it was.
    node.tables.AliasSubst[0] = {"RELAY", "WIDE1-1"};
    EXPECT_TRUE(node.policy.IsAPRSAlias("RELAY"));
    EXPECT_FALSE(node.policy.IsAPRSAlias("RELAY-1"));
    EXPECT_FALSE(node.policy.IsAPRSAlias("TRACE"));
    std::string alias = "RELAY";
    node.policy.APRSAliasSubst(alias);
    EXPECT_EQ(alias, "WIDE1-1");
    alias = "RELAY-1";
    node.policy.APRSAliasSubst(alias);
    EXPECT_EQ(alias, "RELAY-1");
}

// Each line has a lowest trace level at which it appears. For the frame refused by the allow list,
// levels 1 and 2 give the refusal alone, level 3 puts the event line before it, and levels 4 and 5
// give all three lines. A used-up hop leaves nothing at levels 1 and 2.
TEST(DigiPolicy, EachTraceLevelKeepsThePolicyLinesUpToIt)
{
    struct Leveled {
        int level;
        const char* line;
    };
    struct Case {
        std::function<void(NodeTables&)> setup;
        const char* heard;
        std::vector<Leveled> lines;
    };
    const Case cases[] = {
        {AprsRulesOn,
         "N0CALL>APRS,WIDE2-2:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater WIDE2-2 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(WIDE2-2) ==> Call(WIDE2) SSID(2)"},
          {4, "{KESTREL} <APRSFakeDigi> Returning Alias(WIDE2-1) TRUE"},
          {4, "{KESTREL} <OnDigi> WIDEN-N OK(TRUE) Alias(WIDE2-1)"},
          {4, "{KESTREL} <OnDigi> Substitution (WIDE2-2->WIDE2-1)"},
          {4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK"},
          {4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"}}},
        {AprsRulesOn,
         "N0CALL>APRS,TRACE3-3:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater TRACE3-3 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(TRACE3-3) ==> Call(TRACE3) SSID(3)"},
          {4, "{KESTREL} <APRSFakeDigi> Returning Alias(TRACE3-2) TRUE"},
          {4, "{KESTREL} <OnDigi> TRACEN-N OK(TRUE) Alias(TRACE3-2)"},
          {4, "{KESTREL} <OnDigi> Substitution (TRACE3-3->TRACE3-2)"},
          {4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK"},
          {4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"}}},
        {AprsRulesOn,
         "N0CALL>APRS,WIDE2:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater WIDE2 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(WIDE2) ==> Call(WIDE2) SSID(0)"},
          {4, "{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE"},
          {4, "{KESTREL} <OnDigi> WIDEN-N OK(FALSE) Alias(WIDE2)"}}},
        {With(PlainListeners, Allow({"N0CALL"})),
         "N0CALL-7>APRS,DIGI1:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {1, "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) access denied"}}},
        {With(PlainListeners, Deny({"APRS"})),
         "N0CALL-7>APRS,DIGI1:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {1, "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) now allowed"}}},
    };
    for (const Case& c : cases) {
        // Level 5 lies above the highest level in the rows, which shows that no further policy
        // lines turn up there.
        for (int trace = 1; trace <= 5; ++trace) {
            PolicyFixture node;
            c.setup(node.tables);
            node.host.Trace = trace;
            node.Hear(1, RawFrame(c.heard));
            // Keeps the order of the row, so the comparison checks sequence as well as presence,
            // and an empty list demands that nothing was logged.
            std::vector<std::string> expected;
            for (const Leveled& l : c.lines)
                if (l.level <= trace)
                    expected.push_back(l.line);
            EXPECT_EQ(node.HostLines(), expected) << c.heard << " trace " << trace;
        }
    }
}

}  // namespace
}  // namespace kestrel::test
