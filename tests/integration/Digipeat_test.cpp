// Frames in, frames out: the real kestrel digipeating through the AGWPE simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// FramesOut injects this marker after a case's own frames. It takes the RELAY listener that every
// case gets, so it comes out even when the case expects nothing, and "nothing was sent" becomes
// something to wait for. A case with an ALLOW list must admit MARK and APRS, as AllowNeedsBothEnds
// does, or the marker never returns and the wait fails.
const std::string markerText = "MARK>APRS,RELAY:end";
const std::string markerOut = "2:MARK>APRS,RELAY*:end";

struct Injection {
    int port;
    std::string text;
};

// The pieces are joined without separators, so ini and listeners must be whole lines ending in a
// newline. Keys for [KESTREL] have to stand first in ini, since a section header in it ends that
// section.
struct DigiCase {
    const char* name;
    std::string ini;  // after [KESTREL] CALLSIGN=N0CALL-10, before [LISTENER] RELAY=1,2,RELAY
    std::string listeners;
    std::vector<Injection> in;
    std::vector<std::string> out;  // "port:frame" in the order sent
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of a dump of its bytes.
void PrintTo(const DigiCase& c, std::ostream* os)
{
    *os << c.name;
}

// A counted hop above one is rewritten: WIDE2-2 leaves as N0CALL-10*,WIDE2-1. At WIDE2-1 the count
// has run out, so the hop is only marked as WIDE2-1*. With WIDEN-N off even WIDE2-2 is just
// marked. Names must be unique and alphanumeric because they become test names.
const DigiCase cases[] = {
    {"CrossPortOneToTwo", "", "", {{1, "A1>APRS,RELAY:hi"}}, {"2:A1>APRS,RELAY*:hi"}},
    {"CrossPortTwoToOne", "", "", {{2, "A1>APRS,RELAY,WIDE2-1:hi"}}, {"1:A1>APRS,RELAY*,WIDE2-1:hi"}},
    {"NextHopAfterARepeatedOne", "", "", {{1, "A1>APRS,OTHER*,RELAY:hi"}}, {"2:A1>APRS,OTHER,RELAY*:hi"}},
    {"SamePortListener", "", "LOOP=1,1,LOOP\n", {{1, "A1>APRS,LOOP:x"}}, {"1:A1>APRS,LOOP*:x"}},
    {"NoListenerSendsNothing", "", "", {{1, "A1>APRS,OTHER:x"}, {1, "A1>APRS:nopath"}}, {}},
    {"RepeatedHopIsNotRepeatedAgain", "", "", {{1, "A1>APRS,RELAY*:x"}}, {}},
    {"PortMatchingNeitherSendsNothing", "", "PAIR=2,2,PAIR\n", {{1, "A1>APRS,PAIR:x"}}, {}},
    {"DenyBarsSourceAndDestination",
     "DENY=BAD-1\n",
     "",
     {{1, "BAD-3>APRS,RELAY:x"}, {1, "GOOD>BAD,RELAY:x"}, {1, "GOOD>APRS,RELAY:ok"}},
     {"2:GOOD>APRS,RELAY*:ok"}},
    {"AllowNeedsBothEnds",
     "ALLOW=OK1,OK2,MARK,APRS\n",
     "",
     {{1, "OK1>OK2,RELAY:x"}, {1, "OK1>NOTOK,RELAY:x"}, {1, "NOTOK>OK2,RELAY:x"}},
     {"2:OK1>OK2,RELAY*:x"}},
    {"WideCountRewritesThePath",
     "[APRS]\nWIDEN-N=YES\n",
     "W22=1,2,WIDE2-2,APRS\n",
     {{1, "SRC>APRS,WIDE2-2:x"}},
     {"2:SRC>APRS,N0CALL-10*,WIDE2-1:x"}},
    {"WideLastHopStaysMarked",
     "[APRS]\nWIDEN-N=YES\n",
     "W21=1,2,WIDE2-1,APRS\n",
     {{1, "SRC>APRS,WIDE2-1:x"}},
     {"2:SRC>APRS,WIDE2-1*:x"}},
    {"WideUsedUpIsNotRepeated", "[APRS]\nWIDEN-N=YES\n", "W2=1,2,WIDE2,APRS\n", {{1, "SRC>APRS,WIDE2:x"}}, {}},
    {"WideCountOffRepeatsUnchanged",
     "",
     "W22=1,2,WIDE2-2,APRS\n",
     {{1, "SRC>APRS,WIDE2-2:x"}},
     {"2:SRC>APRS,WIDE2-2*:x"}},
    {"TraceCountRewritesThePath",
     "[APRS]\nTRACEN-N=YES\n",
     "T33=1,2,TRACE3-3,APRS\n",
     {{1, "SRC>APRS,TRACE3-3:x"}},
     {"2:SRC>APRS,N0CALL-10*,TRACE3-2:x"}},
    {"AliasListMakesAnAprsAlias",
     "[APRS]\nALIAS=CITY\nWIDEN-N=YES\n",
     "CITY=1,2,CITY,APRS\n",
     {{1, "SRC>APRS,CITY:x"}},
     {"2:SRC>APRS,CITY*:x"}},
    {"SubstitutedAliasIsCounted",
     "[APRS]\nALIAS=CITY\nSUBALIAS=YES\nWIDEN-N=YES\n[APRS_ALIAS]\nCITY=WIDE3-3\n",
     "CITY=1,2,CITY,APRS\n",
     {{1, "SRC>APRS,CITY:x"}},
     {"2:SRC>APRS,N0CALL-10*,WIDE3-2:x"}},
    {"SubstitutedAliasWithoutCount",
     "[APRS]\nALIAS=CITY\nSUBALIAS=YES\n[APRS_ALIAS]\nCITY=WIDE1-1\n",
     "CITY=1,2,CITY,APRS\n",
     {{1, "SRC>APRS,CITY:x"}},
     {"2:SRC>APRS,N0CALL-10*,WIDE1-1:x"}},
};

class Digipeat : public ::testing::TestWithParam<DigiCase> {};

TEST_P(Digipeat, FramesOut)
{
    const DigiCase& c = GetParam();
    asio::io_context context;
    SimNode node(context, c.name);
    std::string ini = "CALLSIGN=N0CALL-10\nTRACE=1\n" + c.ini + "[LISTENER]\nRELAY=1,2,RELAY\n" + c.listeners;
    node.Start(ini);
    // The first four requests are X, G, R and k, as KestrelAgwSim_test expects them. In the AGWPE
    // protocol k asks for raw frames, so nothing is injected before the node has asked to hear it.
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.arrived.size() >= 4; }, 10s))
        << node.node->Stderr();
    for (const Injection& injection : c.in)
        ASSERT_TRUE(node.Inject(injection.port, injection.text)) << injection.text;
    // The node handles frames in order: once the marker is back, every frame before it was decided.
    ASSERT_TRUE(node.Inject(1, markerText));
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            auto s = node.SentFrames();
            return !s.empty() && s.back() == markerOut;
        },
        10s))
        << ::testing::PrintToString(node.SentFrames());
    auto sent = node.SentFrames();
    // With the marker gone, what is left must equal the case's list in number and order, so one
    // extra frame fails the case too.
    sent.pop_back();
    EXPECT_THAT(sent, ElementsAreArray(c.out));
}

INSTANTIATE_TEST_SUITE_P(Cases, Digipeat, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame through two nodes in a row: what the first sends on its port 2 is heard by the second on port 1.
struct TwoHopCase {
    const char* name;
    std::string aprs;
    std::string listenerA;
    std::string listenerB;
    std::string in;
    std::string afterA;
    std::string afterB;
};

void PrintTo(const TwoHopCase& c, std::ostream* os)
{
    *os << c.name;
}

// Node A turns WIDE2-2 into NODEA*,WIDE2-1, so B needs a listener for WIDE2-1, not WIDE2-2. B then
// marks that last hop, and the star moves from NODEA to it. In the trace case the count is still 2
// at B, so B adds its own call and leaves TRACE3-1.
const TwoHopCase twoHops[] = {
    {"Wide", "WIDEN-N=YES\n", "W=1,2,WIDE2-2,APRS\n", "W=1,2,WIDE2-1,APRS\n", "SRC>APRS,WIDE2-2:hi",
     "2:SRC>APRS,NODEA*,WIDE2-1:hi", "2:SRC>APRS,NODEA,WIDE2-1*:hi"},
    {"Trace", "TRACEN-N=YES\n", "T=1,2,TRACE3-3,APRS\n", "T=1,2,TRACE3-2,APRS\n", "SRC>APRS,TRACE3-3:hi",
     "2:SRC>APRS,NODEA*,TRACE3-2:hi", "2:SRC>APRS,NODEA,NODEB*,TRACE3-1:hi"},
};

class TwoHops : public ::testing::TestWithParam<TwoHopCase> {};

TEST_P(TwoHops, ThroughTwoNodes)
{
    const TwoHopCase& c = GetParam();
    asio::io_context context;
    // Both simulators share one io_context, so a single RunUntil serves the two nodes. The
    // suffixes keep their names apart.
    SimNode a(context, std::string(c.name) + "-a");
    SimNode b(context, std::string(c.name) + "-b");
    a.Start("CALLSIGN=NODEA\n[APRS]\n" + c.aprs + "[LISTENER]\n" + c.listenerA);
    b.Start("CALLSIGN=NODEB\n[APRS]\n" + c.aprs + "[LISTENER]\n" + c.listenerB);
    ASSERT_TRUE(RunUntil(
        context, [&] { return a.arrived.size() >= 4 && b.arrived.size() >= 4; }, 10s));
    ASSERT_TRUE(a.Inject(1, c.in));
    ASSERT_TRUE(RunUntil(
        context, [&] { return !a.SentFrames().empty(); }, 10s));
    EXPECT_EQ(a.SentFrames().front(), c.afterA);
    // The data of an AGWPE raw frame has one byte ahead of the AX.25 addresses. It is cut off here
    // because InjectFrame is given the port and the bare frame separately.
    const std::string& raw = a.sim->Sent().front().data;
    ASSERT_TRUE(b.sim->InjectFrame(1, raw.substr(1)));
    ASSERT_TRUE(RunUntil(
        context, [&] { return !b.SentFrames().empty(); }, 10s));
    EXPECT_EQ(b.SentFrames().front(), c.afterB);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoHops, ::testing::ValuesIn(twoHops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Brutus, RepeatsEachFrameKeepMoreTimes)
{
    asio::io_context context;
    SimNode node(context, "brutus");
    // KEEP counts the repeats after the first sending: KEEP=2 gives 1 + 2 = 3 frames.
    node.Start("CALLSIGN=N0CALL-10\nMODE=BRUTUS\n[BRUTUS]\nTIMEOUT=200\nKEEP=2\n[LISTENER]\nRELAY=1,2,RELAY\n");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.arrived.size() >= 4; }, 10s));
    ASSERT_TRUE(node.Inject(1, "A1>B1,RELAY:once"));
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.SentFrames().size() >= 3; }, 10s));
    // Nothing after the keep count is used up.
    RunUntil(
        context, [] { return false; }, 700ms);
    EXPECT_THAT(node.SentFrames(),
                ElementsAreArray({"2:A1>B1,RELAY*:once", "2:A1>B1,RELAY*:once", "2:A1>B1,RELAY*:once"}));
}

TEST(Brutus, AReplyEndsTheOlderEntry)
{
    asio::io_context context;
    SimNode node(context, "brutus-reply");
    // The reply has the source and destination of the first frame swapped, which ends the repeats
    // of the question. The question is therefore sent once and the reply 1 + 3 = 4 times, the five
    // frames waited for below.
    node.Start("CALLSIGN=N0CALL-10\nMODE=BRUTUS\n[BRUTUS]\nTIMEOUT=300\nKEEP=3\n[LISTENER]\nRELAY=1,2,RELAY\n");
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.arrived.size() >= 4; }, 10s));
    ASSERT_TRUE(node.Inject(1, "A1>B1,RELAY:ask"));
    ASSERT_TRUE(node.Inject(2, "B1>A1,RELAY:reply"));
    ASSERT_TRUE(RunUntil(
        context, [&] { return node.SentFrames().size() >= 5; }, 10s));
    // The condition is never true, so this runs for the full second, and its result is ignored. A
    // question still being repeated would show up in the counts below.
    RunUntil(
        context, [] { return false; }, 1000ms);
    const auto sent = node.SentFrames();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "2:A1>B1,RELAY*:ask"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "1:B1>A1,RELAY*:reply"), 4) << ::testing::PrintToString(sent);
}

}  // namespace
}  // namespace kestrel::test
