/*
 * Checks the text a beacon composer builds from a beacon's own text and the table of listeners.
 * The table-driven suite and the full-table test call Compose directly; the last test hands the
 * composer to a Beacon and follows the text through a timer tick to the engine and the log. In
 * verbose mode the text gets a carriage return, then one line per listener up to the first free
 * entry.
 */
#include "beacon/BeaconComposer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "beacon/BeaconFixture.h"

namespace kestrel {
namespace {

using ::testing::ElementsAre;

// The tcp and router arguments come in the order the services are printed, but designated
// initializers must follow the struct's declaration, where router stands before tcp.
Listener listener(const std::string& call, int inPort, int outPort, bool aprs, bool tcp, bool router)
{
    return Listener{
        .inPort = inPort, .outPort = outPort, .call = call, .alias = {}, .aprs = aprs, .router = router, .tcp = tcp};
}

struct ComposeCase {
    const char* name;
    bool verbose;
    std::vector<Listener> listeners;
    std::string composed;
};

void PrintTo(const ComposeCase& c, std::ostream* out)
{
    *out << c.name;
}

class BeaconTexts : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(BeaconTexts, AreComposedFromTheListenerTable)
{
    const ComposeCase& c = GetParam();
    ListenerTable table{};
    // Entries beyond the copied ones keep their zero values from the braces above, and an inPort
    // of 0 marks the end of the used part.
    std::copy(c.listeners.begin(), c.listeners.end(), table.begin());
    const Logger log;
    EXPECT_EQ(BeaconComposer(log, table, c.verbose).Compose("TEXT"), c.composed);
}

// APRS brings its own trailing blank and ROUTER does not, which is why some lines end in a blank
// before the carriage return. In FreeEntryEndsTheWalk, X has inPort 0, so neither X nor the filled
// entry C behind it is listed.
INSTANTIATE_TEST_SUITE_P(
    Tables, BeaconTexts,
    ::testing::Values(ComposeCase{"NotVerbose", false, {listener("A", 1, 2, true, false, false)}, "TEXT"},
                      ComposeCase{"VerboseEmptyTable", true, {}, "TEXT\r"},
                      ComposeCase{"VerboseTwoListeners",
                                  true,
                                  {listener("A", 1, 2, true, false, false), listener("B", 1, 1, false, true, true)},
                                  "TEXT\rA Ports(1<->2) APRS \rB Ports(1<->1) TCP/IP ROUTER\r"},
                      ComposeCase{"EveryServiceInItsOrder",
                                  true,
                                  {listener("C", 2, 3, true, true, true)},
                                  "TEXT\rC Ports(2<->3) APRS TCP/IP ROUTER\r"},
                      ComposeCase{
                          "NoService", true, {listener("D", 4, 4, false, false, false)}, "TEXT\rD Ports(4<->4) \r"},
                      ComposeCase{"FreeEntryEndsTheWalk",
                                  true,
                                  {listener("A", 1, 2, false, false, false), listener("X", 0, 2, true, false, false),
                                   listener("C", 3, 3, false, false, true)},
                                  "TEXT\rA Ports(1<->2) \r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeaconText, AFullTableGivesALineForEachOfItsListeners)
{
    ListenerTable table{};
    std::string expected = "TEXT\r";
    for (int i = 0; i < MaxListeners; ++i) {
        const std::string call = "N" + std::to_string(i);
        // Ports start at i + 1 because inPort 0 would end the list early. With no free entry left,
        // the walk has to stop at MaxListeners by itself.
        table[i] = listener(call, i + 1, 1, false, false, true);
        expected += call + " Ports(" + std::to_string(i + 1) + "<->1) ROUTER\r";
    }
    const Logger log;
    EXPECT_EQ(BeaconComposer(log, table, true).Compose("TEXT"), expected);
}

class ComposerHook : public test::BeaconFixture {};

TEST_F(ComposerHook, PostsTheComposedText)
{
    EngineWithPorts(1);
    link->Log().Trace = 1;
    Logger host("YES", 2, capture.FileName());
    ListenerTable table{};
    table[0] = listener("N0CALL-2", 1, 2, true, false, false);
    const BeaconComposer composer(host, table, true);
    // Declared after the composer, so it is destroyed first and its pointer to the composer never
    // dangles.
    Beacon composed(loop, *link, &composer);
    composed.Log().CopySettings(beacon.Log());
    composed.Text = "Kestrel";
    // A tick works without starting the beacon, so no timer and no started line come into it.
    composed.TimerTick();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 'M');
    // No Via is set, so this goes as an 'M' message whose data is the composed text alone.
    EXPECT_EQ(sent[0].data, "Kestrel\rN0CALL-2 Ports(1<->2) APRS \r");
    EXPECT_THAT(Logged(), ElementsAre("{L2Beacon} Beacon Timer Tick", "{KESTREL} Event <OnBeacon>",
                                      "{L2Beacon} Post Performed for Port(1)"));
}

}  // namespace
}  // namespace kestrel
