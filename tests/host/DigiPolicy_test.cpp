/*
 * Runs a complete host against a played engine and checks how it treats frames it is asked to
 * digipeat. A test builds a Node from INI text, feeds it a raw frame through the fake socket, then
 * reads back what was written to the socket and what was logged. The large table covers the
 * outcomes frame by frame, while the single tests look at log lines and their trace levels, the
 * tray icon, the timed re-sends and the lookups called directly on the form. Socket output and log
 * are state shared between steps: hearing a frame empties the log, and reading the sent frames
 * empties the output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Lies outside the 0, 1001 and 1002 that Result can otherwise give, so a table row can expect that
// the policy was never consulted, as for a path whose hops are all used.
constexpr int NotAsked = -1;

// A frame the node sent: its 1-based port and its text.
struct Sent {
    int port;
    std::string text;
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Sent;
// a failed match then shows port and path instead of raw bytes.
void PrintTo(const Sent& sent, std::ostream* out)
{
    *out << "port " << sent.port << ": " << sent.text;
}

// A host started from an INI text, connected to the engine the test plays.
class Node {
public:
    // Keeps its own copy of the text, because the host is given a pointer to it and the caller's
    // string may be a temporary.
    explicit Node(const std::string& ini) : ini_(ini), host(&ini_)
    {
        // The form has to exist before the connection is accepted. What the host writes on
        // connecting is then thrown away, so the first SentFrames call holds only answers to
        // frames the test fed in.
        host.form->FormCreate();
        host.socket->Accept();
        host.socket->TakeWritten();
    }

    // The engine hears a frame on a 1-based port.
    void Hear(int port, const std::string& frame)
    {
        // Emptying the log first leaves only the lines caused by this frame, which Result and the
        // log tests rely on. Start-up lines are lost here, so a test that wants them must read the
        // log before the first Hear.
        Logger::Truncate(host.LogPath());
        // The port byte on the wire counts from 0: port 1 is sent as 0, and SentFrames adds the 1
        // back.
        host.socket->Feed(AgwMessage('K', port - 1, frame));
    }

    // Takes what was written since the last call, so a second call without new traffic gives an
    // empty list. Store the result if it is needed twice.
    std::vector<Sent> SentFrames()
    {
        std::vector<Sent> frames;
        // The host also writes other kinds of message; just the raw frames, kind K, count as sent.
        for (const AgwWire& message : AgwMessages(host.socket->TakeWritten()))
            if (message.kind == 'K')
                frames.push_back({message.portByte + 1, FrameText(message.data)});
        return frames;
    }

    // The policy's result as the engine logs it: not asked, 0, or 1001/1002 told apart by a send.
    int Result(bool sent) const
    {
        // The event line is the sign that the policy was asked at all. Without it the answer is
        // NotAsked, whatever else the log holds.
        const auto lines = host.Messages();
        if (std::find(lines.begin(), lines.end(), "{KESTREL} Event <OnDigi>") == lines.end())
            return NotAsked;
        // The completion line stands for a nonzero result. Its text goes on after the bracket with
        // details that vary, so only the start of the line is compared.
        const bool nonZero = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("L2DIGI Frame processing complete for Digi(", 0) == 0;
        });
        // The log has the same line for 1001 and 1002, so the caller says whether a frame went
        // out. A frame heard on port 4 for DIGI1 logs completion but sends nothing, which gives
        // 1001; without the completion line the result is 0 and the flag is ignored.
        return !nonZero ? 0 : sent ? 1002 : 1001;
    }

    std::vector<std::string> Logged() const { return host.Messages(); }
    TForm1& Form() { return *host.form; }

private:
    // Must stay declared before host: members are built in declaration order and destroyed in
    // reverse, so the text exists for as long as the host that points to it.
    std::string ini_;

public:
    HostFixture host;
};

// The extra keys are joined directly to CALLSIGN, so a nonempty text must end with a newline. The
// sections text has to open with its own header, or its keys would fall into [KESTREL].
std::string NodeIni(const std::string& kestrel, const std::string& sections)
{
    // The case's own [KESTREL] keys come first: the first occurrence of a key wins.
    return "[KESTREL]\n" + kestrel + "CALLSIGN=N0DIG-1\nTRACE=5\n" + sections;
}

// SAME names one port twice, so its repeat leaves on the port it came in on. TWIN is listed twice
// on purpose: a frame for it on port 3 meets the entry for ports 1 and 2 first and is not sent,
// although the second entry has port 3.
const std::string plainListeners =
    "[LISTENER]\nPLAIN=1,2,DIGI1\nSAME=3,3,DIGI3\nTWIN1=1,2,TWIN\nTWIN2=3,4,TWIN\n";
// The fourth field puts a listener on the APRS road. Each hop count to be accepted has its own
// entry, since listener calls are compared with their SSID. NODE carries the mark too but is
// neither a listed alias nor a counted one, which lets a case show that such a call is treated as
// plain.
const std::string aprsListeners =
    "[LISTENER]\nW22=1,2,WIDE2-2,APRS\nW21=1,2,WIDE2-1,APRS\nW2=1,2,WIDE2,APRS\nT33=1,2,TRACE3-3,APRS\n"
    "T31=1,2,TRACE3-1,APRS\nRELAY=1,2,RELAY,APRS\nNODE=1,2,N0CALL-7,APRS\n";
// Built from aprsListeners when the program starts, so it must stay below it; policyCases in turn
// must stay below both. Strings at namespace scope are initialised in the order they appear in the
// file.
const std::string aprsRules = "[APRS]\nALIAS=RELAY\nWIDEN-N=YES\nTRACEN-N=YES\nUI_ONLY=YES\n" + aprsListeners;

// One row of the table: the configuration, the frame heard, and what must come of it. A row with
// outPort 0 leaves sent unread.
struct PolicyCase {
    const char* name;
    std::string kestrel;   // extra [KESTREL] keys
    std::string sections;  // the other sections
    int port;
    const char* heard;
    std::uint8_t control;
    // In the terms of Node::Result: NotAsked, 0 for refused, 1001 for nonzero without a send, 1002
    // for nonzero with one.
    int result;
    int outPort;  // 0: nothing sent
    // The path as it must leave, where an asterisk marks a used hop.
    const char* sent;
};

void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Policy : public ::testing::TestWithParam<PolicyCase> {};

// Plays one row on a fresh host, so no list, cache or log line carries over from another row.
TEST_P(Policy, RepeatsOrRefuses)
{
    const PolicyCase& c = GetParam();
    Node node(NodeIni(c.kestrel, c.sections));
    node.Hear(c.port, RawFrame(c.heard, c.control));
    // Read once and kept, because reading empties the output; the same list then answers both the
    // comparison and the question whether anything was sent.
    const auto sent = node.SentFrames();
    if (c.outPort == 0)
        EXPECT_THAT(sent, IsEmpty());
    else
        EXPECT_THAT(sent, ElementsAre(Sent{c.outPort, c.sent}));
    EXPECT_EQ(node.Result(!sent.empty()), c.result);
}

// Some rows traced: WIDE2-2 counts down to WIDE2-1, and the node's call goes in ahead of it,
// marked used. WIDE2-1 counts down to zero, so no call is inserted and the alias itself is marked.
// RELAY replaced by WIDE3-3 is then counted and leaves as WIDE3-2 behind the node's call, but
// replaced by WIDE1 it has no hop left and is refused. When the node's call is already in the path
// or does not fit an address, the path keeps its calls and WIDE2-2 is only marked used.
const PolicyCase policyCases[] = {
    // Plain listeners.
    {"CrossPortFromInToOut", "", plainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03, 1002, 2, "N0CALL>APRS,DIGI1*:hi"},
    {"CrossPortFromOutToIn", "", plainListeners, 2, "N0CALL>APRS,DIGI1:hi", 0x03, 1002, 1, "N0CALL>APRS,DIGI1*:hi"},
    {"SamePort", "", plainListeners, 3, "N0CALL>APRS,DIGI3:hi", 0x03, 1002, 3, "N0CALL>APRS,DIGI3*:hi"},
    {"RepeatedHopsPassedOver", "", plainListeners, 1, "N0CALL>APRS,WIDE1-1*,DIGI1,WIDE2-1:hi", 0x03, 1002, 2,
     "N0CALL>APRS,WIDE1-1*,DIGI1*,WIDE2-1:hi"},
    {"EndOfPath", "", plainListeners, 1, "N0CALL>APRS,WIDE1-1*,DIGI1*:hi", 0x03, NotAsked, 0, ""},
    {"NoListenerForTheCall", "", plainListeners, 1, "N0CALL>APRS,OTHER,DIGI1:hi", 0x03, 0, 0, ""},
    {"CallsCompareExactly", "", plainListeners, 1, "N0CALL>APRS,DIGI1-1:hi", 0x03, 0, 0, ""},
    {"PortOfNeitherSide", "", plainListeners, 4, "N0CALL>APRS,DIGI1:hi", 0x03, 1001, 0, ""},
    {"FirstListenerOfTheCallDecides", "", plainListeners, 3, "N0CALL>APRS,TWIN:hi", 0x03, 1001, 0, ""},
    {"PlainListenerPassesIFramesDespiteUIOnly", "", "[APRS]\nUI_ONLY=YES\n" + plainListeners, 1,
     "N0CALL>N0CALL-9,DIGI1:hi", 0x00, 1002, 2, "N0CALL>N0CALL-9,DIGI1*:hi"},
    {"ModeSmartSendsNormally", "MODE=SMART\n", plainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03, 1002, 2,
     "N0CALL>APRS,DIGI1*:hi"},

    // Allow and deny lists compare base calls.
    {"AllowedBothEnds", "ALLOW=N0CALL,APRS\n", plainListeners, 1, "N0CALL-7>APRS-2,DIGI1:hi", 0x03, 1002, 2,
     "N0CALL-7>APRS-2,DIGI1*:hi"},
    {"AllowListWithoutTheDestination", "ALLOW=N0CALL\n", plainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03, 0, 0, ""},
    {"DeniedSource", "DENY=N0CALL\n", plainListeners, 1, "N0CALL-7>APRS,DIGI1:hi", 0x03, 0, 0, ""},
    {"DeniedDestination", "DENY=APRS\n", plainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03, 0, 0, ""},
    {"DenyEntryStoredWithoutItsSsid", "DENY=N0CALL-3\n", plainListeners, 1, "N0CALL-7>APRS,DIGI1:hi", 0x03, 0, 0,
     ""},
    {"DenyListStopsAtItsFirstEmptyEntry", "DENY=XX0XX,,N0CALL\n", plainListeners, 1, "N0CALL>APRS,DIGI1:hi", 0x03,
     1002, 2, "N0CALL>APRS,DIGI1*:hi"},

    // The APRS road: hop counts, alias list, UI only.
    {"Wide22HandsOnOneHop", "", aprsRules, 1, "N0CALL>APRS,WIDE2-2:hi", 0x03, 1002, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"Wide22AfterAUsedHop", "", aprsRules, 2, "N0CALL>APRS,WIDE1-1*,WIDE2-2:hi", 0x03, 1002, 1,
     "N0CALL>APRS,WIDE1-1*,N0DIG-1*,WIDE2-1:hi"},
    {"Wide21UsesTheLastHop", "", aprsRules, 1, "N0CALL>APRS,WIDE2-1:hi", 0x03, 1002, 2, "N0CALL>APRS,WIDE2-1*:hi"},
    {"Wide2HasNoHopLeft", "", aprsRules, 1, "N0CALL>APRS,WIDE2:hi", 0x03, 0, 0, ""},
    {"Trace33HandsOnOneHop", "", aprsRules, 1, "N0CALL>APRS,TRACE3-3:hi", 0x03, 1002, 2,
     "N0CALL>APRS,N0DIG-1*,TRACE3-2:hi"},
    {"Trace31UsesTheLastHop", "", aprsRules, 1, "N0CALL>APRS,TRACE3-1:hi", 0x03, 1002, 2,
     "N0CALL>APRS,TRACE3-1*:hi"},
    {"AliasFromTheAliasList", "", aprsRules, 1, "N0CALL>APRS,RELAY,WIDE2-2:hi", 0x03, 1002, 2,
     "N0CALL>APRS,RELAY*,WIDE2-2:hi"},
    {"UIFrameWithPollBit", "", aprsRules, 1, "N0CALL>APRS,WIDE2-2:hi", 0x13, 1002, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-1:hi"},
    {"UIOnlyRefusesAnIFrameOnACountedHop", "", aprsRules, 1, "N0CALL>APRS,WIDE2-2:hi", 0x00, 0, 0, ""},
    {"UIOnlyRefusesAnIFrameOnTheLastHop", "", aprsRules, 1, "N0CALL>APRS,WIDE2-1:hi", 0x00, 0, 0, ""},
    {"UIOnlyRefusesAnIFrameOnAListedAlias", "", aprsRules, 1, "N0CALL>APRS,RELAY:hi", 0x10, 0, 0, ""},
    {"APRSListenerOfAPlainCallPassesIFrames", "", aprsRules, 1, "N0CALL>APRS,N0CALL-7:hi", 0x00, 1002, 2,
     "N0CALL>APRS,N0CALL-7*:hi"},
    {"AlreadyThroughThisNodeKeepsThePath", "", aprsRules, 1, "N0CALL>APRS,N0DIG-1*,WIDE2-2:hi", 0x03, 1002, 2,
     "N0CALL>APRS,N0DIG-1*,WIDE2-2*:hi"},
    {"DenyListBarsTheCountedAlias", "DENY=WIDE2\n", aprsRules, 1, "N0CALL>APRS,WIDE2-2:hi", 0x03, 0, 0, ""},
    {"NodeCallTooLongForAnAddressKeepsThePath", "CALLSIGN=N0DIGIT\n", aprsRules, 1, "N0CALL>APRS,WIDE2-2:hi", 0x03,
     1002, 2, "N0CALL>APRS,WIDE2-2*:hi"},
    {"WidenNOffRepeatsTheAliasUnchanged", "", "[APRS]\nTRACEN-N=YES\n" + aprsListeners, 1, "N0CALL>APRS,WIDE2-2:hi",
     0x03, 1002, 2, "N0CALL>APRS,WIDE2-2*:hi"},
    {"AFiveLetterFloodWordMakesWideAPlainCall", "", "[APRS]\nUIFLOOD=WIDEX\nWIDEN-N=YES\nUI_ONLY=YES\n" + aprsListeners,
     1, "N0CALL>APRS,WIDE2-2:hi", 0x00, 1002, 2, "N0CALL>APRS,WIDE2-2*:hi"},

    // Alias substitution, counted when it gives a WIDEn-N.
    {"SubstitutedAndCounted", "",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\nWIDEN-N=YES\n[APRS_ALIAS]\nRELAY=WIDE3-3\n" + aprsListeners, 1,
     "N0CALL>APRS,RELAY:hi", 0x03, 1002, 2, "N0CALL>APRS,N0DIG-1*,WIDE3-2:hi"},
    {"SubstitutedOnly", "", "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n" + aprsListeners, 1,
     "N0CALL>APRS,RELAY:hi", 0x03, 1002, 2, "N0CALL>APRS,N0DIG-1*,WIDE1-1:hi"},
    {"SubstitutedToALastHop", "",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\nWIDEN-N=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n" + aprsListeners, 1,
     "N0CALL>APRS,RELAY:hi", 0x03, 1002, 2, "N0CALL>APRS,RELAY*:hi"},
    {"SubstitutedToAUsedUpHop", "",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\nWIDEN-N=YES\n[APRS_ALIAS]\nRELAY=WIDE1\n" + aprsListeners, 1,
     "N0CALL>APRS,RELAY:hi", 0x03, 0, 0, ""},
};

// Test names come from the name field, so names must be unique and hold only letters, digits and
// underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, Policy, ::testing::ValuesIn(policyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps the lines starting with {KESTREL}, in order. The engine's own lines start otherwise and
// drop out, so a test can list the policy's lines completely.
std::vector<std::string> HostLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> host;
    for (const std::string& line : lines)
        if (line.rfind("{KESTREL}", 0) == 0)
            host.push_back(line);
    return host;
}

// Reads the start-up log, so it must not call Hear first, which would empty it.
TEST(DigiPolicy, TheEngineIsCreatedRightAfterTheLinkAndSwitchedOn)
{
    Node node(NodeIni("", plainListeners));
    const auto lines = node.Logged();
    const auto created = std::find(lines.begin(), lines.end(), "{KESTREL} AX.25 L2 Digipeater Object Created");
    // Has to stop the test when the line is missing, because the neighbours are reached from this
    // iterator and stepping on from end() is undefined.
    ASSERT_NE(created, lines.end());
    EXPECT_EQ(*std::prev(created), "{KESTREL} Communication with AGWPE Initiated");
    EXPECT_EQ(*std::next(created), "{L2Digi} L2 Digi activated as N0DIG-1");
    TL2Digi* engine = node.Form().Digi();
    ASSERT_NE(engine, nullptr);
    // Without MODE=BRUTUS nothing is to be re-sent, so there is no timer.
    EXPECT_EQ(engine->CacheTimer(), nullptr);
    // The engine writes to the node's log file, which is how its activation line comes to stand
    // among the host's lines above.
    EXPECT_EQ(engine->LogFileName, node.host.LogPath());
}

// ElementsAre demands these lines in this order and no others, so it fixes the path through the
// policy: listener found, alias recognised, hop counted from 2 to 1, alias replaced in the frame,
// frame sent.
TEST(DigiPolicy, ACountedHopLogsEachRule)
{
    Node node(NodeIni("", aprsRules));
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2-2:hi"));
    EXPECT_THAT(HostLines(node.Logged()),
                ElementsAre("{KESTREL} Event <OnDigi>", "{KESTREL} <OnDigi> Hit digipeater list",
                            "{KESTREL} <OnDigi> Digipeater WIDE2-2 listed as APRS Alias",
                            "{KESTREL} <APRSFakeDigi> Alias(WIDE2-2) ==> Call(WIDE2) SSID(2)",
                            "{KESTREL} <APRSFakeDigi> Returning Alias(WIDE2-1) TRUE",
                            "{KESTREL} <OnDigi> WIDEN-N OK(TRUE) Alias(WIDE2-1)",
                            "{KESTREL} <OnDigi> Substitution (WIDE2-2->WIDE2-1)",
                            "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK",
                            "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"));
}

// WIDE2 without an SSID counts as zero hops left. The count answers FALSE and leaves the alias as
// it was, which the second line shows.
TEST(DigiPolicy, AUsedUpHopIsRefusedWithItsLine)
{
    Node node(NodeIni("", aprsRules));
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2:hi"));
    EXPECT_THAT(node.Logged(), Contains("{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE"));
    EXPECT_THAT(node.Logged(), Contains("{KESTREL} <OnDigi> WIDEN-N OK(FALSE) Alias(WIDE2)"));
}

// The same path in a UI frame is repeated, as the table shows, so the control byte 0x00 alone
// causes this refusal. The missing last line proves that the policy stopped before sending.
TEST(DigiPolicy, AnIFrameOnTheAPRSRoadIsRefusedWithTheUIOnlyLine)
{
    Node node(NodeIni("", aprsRules));
    node.Hear(1, RawFrame("N0CALL>APRS,WIDE2-1:hi", 0x00));
    EXPECT_THAT(node.Logged(), Contains("{L2DIGI} Only <UI> Frames allowed"));
    EXPECT_THAT(node.Logged(), Not(Contains("{KESTREL} <OnDigi> Sending the Frame to L2DIGI")));
}

// The list-hit line appears once a listener matches the call. With OTHER unknown, the event line
// must therefore be the only one.
TEST(DigiPolicy, ACallWithoutListenerLogsOnlyTheEvent)
{
    Node node(NodeIni("", plainListeners));
    node.Hear(1, RawFrame("N0CALL>APRS,OTHER:hi"));
    EXPECT_THAT(HostLines(node.Logged()), ElementsAre("{KESTREL} Event <OnDigi>"));
}

// Either end can cause the refusal, and the line names both with their SSIDs. N0CALL-7 passes the
// allow list by its base call, so there the missing APRS is what refuses the frame.
TEST(DigiPolicy, RefusalsByTheListsAreLogged)
{
    struct Case {
        const char* kestrel;
        const char* line;
    };
    const Case cases[] = {
        {"ALLOW=N0CALL\n", "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) access denied"},
        {"DENY=APRS\n", "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) now allowed"},
    };
    for (const Case& c : cases) {
        Node node(NodeIni(c.kestrel, plainListeners));
        node.Hear(1, RawFrame("N0CALL-7>APRS,DIGI1:hi"));
        EXPECT_THAT(node.Logged(), Contains(c.line));
    }
}

// The unsent frame is heard first, while the icon is still the idle one; after a sent frame the
// first check would prove nothing.
TEST(DigiPolicy, TheActivityLightShowsOnlyForFramesSent)
{
    Node node(NodeIni("", plainListeners));
    node.Hear(1, RawFrame("N0CALL>APRS,OTHER:hi"));
    EXPECT_EQ(node.Form().Tray().Current().hIcon, "KESTREL");
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    EXPECT_EQ(node.Form().Tray().Current().hIcon, "KESTRELTRX");
}

// KEEP counts the re-sends and not the first transmission: with KEEP=2 the frame goes out three
// times in all, once at once and once on each of the next two ticks of 10000 ms.
TEST(DigiPolicy, ModeBrutusSendsEachFrameKeepMoreTimes)
{
    Node node(NodeIni("MODE=BRUTUS\n", "[BRUTUS]\nKEEP=2\nTIMEOUT=10000\n" + plainListeners));
    ASSERT_NE(node.Form().Digi()->CacheTimer(), nullptr);
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    const Sent repeated{2, "N0CALL>APRS,DIGI1*:hi"};
    EXPECT_THAT(node.SentFrames(), ElementsAre(repeated));
    std::vector<std::size_t> perTick;
    for (int i = 0; i < 3; ++i) {
        // Moves the host's clock by exactly one TIMEOUT. Reading the output after each step keeps
        // the ticks apart.
        node.host.loop.AdvanceMs(10000);
        const auto sent = node.SentFrames();
        perTick.push_back(sent.size());
        for (const Sent& frame : sent)
            EXPECT_EQ(frame, repeated);
    }
    // The last 0 matters as much as the ones: it shows that the frame leaves the cache once its
    // re-sends are used up.
    EXPECT_THAT(perTick, ElementsAre(1u, 1u, 0u));
}

// The mode is switched on after start-up, so the timer cannot come from the configuration. KEEP=1
// gives one re-send on the first tick and silence on the second.
TEST(DigiPolicy, ModeBrutusChosenAtRunTimeStillSendsAgain)
{
    Node node(NodeIni("", "[BRUTUS]\nKEEP=1\nTIMEOUT=10000\n" + plainListeners));
    ASSERT_EQ(node.Form().Digi()->CacheTimer(), nullptr);
    node.Form().Brutus = true;  // console MODE BRUTUS
    node.Hear(1, RawFrame("N0CALL>APRS,DIGI1:hi"));
    EXPECT_EQ(node.SentFrames().size(), 1u);
    node.host.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), ElementsAre(Sent{2, "N0CALL>APRS,DIGI1*:hi"}));
    node.host.loop.AdvanceMs(10000);
    EXPECT_THAT(node.SentFrames(), IsEmpty());
}

// Calls the count directly. TRUE does not by itself mean that a hop was taken: WIDE-3, WIDE2-X and
// -3 come back TRUE and unchanged. WIDE2-1 does become WIDE2-0 here, yet the table shows it
// leaving as WIDE2-1*, so the zero never reaches the air.
TEST(DigiPolicy, TheHopCount)
{
    struct Case {
        const char* alias;
        bool result;
        const char* after;
    };
    const Case cases[] = {
        {"WIDE2-2", true, "WIDE2-1"},  {"WIDE2-1", true, "WIDE2-0"},  {"WIDE7-15", true, "WIDE7-14"},
        {"WIDE2", false, "WIDE2"},     {"WIDE2-0", false, "WIDE2-0"}, {"WIDE-3", true, "WIDE-3"},
        {"WIDE2-X", true, "WIDE2-X"}, {"-3", true, "-3"},
    };
    Node node(NodeIni("", plainListeners));
    for (const Case& c : cases) {
        // The alias is changed in place, so each case works on a copy and the original text stays
        // available for the failure message.
        std::string alias = c.alias;
        EXPECT_EQ(node.Form().APRSFakeDigi(alias), c.result) << c.alias;
        EXPECT_EQ(alias, c.after) << c.alias;
    }
}

// The two lookups are separate questions, so both answers are given for each call. With no lists
// at all, a call is allowed and not denied. XX0XX-1 is found under XX0XX because the SSID is
// dropped before comparing.
TEST(DigiPolicy, AllowAndDenyLookups)
{
    struct Case {
        const char* kestrel;
        const char* call;
        bool allowed;
        bool denied;
    };
    const Case cases[] = {
        {"", "N0CALL-7", true, false},
        {"", "", false, true},  // an empty call is never let through
        {"ALLOW=N0CALL\nDENY=XX0XX\n", "N0CALL-7", true, false},
        {"ALLOW=N0CALL\nDENY=XX0XX\n", "XX0XX-1", false, true},
        {"ALLOW=,N0CALL\n", "Q0QQQ", true, false},  // the list counts as empty
        {"DENY=n0call\n", "N0CALL", true, false},   // entries keep their case
    };
    for (const Case& c : cases) {
        Node node(NodeIni(c.kestrel, plainListeners));
        EXPECT_EQ(node.Form().FindAllow(c.call), c.allowed) << c.kestrel << c.call;
        EXPECT_EQ(node.Form().FindDeny(c.call), c.denied) << c.kestrel << c.call;
    }
}

// Unlike the allow and deny lists, these two compare the SSID as well: RELAY-1 is neither the
// alias RELAY nor replaced by its substitute. A call without a match is left as it was.
TEST(DigiPolicy, AliasListAndSubstitutionMatchWholeCalls)
{
    Node node(NodeIni("", "[APRS]\nALIAS=RELAY,WIDE\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n" + aprsListeners));
    EXPECT_TRUE(node.Form().IsAPRSAlias("RELAY"));
    EXPECT_FALSE(node.Form().IsAPRSAlias("RELAY-1"));
    EXPECT_FALSE(node.Form().IsAPRSAlias("TRACE"));
    std::string alias = "RELAY";
    node.Form().APRSAliasSubst(alias);
    EXPECT_EQ(alias, "WIDE1-1");
    alias = "RELAY-1";
    node.Form().APRSAliasSubst(alias);
    EXPECT_EQ(alias, "RELAY-1");
}


// Runs each frame at TRACE 1 to 5 and compares the complete list of host lines, so a line that
// shows up too early fails just like one that is missing.
TEST(DigiPolicy, EachTraceLevelKeepsThePolicyLinesUpToIt)
{
    // A line and the lowest TRACE value at which it is logged.
    struct Leveled {
        int level;
        const char* line;
    };
    struct Case {
        const char* kestrel;
        std::string sections;
        const char* heard;
        std::vector<Leveled> lines;
    };
    // The refusals by the lists have level 1, so at TRACE=1 they stand alone, without the event
    // line that precedes them from level 3 on. For the frames with WIDE or TRACE aliases, levels 1
    // and 2 must log no host line at all.
    const Case cases[] = {
        {"", aprsRules, "N0CALL>APRS,WIDE2-2:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater WIDE2-2 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(WIDE2-2) ==> Call(WIDE2) SSID(2)"},
          {4, "{KESTREL} <APRSFakeDigi> Returning Alias(WIDE2-1) TRUE"},
          {4, "{KESTREL} <OnDigi> WIDEN-N OK(TRUE) Alias(WIDE2-1)"},
          {4, "{KESTREL} <OnDigi> Substitution (WIDE2-2->WIDE2-1)"},
          {4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK"},
          {4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"}}},
        {"", aprsRules, "N0CALL>APRS,TRACE3-3:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater TRACE3-3 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(TRACE3-3) ==> Call(TRACE3) SSID(3)"},
          {4, "{KESTREL} <APRSFakeDigi> Returning Alias(TRACE3-2) TRUE"},
          {4, "{KESTREL} <OnDigi> TRACEN-N OK(TRUE) Alias(TRACE3-2)"},
          {4, "{KESTREL} <OnDigi> Substitution (TRACE3-3->TRACE3-2)"},
          {4, "{KESTREL} <OnDigi> SwitchDigi Frame digipeated OK"},
          {4, "{KESTREL} <OnDigi> Sending the Frame to L2DIGI"}}},
        {"", aprsRules, "N0CALL>APRS,WIDE2:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {4, "{KESTREL} <OnDigi> Digipeater WIDE2 listed as APRS Alias"},
          {4, "{KESTREL} <APRSFakeDigi> Alias(WIDE2) ==> Call(WIDE2) SSID(0)"},
          {4, "{KESTREL} <APRSFakeDigi> SSID=0 returning FALSE"},
          {4, "{KESTREL} <OnDigi> WIDEN-N OK(FALSE) Alias(WIDE2)"}}},
        {"ALLOW=N0CALL\n", plainListeners, "N0CALL-7>APRS,DIGI1:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {1, "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) access denied"}}},
        {"DENY=APRS\n", plainListeners, "N0CALL-7>APRS,DIGI1:hi",
         {{3, "{KESTREL} Event <OnDigi>"},
          {4, "{KESTREL} <OnDigi> Hit digipeater list"},
          {1, "{KESTREL} CallSigns From(N0CALL-7) or To(APRS) now allowed"}}},
    };
    for (const Case& c : cases) {
        for (int trace = 1; trace <= 5; ++trace) {
            // This TRACE stands ahead of the TRACE=5 that NodeIni adds and wins as the first
            // occurrence of the key. The case's own keys already end with a newline, so it starts
            // on a line of its own.
            Node node(NodeIni(std::string(c.kestrel) + "TRACE=" + std::to_string(trace) + "\n", c.sections));
            node.Hear(1, RawFrame(c.heard));
            std::vector<std::string> expected;
            // At trace 3 the WIDE2-2 case expects just the event line; at 4 and 5 it expects all
            // nine lines, in the order listed.
            for (const Leveled& l : c.lines)
                if (l.level <= trace)
                    expected.push_back(l.line);
            EXPECT_EQ(HostLines(node.Logged()), expected) << c.heard << " trace " << trace;
        }
    }
}

}  // namespace
}  // namespace kestrel::test
