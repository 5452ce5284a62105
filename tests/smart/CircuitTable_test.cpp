/*
 * Drives the circuit table with hand-built AX.25 frames and checks what it decides, keeps, logs
 * and sends. Hear encodes a frame, decodes it and gives it to Offer; true means the table took the
 * frame over, false that it stays with the engine. Setup brings one circuit between A and B to the
 * wanted state, and the tests then look at the control block, the List text, the "{L2D}" lines and
 * the frames that reached the link. Sent and ClearLog empty what has gathered so far, so they run
 * before the step under test. Time moves only through loop.AdvanceMs, which fires the killer tick
 * and the ends' own timers.
 */
#include "smart/CircuitTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "digi/DigiFixture.h"
#include "support/FrameText.h"

namespace kestrel {

// GoogleTest finds PrintTo by argument-dependent lookup, so both printers must stand in kestrel,
// the namespace around the enums, and not in the test namespace.
static void PrintTo(CircuitTable::CircuitState state, std::ostream* out)
{
    *out << "St(" << static_cast<int>(state) << ")";
}

static void PrintTo(CircuitEnd::LinkState state, std::ostream* out)
{
    *out << "State(" << static_cast<int>(state) << ")";
}

}  // namespace kestrel

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Circuit = CircuitTable::Circuit;
using State = CircuitTable::CircuitState;
using LinkState = CircuitEnd::LinkState;

// Control bytes as the stations send them, P/F set where a station sets it.
constexpr std::uint8_t SABM = 0x3F;
constexpr std::uint8_t UA = 0x73;
constexpr std::uint8_t DISC = 0x53;
constexpr std::uint8_t DM = 0x1F;
constexpr std::uint8_t FRMR = 0x97;
constexpr std::uint8_t UI = 0x03;
constexpr std::uint8_t SABME = 0x7F;  // a kind the codec does not name
// N(R) fills the top three bits over the supervisory pattern 01, so RR(1) is 0x21. Only 0 to 7
// fit: the cast cuts 8 back to RR(0).
constexpr std::uint8_t RR(int nr)
{
    return static_cast<std::uint8_t>(0x01 | (nr << 5));
}
// A clear bit 0 marks an I-frame, with N(S) in bits 1 to 3 and N(R) in bits 5 to 7: I(1, 0) is
// 0x02. An ns of 8 would spill into the P/F bit, so callers keep both numbers within 0 to 7.
constexpr std::uint8_t I(int ns, int nr)
{
    return static_cast<std::uint8_t>((ns << 1) | (nr << 5));
}

// A circuit table on a connected link: station A on port 1 calls station B on port 2 through the
// node N0DIG, whose address is marked repeated in every frame as the policy hands it over.
class CircuitTableTest : public DigiFixture {
protected:
    CircuitTableTest()
    {
        // The log is pointed at the capture before SetActive, which writes a line of its own;
        // ClearLog then removes it, so tests that compare the whole list of lines start from an
        // empty log.
        table.Log().Debug = "YES";
        table.Log().Trace = 5;
        table.Log().LogFileName = capture.FileName();
        table.SetActive(1);
        ClearLog();
    }

    // The result is Offer's own: true when the table took the frame, false when the engine is to
    // handle it. A pid of -1 builds a frame without a PID byte.
    bool Hear(int inPort, int outPort, const std::string& text, std::uint8_t control, int pid = 0xF0)
    {
        const std::string raw = RawFrame(text, control, pid);
        return table.Offer(inPort, outPort, ax25::DecodeFrame(raw));
    }
    // A frame of A's on port 1 for B on port 2, and one of B's the other way; info after ':'.
    bool FromA(std::uint8_t control, const std::string& info = "", int pid = 0xF0)
    {
        // The ':' is added only with text behind it, so an empty info gives a frame without an
        // information part.
        return Hear(1, 2, "A>B,N0DIG*" + (info.empty() ? "" : ":" + info), control, pid);
    }
    bool FromB(std::uint8_t control, const std::string& info = "", int pid = 0xF0)
    {
        return Hear(2, 1, "B>A,N0DIG*" + (info.empty() ? "" : ":" + info), control, pid);
    }

    // A's SABM, and B's UA when established; forgets what was sent and logged.
    void Setup(bool established)
    {
        // Without the UA the circuit stays Allocated; with it, it is Established. Neither result
        // is checked here, as the first two tests cover both steps.
        FromA(SABM);
        if (established)
            FromB(UA);
        Sent();
        ClearLog();
    }

    // The ends write to the same log under another prefix, so exact comparisons see the table's
    // lines alone.
    std::vector<std::string> TableLines() const { return LoggedStarting("{L2D}"); }
    // Blocks are numbered from 1, as in Find, Reset and the Pid of the list, while the array
    // starts at 0. Zero is no valid number here, though Find returns it for "not found".
    const Circuit& Block(int number) const { return table.Circuits()[number - 1]; }

    // Being a member of the derived class, the table is built after the base's loop and link and
    // destroyed before them, so both outlive its circuits.
    CircuitTable table{loop, *link};
};

TEST_F(CircuitTableTest, SabmAllocatesACircuitAndIsRepeated)
{
    EXPECT_FALSE(FromA(SABM));
    const Circuit& block = Block(1);
    EXPECT_EQ(block.state, State::Allocated);
    EXPECT_EQ(block.caller.port, 1);
    EXPECT_EQ(block.caller.call, "A");
    EXPECT_EQ(block.called.port, 2);
    EXPECT_EQ(block.called.call, "B");
    // A new circuit starts with the full countdown; killer ticks lower it and a successful Find
    // fills it up again.
    EXPECT_EQ(block.countdown, table.KeepTicks);
    ASSERT_TRUE(block.callerEnd && block.calledEnd);
    EXPECT_EQ(block.callerEnd->Call(), "A");
    EXPECT_EQ(block.callerEnd->Port(), 1);
    EXPECT_EQ(block.calledEnd->Call(), "B");
    EXPECT_EQ(block.calledEnd->Port(), 2);
    // The ends point at each other without owning: the block's smart pointers hold both, and each
    // passes the frames it accepts to its partner.
    EXPECT_EQ(block.callerEnd->Partner(), block.calledEnd.get());
    EXPECT_EQ(block.calledEnd->Partner(), block.callerEnd.get());
    EXPECT_EQ(block.callerEnd->State(), LinkState::Disconnected);
    EXPECT_TRUE(block.calledEnd->Active());
    // The end facing B speaks in A's name, so A's SABM already gives it its header. The end facing
    // A needs a header from B, and stays without one until B answers.
    EXPECT_EQ(block.calledEnd->TemplateHeader(), RawFrame("A>B,N0DIG*", SABM));
    EXPECT_TRUE(block.callerEnd->TemplateHeader().empty());
    EXPECT_EQ(table.List(), "Pid(1) (1:A)->(2:B) St(1) From[S0 R0-FALSE) To[S0 R0-FALSE) \r");
    // ElementsAre fixes the order as well: the frame is logged and looked up before the circuit is
    // created, and the header is stored last.
    EXPECT_THAT(TableLines(),
                ElementsAre("{L2D} From(1:A) To(2:B) VIA(N0DIG) Kind(U) R(0) S(0) Type(SABM) PID(00) Len(0)",
                            "{L2D} <SABM> Detected", "{L2D} Not Found", "{L2D} AX.25 not found, creating it",
                            "{L2D} Storing Header for TO"));
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(CircuitTableTest, CalledStationsUaEstablishesTheCircuitAndIsRepeated)
{
    Setup(false);
    EXPECT_FALSE(FromB(UA));
    const Circuit& block = Block(1);
    EXPECT_EQ(block.state, State::Established);
    EXPECT_EQ(block.callerEnd->State(), LinkState::Connected);
    EXPECT_EQ(block.calledEnd->State(), LinkState::Connected);
    // B's UA supplies the header that was still lacking, addressed B>A, with which the node can
    // now answer A in B's name.
    EXPECT_EQ(block.callerEnd->TemplateHeader(), RawFrame("B>A,N0DIG*", UA));
    EXPECT_TRUE(WasLogged("{L2D} To->From with UA Starting"));
    EXPECT_EQ(table.List(), "Pid(1) (1:A)->(2:B) St(4) From[S0 R0-FALSE) To[S0 R0-FALSE) \r");
    EXPECT_THAT(Sent(), IsEmpty());
}

// The way a circuit's ends hand frames over is the table's when the circuit is made.
TEST_F(CircuitTableTest, NewCircuitsHandOverTheWayTheTableIsSet)
{
    using HandOver = CircuitEnd::HandOver;
    Setup(true);
    EXPECT_EQ(Block(1).callerEnd->HandOverWay(), HandOver::Eager);
    EXPECT_EQ(Block(1).calledEnd->HandOverWay(), HandOver::Eager);

    table.HandOverWay = HandOver::Ax25;
    EXPECT_EQ(Block(1).callerEnd->HandOverWay(), HandOver::Eager) << "a circuit made before keeps its way";
    // The block must be freed first: a second SABM for a circuit that still exists makes no new
    // ends, so the changed setting would not show.
    table.Reset(1);
    Setup(true);
    EXPECT_EQ(Block(1).callerEnd->HandOverWay(), HandOver::Ax25);
    EXPECT_EQ(Block(1).calledEnd->HandOverWay(), HandOver::Ax25);
}

// An I-frame of an established circuit is taken: the node acknowledges it on the hop it came from
// and sends it on, as it was heard, on the other.
struct Taken {
    const char* name;
    bool fromA;
    const char* line;
    int onwardPort;
    const char* onward;  // the I-frame as it goes on
    int backPort;
    const char* back;  // the node's RR(1), addressed as if from the other station
    const char* list;
};

// Runs the same exchange once in each direction; the rows mirror ports, calls and the From and To
// halves of the list.
class CircuitTaken : public CircuitTableTest, public ::testing::WithParamInterface<Taken> {};

TEST_P(CircuitTaken, IFrameIsAcknowledgedByTheNodeAndSentOn)
{
    const Taken& row = GetParam();
    Setup(true);
    EXPECT_TRUE(row.fromA ? FromA(I(0, 0), "hello") : FromB(I(0, 0), "hello"));
    EXPECT_TRUE(WasLogged(row.line));
    const auto sent = Sent();
    // An assertion and not an expectation, because the checks below index both messages.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, 'K');
    // The port byte on the wire counts from 0 and the table's ports from 1, so byte 1 stands for
    // port 2.
    EXPECT_EQ(sent[0].portByte + 1, row.onwardPort);
    EXPECT_EQ(Hex(sent[0].data), Hex(RawFrame(row.onward, I(0, 0))));
    EXPECT_EQ(sent[1].kind, 'K');
    EXPECT_EQ(sent[1].portByte + 1, row.backPort);
    // RR(1) names the next frame expected and so acknowledges frame 0. It goes out after the
    // onward copy, without waiting for the other station's own acknowledgement.
    EXPECT_EQ(Hex(sent[1].data), Hex(RawFrame(row.back, RR(1))));
    // Only the end that accepted the frame moves its receive number from R0 to R1; its partner has
    // heard nothing from its own station yet.
    EXPECT_EQ(table.List(), row.list);
}

INSTANTIATE_TEST_SUITE_P(Directions, CircuitTaken,
                         ::testing::Values(Taken{"OfTheCallingStation", true, "{L2D} From->To Frame, Posted at lpFrom",
                                                 2, "A>B,N0DIG*:hello", 1, "B>A,N0DIG*",
                                                 "Pid(1) (1:A)->(2:B) St(4) From[S0 R1-FALSE) To[S0 R0-FALSE) \r"},
                                           Taken{"OfTheCalledStation", false, "{L2D} To->From Frame, Posted at lpTo", 1,
                                                 "B>A,N0DIG*:hello", 2, "A>B,N0DIG*",
                                                 "Pid(1) (1:A)->(2:B) St(4) From[S0 R0-FALSE) To[S0 R1-FALSE) \r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames the table leaves to the engine: the result is false, nothing is sent and the circuit
// stays as it was.
struct Passthru {
    const char* name;
    bool established;  // the circuit the frame meets
    int inPort;
    int outPort;
    const char* text;
    std::uint8_t control;
    int pid;
    const char* line;  // the table's line that says why; empty: none beyond the decode line
};

// Each row meets a circuit already in block 1, so a frame that wrongly changed or ended it would
// show in the comparison with the state before.
class CircuitPassthru : public CircuitTableTest, public ::testing::WithParamInterface<Passthru> {};

TEST_P(CircuitPassthru, FrameIsLeftToTheEngine)
{
    const Passthru& row = GetParam();
    Setup(row.established);
    const std::string before = table.List();
    // The list does not show templates, so the header is compared separately. It catches a UA from
    // the wrong station, which must not become the caller's header.
    const std::string fromTemplate = Block(1).callerEnd->TemplateHeader();

    EXPECT_FALSE(Hear(row.inPort, row.outPort, row.text, row.control, row.pid));

    const auto lines = TableLines();
    // The decode line is expected for every row, and back() on an empty vector would be undefined,
    // so the test stops here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    if (*row.line != '\0') {
        EXPECT_EQ(lines.back(), row.line);
    }
    // Matters most for the UA from A: only the called station may complete the connection, so the
    // same control byte from the caller must not start the ends.
    EXPECT_FALSE(WasLogged("{L2D} To->From with UA Starting"));
    EXPECT_EQ(table.List(), before);
    EXPECT_EQ(Block(1).callerEnd->TemplateHeader(), fromTemplate);
    EXPECT_THAT(Sent(), IsEmpty());
}

// The rows go from frames too early for the circuit, through kinds the table does not carry, to
// frames that belong to no circuit. The last three change one part of the key each: the call, the
// port, and the SSID, where A-1 is not A. Even where the line says "discarded", Offer returns
// false.
INSTANTIATE_TEST_SUITE_P(Frames, CircuitPassthru,
                         ::testing::Values(Passthru{"UaOfTheCallingStation", false, 1, 2, "A>B,N0DIG*", UA, -1, ""},
                                           Passthru{"RrOfTheCalledStationBeforeItsUa", false, 2, 1, "B>A,N0DIG*", RR(0),
                                                    -1, "{L2D} Link not established yet, passthru frame"},
                                           Passthru{"IFrameBeforeTheUa", false, 1, 2, "A>B,N0DIG*:x", I(0, 0), 0xF0,
                                                    "{L2D} Link not established yet, passthru frame"},
                                           Passthru{"NetRomIFrame", true, 1, 2, "A>B,N0DIG*:x", I(0, 0), 0xCF,
                                                    "{L2D} Non Layer 2 AX.25, passthru"},
                                           Passthru{"UiFrame", true, 1, 2, "A>B,N0DIG*:x", UI, 0xF0,
                                                    "{L2D} UNPROTO, passthru"},
                                           Passthru{"SecondSabmDoesNotResetTheCircuit", true, 1, 2, "A>B,N0DIG*", SABM,
                                                    -1, "{L2D} Unknown frame type (SABM), discarded"},
                                           Passthru{"KindWithoutAName", true, 1, 2, "A>B,N0DIG*", SABME, -1,
                                                    "{L2D} Unknown frame type (), discarded"},
                                           Passthru{"OtherStation", true, 1, 2, "C>B,N0DIG*:x", I(0, 0), 0xF0,
                                                    "{L2D} AX.25 L2D Circuit not found passthru frame"},
                                           Passthru{"SameStationsOnOtherPorts", true, 3, 2, "A>B,N0DIG*:x", I(0, 0),
                                                    0xF0, "{L2D} AX.25 L2D Circuit not found passthru frame"},
                                           Passthru{"CallsCompareExactly", true, 1, 2, "A-1>B,N0DIG*:x", I(0, 0), 0xF0,
                                                    "{L2D} AX.25 L2D Circuit not found passthru frame"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CircuitTableTest, FramesTooShortToDecodeFindNoCircuit)
{
    Setup(true);
    // A raw frame has one byte before its addresses. The lengths are nothing at all, that byte
    // alone, two addresses without a control byte (1 + 14 = 15), and a cut after 20 bytes, inside
    // the digipeater's address.
    const std::string frames[] = {std::string(), std::string(1, '\0'), std::string(15, '\0'),
                                  RawFrame("A>B,N0DIG*", SABM).substr(0, 20)};
    for (const std::string& frame : frames) {
        EXPECT_FALSE(table.Offer(1, 2, ax25::DecodeFrame(frame))) << Hex(frame);
        // Block 2 is the first free one, so a circuit made by mistake would appear there.
        EXPECT_EQ(Block(2).state, State::Free) << Hex(frame);
    }
    EXPECT_EQ(Block(1).state, State::Established);
    EXPECT_THAT(Sent(), IsEmpty());
}

// A frame that ends the connection ends the circuit, from either station, and is repeated.
struct Ending {
    const char* name;
    bool established;
    bool fromA;
    std::uint8_t control;
};

// The rows cover both stations and each ending kind, and also a DM that turns down a circuit still
// waiting for its UA.
class CircuitEnding : public CircuitTableTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(CircuitEnding, DestroysBothVirtualTncsAndIsRepeated)
{
    const Ending& row = GetParam();
    Setup(row.established);
    // On an established circuit this leaves a frame that B has not acknowledged, so the called end
    // has something queued and a timer to stop. In the row without a UA the frame is only passed
    // through and nothing is queued.
    FromA(I(0, 0), "queued for B");
    Sent();
    ClearLog();

    EXPECT_FALSE(row.fromA ? FromA(row.control) : FromB(row.control));

    const Circuit& block = Block(1);
    EXPECT_EQ(block.state, State::Free);
    EXPECT_FALSE(block.callerEnd);
    EXPECT_FALSE(block.calledEnd);
    EXPECT_EQ(block.caller.port, 0);
    EXPECT_EQ(block.called.port, 0);
    EXPECT_TRUE(block.caller.call.empty() && block.called.call.empty());
    EXPECT_EQ(table.List(), "");
    EXPECT_THAT(TableLines(), ::testing::Contains("{L2D} DISC/DM/FRMR Detected Destroying Hop-To-Hop Link"));
    EXPECT_TRUE(WasLogged("{L2D} <DestroyLink>"));
    // The ends' timers went with them: nothing is sent again.
    loop.AdvanceMs(10 * 60000);
    EXPECT_THAT(Sent(), IsEmpty());
    // Later frames of the connection find no circuit.
    EXPECT_FALSE(FromA(I(1, 0), "late"));
    EXPECT_TRUE(WasLogged("{L2D} AX.25 L2D Circuit not found passthru frame"));
    // The lookup from B's side must fail too, as a circuit can be found from both directions.
    EXPECT_EQ(table.Find(2, "B", "A", 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, CircuitEnding,
                         ::testing::Values(Ending{"DiscOfTheCallingStation", true, true, DISC},
                                           Ending{"DiscOfTheCalledStation", true, false, DISC},
                                           Ending{"DmOfTheCalledStation", true, false, DM},
                                           Ending{"FrmrOfTheCallingStation", true, true, FRMR},
                                           Ending{"DmRefusingTheSabm", false, false, DM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CircuitTableTest, AnEndedCircuitsBlockIsTakenAgain)
{
    Setup(true);
    FromB(DISC);
    // The call now runs the other way, from B to A. The list must show the new caller first and
    // both ends back at S0 R0, with nothing left of the circuit that used the block before.
    EXPECT_FALSE(Hear(2, 1, "B>A,N0DIG*", SABM));
    EXPECT_EQ(table.List(), "Pid(1) (2:B)->(1:A) St(1) From[S0 R0-FALSE) To[S0 R0-FALSE) \r");
}

TEST_F(CircuitTableTest, FindMatchesEitherDirectionAndRefreshesTheCountdown)
{
    Setup(true);
    struct Lookup {
        int inPort;
        const char* from;
        const char* to;
        int outPort;
        int block;
    };
    // The first two rows are the circuit from either side. The others miss by one detail each:
    // ports swapped against the calls, a lower-case letter, an explicit "-0", another call,
    // another port.
    const Lookup lookups[] = {
        {1, "A", "B", 2, 1}, {2, "B", "A", 1, 1},   {2, "A", "B", 1, 0}, {1, "B", "A", 2, 0},
        {1, "a", "B", 2, 0}, {1, "A", "B-0", 2, 0}, {1, "A", "C", 2, 0}, {1, "A", "B", 3, 0},
    };
    // Six rows in a row miss, and a circuit lasts five ticks without a hit, so the Find at the top
    // of each round also keeps the circuit alive until the end of the loop.
    for (const Lookup& lookup : lookups) {
        // A find, then a killer tick: the countdown one short of full.
        ASSERT_EQ(table.Find(1, "A", "B", 2), 1);
        loop.AdvanceMs(table.KillerInterval);
        ASSERT_EQ(Block(1).countdown, table.KeepTicks - 1);
        EXPECT_EQ(table.Find(lookup.inPort, lookup.from, lookup.to, lookup.outPort), lookup.block)
            << lookup.inPort << ":" << lookup.from << " > " << lookup.outPort << ":" << lookup.to;
        // Only a hit refills the countdown. A failed lookup must leave it one short, or frames of
        // strangers would keep an idle circuit in the table.
        EXPECT_EQ(Block(1).countdown, lookup.block != 0 ? table.KeepTicks : table.KeepTicks - 1);
    }
    EXPECT_TRUE(WasLogged("{L2D} Not Found"));
}

// Every circuit is found from either of its stations and, once it ended, however it ended, from
// neither; a block taken again is found under its new stations only.
TEST_F(CircuitTableTest, FindFollowsEveryCircuitInAndOut)
{
    Hear(1, 2, "A>B,N0DIG*", SABM);  // block 1
    Hear(1, 2, "C>B,N0DIG*", SABM);  // block 2
    Hear(2, 1, "A>B,N0DIG*", SABM);  // the same calls on the other ports: block 3
    Hear(2, 1, "B>A,N0DIG*", SABM);  // block 1's stations the other way round: no new circuit
    EXPECT_EQ(Block(4).state, State::Free);
    // Asks for three circuits from both sides, so the six results come in pairs and a circuit
    // still known from one side only would show as an uneven pair.
    auto found = [&] {
        return std::vector<int>{table.Find(1, "A", "B", 2), table.Find(2, "B", "A", 1), table.Find(1, "C", "B", 2),
                                table.Find(2, "B", "C", 1), table.Find(2, "A", "B", 1), table.Find(1, "B", "A", 2)};
    };
    EXPECT_THAT(found(), ElementsAre(1, 1, 2, 2, 3, 3));

    table.Reset(1);
    EXPECT_THAT(found(), ElementsAre(0, 0, 2, 2, 3, 3));
    // The new circuit goes into the lowest free block, which is 1 again, yet the old pair A and B
    // must still find nothing there.
    Hear(1, 2, "D>B,N0DIG*", SABM);
    EXPECT_EQ(table.Find(2, "B", "D", 1), 1);
    EXPECT_THAT(found(), ElementsAre(0, 0, 2, 2, 3, 3));

    // Block 2 was opened by C, so this DISC comes from its called station and must remove the
    // entries of both directions.
    Hear(2, 1, "B>C,N0DIG*", DISC);
    EXPECT_THAT(found(), ElementsAre(0, 0, 0, 0, 3, 3));

    table.SetActive(1);
    EXPECT_THAT(found(), ElementsAre(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(table.Find(1, "D", "B", 2), 0);
}

TEST_F(CircuitTableTest, TheHundredAndFirstCircuitIsDigipeatedPlainly)
{
    for (int n = 1; n <= CircuitTable::MaxCircuits; ++n)
        EXPECT_FALSE(Hear(1, 2, "S" + std::to_string(n) + ">D,N0DIG*", SABM));
    // Blocks are handed out in order, so station Sn sits in block n; the later checks on 57 and 37
    // rely on this.
    for (int n = 1; n <= CircuitTable::MaxCircuits; ++n)
        ASSERT_EQ(Block(n).caller.call, "S" + std::to_string(n));
    EXPECT_EQ(table.Find(2, "D", "S57", 1), 57);
    const std::string full = table.List();
    ClearLog();

    EXPECT_FALSE(Hear(1, 2, "S101>D,N0DIG*", SABM));
    // The refusal takes two lines, first from the search for a free block and then from the SABM
    // handling. Earlier lines belong to the decode and the lookup, so only the tail is compared.
    const auto lines = TableLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "{L2D} Not Free entry Found to be allocated");
    EXPECT_EQ(lines.back(), "{L2D} <SABM> Can not create Virtual TNCs <PassThru>");
    EXPECT_EQ(table.List(), full);

    // A circuit that ends makes room for the next one, in its block.
    table.Reset(37);
    EXPECT_FALSE(Hear(1, 2, "S101>D,N0DIG*", SABM));
    EXPECT_EQ(Block(37).caller.call, "S101");
    EXPECT_EQ(Block(37).state, State::Allocated);
    EXPECT_EQ(table.Find(1, "S101", "D", 2), 37);
    EXPECT_EQ(table.Find(1, "S37", "D", 2), 0);
}

TEST_F(CircuitTableTest, ResetEndsOnlyACircuitInUse)
{
    Setup(true);
    const std::string before = table.List();
    // Numbers outside 1 to 100 return without a line in the log, unlike a valid number whose block
    // is free.
    for (int number : {0, 101, -1}) {
        table.Reset(number);
        EXPECT_THAT(TableLines(), IsEmpty()) << number;
    }
    EXPECT_EQ(table.List(), before);

    // Resetting a free block is logged but must change nothing, not even the countdown that free
    // blocks keep running.
    const std::int32_t countdown = Block(2).countdown;
    table.Reset(2);
    EXPECT_THAT(TableLines(), ElementsAre("{L2D} <DestroyLink>", "{L2D} Exception on module DestroyLink"));
    EXPECT_EQ(table.List(), before);
    EXPECT_EQ(Block(2).countdown, countdown);

    table.Reset(1);
    EXPECT_EQ(table.List(), "");
    EXPECT_FALSE(Block(1).callerEnd || Block(1).calledEnd);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(CircuitTableTest, ActivatingAgainClearsEveryCircuit)
{
    Setup(true);
    // Leaves a frame unacknowledged at the called end, so the silence after ten minutes shows that
    // its resend timer went away with the circuit.
    FromA(I(0, 0), "queued for B");
    Sent();
    table.SetActive(1);
    EXPECT_EQ(table.List(), "");
    EXPECT_FALSE(Block(1).callerEnd || Block(1).calledEnd);
    EXPECT_EQ(table.Find(1, "A", "B", 2), 0);
    EXPECT_TRUE(WasLogged("{L2D} Table Initialized"));
    loop.AdvanceMs(10 * 60000);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(CircuitTableTest, InactiveTableKnowsNoCircuit)
{
    // A second table that was never activated; it shares the capture file with the fixture's
    // table, which hears no frame in this test.
    CircuitTable idle(loop, *link);
    idle.Log().Debug = "YES";
    idle.Log().Trace = 1;  // Find's line is at level 1, the insert's at level 3
    idle.Log().LogFileName = capture.FileName();
    EXPECT_EQ(idle.Find(1, "A", "B", 2), 0);
    EXPECT_THAT(TableLines(), ElementsAre("{L2D} Master AX25 Table not active"));

    ClearLog();
    idle.Log().Trace = 3;
    EXPECT_FALSE(idle.Offer(1, 2, ax25::DecodeFrame(RawFrame("A>B,N0DIG*", SABM))));
    // The "not active" line comes twice, once from the lookup and once from the attempt to insert.
    // The SABM then ends like one that met a full table.
    EXPECT_THAT(TableLines(),
                ElementsAre("{L2D} From(1:A) To(2:B) VIA(N0DIG) Kind(U) R(0) S(0) Type(SABM) PID(00) Len(0)",
                            "{L2D} <SABM> Detected", "{L2D} Master AX25 Table not active",
                            "{L2D} AX.25 not found, creating it", "{L2D} Master AX25 Table not active",
                            "{L2D} <SABM> Can not create Virtual TNCs <PassThru>"));
    EXPECT_EQ(idle.List(), "");
    // The killer timer exists only from the first activation on, so callers must expect null
    // before it.
    EXPECT_EQ(idle.KillerTimer(), nullptr);
}

TEST_F(CircuitTableTest, DestructionReleasesEveryCircuitAndItsTimers)
{
    // Held by pointer so that the test can end the table's life while the loop and the link go on.
    auto doomed = std::make_unique<CircuitTable>(loop, *link);
    doomed->Log().Debug = "YES";
    doomed->Log().Trace = 5;
    doomed->Log().LogFileName = capture.FileName();
    doomed->SetActive(1);
    for (const char* caller : {"A", "C", "E"})
        doomed->Offer(1, 2, ax25::DecodeFrame(RawFrame(std::string(caller) + ">B,N0DIG*", SABM)));
    doomed->Offer(2, 1, ax25::DecodeFrame(RawFrame("B>A,N0DIG*", UA)));
    doomed->Offer(1, 2, ax25::DecodeFrame(RawFrame("A>B,N0DIG*:data", I(0, 0))));
    // Block 2 is emptied beforehand, so the destructor must name blocks 1 and 3 only; A's circuit
    // still has an unacknowledged frame.
    doomed->Reset(2);
    Sent();
    ClearLog();

    doomed.reset();
    EXPECT_THAT(TableLines(), ElementsAre("{L2D} Destroy Smart Circuits", "{L2D} Destroying Control Block(1)",
                                          "{L2D} Destroying Control Block(3)"));
    // The loop runs on past the table's end. A timer left registered would now fire for an end
    // that no longer exists, or send its frame again.
    loop.AdvanceMs(10 * 60000);
    EXPECT_THAT(Sent(), IsEmpty());
}

// The killer tick on the manual clock. The table was activated at 0, so it ticks every minute from
// there; the circuits start at one second, off the ticks of the ends' own timers.
struct Idle {
    const char* name;
    bool established;
    bool dataOutstanding;  // an I-frame of A's that B never acknowledges: calledEnd sends it again and again
    int lastFrameAt;       // ms; an RR of A's, or none (0)
    int clearedAt;         // ms: the fifth tick after the last frame
};

// Each row checks one moment to the millisecond: the circuit is still there just before the tick
// and gone right on it.
class CircuitKiller : public CircuitTableTest, public ::testing::WithParamInterface<Idle> {};

TEST_P(CircuitKiller, IdleCircuitIsClearedSilentlyAfterItsTicks)
{
    const Idle& row = GetParam();
    loop.AdvanceMs(1000);
    Setup(row.established);
    if (row.dataOutstanding)
        FromA(I(0, 0), "never acknowledged");
    int last = 1000;
    if (row.lastFrameAt != 0) {
        // AdvanceMs takes a distance and the row gives a point in time, so the present time is
        // subtracted.
        loop.AdvanceMs(row.lastFrameAt - loop.NowMs());
        FromA(RR(0));
        last = row.lastFrameAt;
    }
    // Checks the row itself: a circuit lives more than four and at most five intervals after its
    // last frame, depending on where between two ticks that frame fell.
    EXPECT_GT(row.clearedAt - last, 4 * table.KillerInterval);
    EXPECT_LE(row.clearedAt - last, 5 * table.KillerInterval);

    loop.AdvanceMs(row.clearedAt - 1 - loop.NowMs());
    EXPECT_NE(Block(1).state, State::Free);
    Sent();
    ClearLog();

    loop.AdvanceMs(1);
    EXPECT_EQ(Block(1).state, State::Free);
    EXPECT_FALSE(Block(1).callerEnd || Block(1).calledEnd);
    EXPECT_EQ(table.List(), "");
    // The timeout leaves only these two lines and nothing goes out on the air, so neither station
    // is told that its circuit is gone.
    EXPECT_THAT(TableLines(), ElementsAre("{L2D} Killer Timer Tick Activated", "{L2D} Timeout on Control Block(1)"));
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_EQ(table.Find(1, "A", "B", 2), 0);
    loop.AdvanceMs(10 * 60000);
    EXPECT_THAT(Sent(), IsEmpty());
}

// A frame at 59999 refills the countdown just before the tick at 60000, which already counts as
// the first of five, so the end comes at 300000. At 60001 the first tick is the one at 120000 and
// the end moves to 360000. The row with retried data ends no later than the idle one: the node's
// own resends do not count as traffic.
INSTANTIATE_TEST_SUITE_P(Circuits, CircuitKiller,
                         ::testing::Values(Idle{"AllocatedNeverAnswered", false, false, 0, 300000},
                                           Idle{"EstablishedIdle", true, false, 0, 300000},
                                           Idle{"EstablishedWithDataRetried", true, true, 0, 300000},
                                           Idle{"LastFrameJustBeforeATick", true, false, 59999, 300000},
                                           Idle{"LastFrameJustAfterATick", true, false, 60001, 360000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CircuitTableTest, CircuitWithTrafficSurvivesTheKiller)
{
    loop.AdvanceMs(1000);
    Setup(true);
    // Two ticks pass between frames, so the countdown drops by two of its five before each RR
    // refills it, and twenty minutes go by without a timeout.
    for (int minute = 2; minute <= 20; minute += 2) {
        loop.AdvanceMs(2 * 60000);
        FromA(RR(0));
        ASSERT_EQ(Block(1).state, State::Established) << "minute " << minute;
    }
    loop.AdvanceMs(5 * table.KillerInterval);
    EXPECT_EQ(Block(1).state, State::Free);
}

TEST_F(CircuitTableTest, FreeBlocksRunThroughTheCountdownToo)
{
    std::vector<int> countdowns;
    for (int tick = 0; tick < 10; ++tick) {
        loop.AdvanceMs(table.KillerInterval);
        countdowns.push_back(Block(100).countdown);
    }
    // The fifth tick sets the countdown back to full instead of leaving it at 0, so the values
    // repeat every five ticks. Block 100 was never used.
    EXPECT_THAT(countdowns, ElementsAre(4, 3, 2, 1, 5, 4, 3, 2, 1, 5));
    ASSERT_NE(table.KillerTimer(), nullptr);
    EXPECT_TRUE(table.KillerTimer()->Enabled());
}

// The bytes the table holds for its circuits: every queued frame and template of every end.
std::size_t BytesHeld(const CircuitTable& table)
{
    std::size_t bytes = 0;
    // A free block has null ends and adds nothing, which lets the last check of the next test
    // expect exactly zero.
    for (const Circuit& block : table.Circuits())
        for (const CircuitEnd* end : {block.callerEnd.get(), block.calledEnd.get()})
            if (end) {
                bytes += end->TemplateHeader().size();
                for (int entry = 0; entry < CircuitEnd::QueueSize; ++entry)
                    bytes += end->QueueEntry(entry).size();
            }
    return bytes;
}

TEST_F(CircuitTableTest, AHundredCircuitsWithFullQueuesHoldBoundedMemory)
{
    // Must come before the first SABM, because the ends get the table's log settings when they are
    // made.
    table.Log().Debug = "NOT";  // the ends take the table's settings: tens of thousands of lines otherwise
    link->Log().Debug = "NOT";
    const std::string info(256, 'x');
    // The sequence number wraps at 8, as I() has room for three bits only. Sent empties the
    // captured traffic after each flood, so it does not pile up in the test.
    auto flood = [&] {
        for (int n = 1; n <= CircuitTable::MaxCircuits; ++n)
            for (int frame = 0; frame < 20; ++frame)
                Hear(1, 2, "S" + std::to_string(n) + ">D,N0DIG*:" + info, I(frame % 8, 0));
        Sent();
    };
    for (int n = 1; n <= CircuitTable::MaxCircuits; ++n) {
        Hear(1, 2, "S" + std::to_string(n) + ">D,N0DIG*", SABM);
        Hear(2, 1, "D>S" + std::to_string(n) + ",N0DIG*", UA);
    }
    flood();
    const std::size_t frameSize = RawFrame("S100>D,N0DIG*:" + info, I(0, 0)).size();
    const std::size_t held = BytesHeld(table);
    // Each end holds at most its eight entries and its template.
    EXPECT_LE(held, CircuitTable::MaxCircuits * 2 * 9 * frameSize);
    // The lower bound shows that the flood did fill queues; without it an empty table would pass
    // the upper one.
    EXPECT_GE(held, CircuitTable::MaxCircuits * frameSize);
    // The calling station's end refuses what the full queue cannot take, and the list says so.
    EXPECT_THAT(table.List(),
                ::testing::HasSubstr("Pid(100) (1:S100)->(2:D) St(4) From[S0 R7-TRUE) To[S0 R0-FALSE) \r"));
    // A second flood against full queues must not add a byte: the frames are refused and not
    // stored.
    flood();
    EXPECT_EQ(BytesHeld(table), held);

    // No frame is heard after the flood, so the fifth tick clears every circuit, and the queues
    // and templates go with them.
    loop.AdvanceMs(5 * table.KillerInterval);
    EXPECT_EQ(BytesHeld(table), 0u);
    EXPECT_EQ(table.List(), "");
}

}  // namespace
}  // namespace kestrel::test
