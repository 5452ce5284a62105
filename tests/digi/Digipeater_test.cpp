/*
 * Checks the stage that receives a raw frame from a port, walks its address field and hands the
 * first digipeater not yet repeated to the next stage, marked on a copy of the frame. A hook
 * stands in for that next stage, recording what it was asked and giving the answer a test chooses;
 * log lines show how the other frames ended. Cut and malformed frames, bad calls, a throwing next
 * stage and a frame posted from within the hook are tried as well. The engine handles frames only
 * while active, and the closing tests cover switching it on and off and destroying it.
 */
#include "digi/Digipeater.h"

#include <stdexcept>

#include "digi/DigiFixture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the next stage saw of one frame.
struct Raised {
    // Held as text, so that a test can compare it with the readable frames of its cases once the
    // hook has returned.
    int port;
    std::string from;
    std::string to;
    std::string call;
    std::string frame;  // as text
};

class PostTest : public DigiFixture {
protected:
    PostTest()
    {
        // Reads answer when it is called, so a test can change the reply between two frames. Some
        // tests replace the whole hook with their own.
        hops.hop = [this](int port, const ax25::FrameView& frame, int hop) {
            // The hop index picks out the digipeater being asked about. Its text carries no star,
            // while the frame's text shows the mark: AAA beside AAA*,BBB.
            raised.push_back({port, frame.Source().Text(), frame.Destination().Text(), frame.Digipeater(hop).Text(),
                              FrameText(frame.Bytes())});
            return answer;
        };
        Activate();
    }

    std::vector<Raised> raised;
    // With this answer the stage logs nothing after the hand-over, so the last line in the path
    // cases is the one naming the digipeater.
    DigiResult answer = DigiResult::NotRepeated;
};

struct PathCase {
    const char* name;
    const char* frame;
    // The digipeater the next stage is asked about, and the frame it receives; empty: not asked.
    const char* call;
    const char* marked;
    const char* lastLine;  // the last engine line logged
};

// PostTest is already a fixture, so the parameter comes in through WithParamInterface rather than
// a second test base class.
class PostPath : public PostTest, public ::testing::WithParamInterface<PathCase> {};

// For AAA*,BBB,CCC the walk passes AAA, asks about BBB and leaves CCC alone. When every hop is
// marked there is nobody left to ask and the frame is dropped with a line of its own.
TEST_P(PostPath, HandsOnTheFirstUnrepeatedDigipeaterMarked)
{
    const PathCase& c = GetParam();
    const std::string heard = RawFrame(c.frame);
    Post(2, heard);
    EXPECT_EQ(heard, RawFrame(c.frame)) << "the mark goes on a copy";
    if (*c.call == '\0') {
        EXPECT_THAT(raised, IsEmpty());
    } else {
        // An assertion, because the checks below read the first entry and must not run on an empty
        // list.
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].port, 2);
        EXPECT_EQ(raised[0].from, "N0CALL-7");
        EXPECT_EQ(raised[0].to, "APRS");
        EXPECT_EQ(raised[0].call, c.call);
        EXPECT_EQ(raised[0].frame, c.marked);
    }
    const auto lines = LoggedStarting("{L2DIGI}");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PostPath,
    ::testing::Values(PathCase{"FirstDigipeater", "N0CALL-7>APRS,AAA,BBB:hi", "AAA", "N0CALL-7>APRS,AAA*,BBB:hi",
                               "{L2DIGI} Frame Digipeater(AAA) Kestrel(N0DIG)"},
                      PathCase{"AfterARepeatedOne", "N0CALL-7>APRS,AAA*,BBB,CCC:hi", "BBB",
                               "N0CALL-7>APRS,AAA*,BBB*,CCC:hi", "{L2DIGI} Frame Digipeater(BBB) Kestrel(N0DIG)"},
                      PathCase{"LastOfEight", "N0CALL-7>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-2:hi", "WIDE2-2",
                               "N0CALL-7>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-2*:hi",
                               "{L2DIGI} Frame Digipeater(WIDE2-2) Kestrel(N0DIG)"},
                      PathCase{"AllRepeated", "N0CALL-7>APRS,AAA*,BBB*:hi", "", "",
                               "{L2DIGI} Last Call of the Frame, abandon"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address already marked gets a second line and the walk goes on; it ends at BBB, the first one
// without a mark.
TEST_F(PostTest, LogsTheFrameAndEveryAddressVisited)
{
    Post(1, RawFrame("N0CALL-7>APRS,AAA*,BBB:hi"));
    EXPECT_THAT(LoggedStarting("{L2DIGI} "), ElementsAre("{L2DIGI} KISS Post->Port (1) From(N0CALL-7) To(APRS)",
                                                         "{L2DIGI} Frame Digipeater(AAA) Kestrel(N0DIG)",
                                                         "{L2DIGI} Frame already digied by Digi(AAA)",
                                                         "{L2DIGI} Frame Digipeater(BBB) Kestrel(N0DIG)"));
}

TEST_F(PostTest, AFrameHandedOnWithAResultIsLogged)
{
    struct Case {
        DigiResult answer;
        bool logged;
    };
    for (const Case c :
         {Case{DigiResult::NotRepeated, false}, Case{DigiResult::WrongPort, true}, Case{DigiResult::Repeated, true}}) {
        // The log is shared by the passes of the loop, so the line of an earlier answer would
        // otherwise still be found.
        ClearLog();
        answer = c.answer;
        Post(1, RawFrame("N0CALL-7>APRS,RELAY:hi"));
        EXPECT_EQ(WasLogged("L2DIGI Frame processing complete for Digi(RELAY)"), c.logged)
            << static_cast<int>(c.answer);
    }
}

// The information field makes the frame longer than the lengths treated as too short in the next
// test, so it is the missing digipeaters that end it. Unlike a path that is used up, this leaves
// no line.
TEST_F(PostTest, AFrameWithoutDigipeatersIsDroppedSilently)
{
    Post(1, RawFrame("N0CALL-7>APRS:a longer information field"));
    EXPECT_THAT(raised, IsEmpty());
    EXPECT_THAT(Logged(), IsEmpty());
}

// A leading byte and two addresses of 7 bytes make 15 bytes, and a digipeater brings it to 22. Up
// to 15 the frame counts as corrupted. From 16 to 22 both ends can be named, but with nothing
// after the digipeater it is still too short.
TEST_F(PostTest, ShortFramesEndInTheirLines)
{
    struct Case {
        std::size_t length;
        const char* line;  // nullptr: no line at all
    };
    // The source address has no end mark, so after 15 bytes a digipeater address should follow.
    const std::string frame = RawFrame("N0CALL-7>APRS,RELAY:hi");
    const Case cases[] = {
        {0, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded"},
        {8, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded"},
        {15, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded"},
        {16, "{L2DIGI} ERROR Frame too short Port(3 From(N0CALL-7) To(APRS) ,discarded"},
        {22, "{L2DIGI} ERROR Frame too short Port(3 From(N0CALL-7) To(APRS) ,discarded"},
    };
    for (const Case& c : cases) {
        ClearLog();
        Post(3, frame.substr(0, c.length));
        EXPECT_THAT(raised, IsEmpty()) << c.length;
        const auto lines = LoggedStarting("{L2DIGI} ERROR");
        EXPECT_THAT(lines, ElementsAre(c.line)) << c.length;
    }
}

TEST_F(PostTest, APathCutOffAfterARepeatedDigipeaterEndsQuietly)
{
    // AAA* carries no end mark and fewer than 8 bytes follow it.
    std::string frame = RawFrame("N0CALL-7>APRS,AAA*,BBB:hi").substr(0, 22 + 5);
    Post(1, frame);
    EXPECT_THAT(raised, IsEmpty());
    EXPECT_EQ(LoggedStarting("{L2DIGI}").back(),
              "{L2DIGI} Frame with an invalid address field discarded Port(1) From(N0CALL-7) To(APRS)");
}

// The frame with the end mark of the SSID byte at index (0: the engine's leading byte) set or cleared.
std::string WithEndMark(std::string frame, std::size_t ssidIndex, bool last)
{
    // The lowest bit of an SSID byte ends the AX.25 address field. Behind the leading byte these
    // bytes lie at 7 for the destination, 14 for the source and 21 for the first digipeater.
    frame[ssidIndex] = static_cast<char>(last ? (frame[ssidIndex] | 0x01) : (frame[ssidIndex] & ~0x01));
    return frame;
}

// The field must end on an address boundary and hold no more than eight digipeaters. The limit
// applies to the whole path: eleven are refused although the first, A1, is still unrepeated.
TEST_F(PostTest, OnlyAFrameWithAnAX25AddressFieldIsHandedOn)
{
    struct Case {
        const char* name;
        std::string frame;
        const char* call;  // the digipeater asked about; nullptr: not asked
        bool invalid;      // discarded with the line
    };
    const Case cases[] = {
        {"ElevenDigipeaters", RawFrame("N0CALL-7>APRS,A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11:hi"), nullptr, true},
        {"NineDigipeaters", RawFrame("N0CALL-7>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,A8*,A9:hi"), nullptr, true},
        // RELAY* lost its end mark: the bytes after it read as addresses, none with the end mark either.
        {"NoEndMark",
         WithEndMark(RawFrame("N0CALL-7>APRS,RELAY*", 0x03, -1), 21, false).substr(0, 22) + Address("-3") +
             Address("#$$%%&-6") + "x",
         nullptr, true},
        {"NoEndMarkOnTheOnlyDigipeater", WithEndMark(RawFrame("N0CALL-7>APRS,RELAY:hi"), 21, false), nullptr, true},
        {"EndMarkOnTheDestination", WithEndMark(RawFrame("N0CALL-7>APRS,RELAY:hi"), 7, true), nullptr, true},
        {"NoDigipeater", RawFrame("N0CALL-7>APRS:hi"), nullptr, false},
        {"OneDigipeater", RawFrame("N0CALL-7>APRS,RELAY:hi"), "RELAY", false},
        {"ExactlyEight", RawFrame("N0CALL-7>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,A8:hi"), "A8", false},
        {"EightWithoutInformation", RawFrame("N0CALL-7>APRS,A1,A2,A3,A4,A5,A6,A7,A8", 0x03, -1), "A1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // The hook adds to this list on every call, so entries from the row before have to go.
        raised.clear();
        Post(1, c.frame);
        if (c.call == nullptr) {
            EXPECT_THAT(raised, IsEmpty());
        } else {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].call, c.call);
        }
        EXPECT_EQ(WasLogged("{L2DIGI} Frame with an invalid address field discarded Port(1) From(N0CALL-7) To(APRS)"),
                  c.invalid);
    }
}

// A field that ends by chance: PLAIN lost its end mark and the information bytes 0x40, 0x41, ...
// read as two more addresses, the second of them with the end mark.
std::string FieldEndingInTheInformation()
{
    std::string frame = WithEndMark(RawFrame("N0CALL-7>APRS,PLAIN", 0x03, -1), 21, false).substr(0, 22);
    // The bytes are taken as addresses seven at a time: the first ends in 0x46, whose lowest bit
    // is clear, the second in 0x4D, whose lowest bit is set and ends the field. Shifted down by
    // one bit as AX.25 calls are, they give blanks and punctuation, for example 0x42 becomes an
    // exclamation mark, so the check of the calls refuses them.
    for (int byte = 0x40; byte < 0x68; ++byte)
        frame += static_cast<char>(byte);
    return frame;
}

// Every call of the field is looked at, the destination's and the source's too, and the
// digipeaters' before and after the hop; a sound frame goes on exactly as it came, its hop marked.
TEST_F(PostTest, OnlyAFrameWhoseCallsAreAllAX25IsRepeated)
{
    // Sends the frame it was handed, so the bytes on the link can be compared with what was heard.
    hops.hop = [this](int port, const ax25::FrameView& frame, int) {
        link->SendFrame(port, frame.Bytes());
        return DigiResult::Repeated;
    };
    struct Case {
        const char* name;
        std::string frame;
        const char* sent;  // nullptr: discarded with the line
    };
    // The garbage row has to stay first, as it is picked by index below.
    const Case cases[] = {
        {"FieldEndingInTheInformation", FieldEndingInTheInformation(), nullptr},
        {"LowerCaseDigipeater", RawFrame("N0CALL-7>APRS,relay:hi"), nullptr},
        {"LowerCaseSource", RawFrame("n0call-7>APRS,RELAY:hi"), nullptr},
        {"BlankInsideACall", RawFrame("N0CALL-7>APRS,RE LAY:hi"), nullptr},
        {"EmptyCall", RawFrame("N0CALL-7>APRS,,RELAY:hi"), nullptr},
        {"EmptyCallWithAnSsid", RawFrame("N0CALL-7>APRS,RELAY,-3:hi"), nullptr},
        {"ControlByteInTheDestination", RawFrame("N0CALL-7>AP\x01RS,RELAY:hi"), nullptr},
        {"PunctuationInARepeatedDigipeater", RawFrame("N0CALL-7>APRS,R/LAY*,WIDE2-2:hi"), nullptr},
        {"SsidsEverywhere", RawFrame("N0CALL-15>APRS-1,WIDE1-1,WIDE2-2:hi"), "N0CALL-15>APRS-1,WIDE1-1*,WIDE2-2:hi"},
        {"PaddedShortCalls", RawFrame("A>B1,C*,9:hi"), "A>B1,C*,9*:hi"},
        {"SixCharacters", RawFrame("N0CALL>APZ123,RELAY1-9,ABCDEF:hi"), "N0CALL>APZ123,RELAY1-9*,ABCDEF:hi"},
    };
    // The garbage row is one the field's shape alone lets through.
    ASSERT_TRUE(ax25::DecodeFrame(cases[0].frame).Valid());
    for (const Case& c : cases) {
        for (const int port : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " on port " + std::to_string(port));
            ClearLog();
            Post(port, c.frame);
            const auto discarded = LoggedStarting("{L2DIGI} Frame with an invalid address field discarded Port(" +
                                                  std::to_string(port) + ")");
            if (c.sent == nullptr) {
                EXPECT_THAT(Sent(), IsEmpty());
                EXPECT_EQ(discarded.size(), 1u);
            } else {
                const auto sent = Sent();
                ASSERT_EQ(sent.size(), 1u);
                // The link numbers its ports from 0 and the engine from 1.
                EXPECT_EQ(sent[0].portByte + 1, port);
                EXPECT_EQ(Hex(sent[0].data), Hex(RawFrame(c.sent)));
                EXPECT_THAT(discarded, IsEmpty());
            }
        }
    }
}

// The leading byte, two ends and four digipeaters take 1 + 14 + 28 = 43 bytes, so 44 is the first
// length with a byte after DDD.
TEST_F(PostTest, EveryCutOfAFrameIsHandledWithoutReadingPastIt)
{
    const std::string frame = RawFrame("N0CALL-7>APRS,AAA*,BBB*,CCC*,DDD:hi");
    for (std::size_t length = 0; length <= frame.size(); ++length) {
        raised.clear();
        Post(1, frame.substr(0, length));
        // Only a cut that keeps all of DDD and one byte after it is handed on.
        EXPECT_EQ(raised.size(), length >= 44 ? 1u : 0u) << length;
    }
    // The log is not cleared in the loop, so this covers every length: short frames must be caught
    // by the length checks and not by the exception handler.
    EXPECT_FALSE(WasLogged("{L2DIGI} Exception on Post Module"));
}

TEST_F(PostTest, AFailureInTheNextStageEndsInThePostLine)
{
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void, which does not fit the hook.
    hops.hop = [](int, const ax25::FrameView&, int) -> DigiResult { throw std::runtime_error("next stage failed"); };
    EXPECT_NO_THROW(Post(1, RawFrame("N0CALL-7>APRS,RELAY:hi")));
    EXPECT_TRUE(WasLogged("{L2DIGI} Exception on Post Module"));
}

// If the marked copy were kept in a buffer shared between calls, the inner frame would overwrite
// the outer one while its hook is still running.
TEST_F(PostTest, AFramePostedFromInsideTheWalkLeavesTheOuterFrameAsItWas)
{
    std::vector<std::string> seen;
    bool inner = false;
    hops.hop = [&](int port, const ax25::FrameView& frame, int) {
        if (!inner) {
            // Set before posting, or the inner frame would post another one without end.
            inner = true;
            Post(port, RawFrame("N1CALL>BEACON,OTHER:inner"));
        }
        seen.push_back(FrameText(frame.Bytes()));
        return DigiResult::NotRepeated;
    };
    Post(1, RawFrame("N0CALL-7>APRS,RELAY:outer"));
    EXPECT_THAT(seen, ElementsAre("N1CALL>BEACON,OTHER*:inner", "N0CALL-7>APRS,RELAY*:outer"));
}

// The first frame throws before it is recorded, so only the second is expected, complete and with
// its own mark.
TEST_F(PostTest, AFailureInTheNextStageLeavesTheNextFrameUntouched)
{
    bool fail = true;
    std::vector<std::string> seen;
    hops.hop = [&](int, const ax25::FrameView& frame, int) {
        if (fail)
            throw std::runtime_error("next stage failed");
        seen.push_back(FrameText(frame.Bytes()));
        return DigiResult::NotRepeated;
    };
    Post(1, RawFrame("N0CALL-7>APRS,RELAY:first"));
    fail = false;
    Post(1, RawFrame("N0CALL-7>APRS,RELAY:second"));
    EXPECT_THAT(seen, ElementsAre("N0CALL-7>APRS,RELAY*:second"));
}

TEST_F(PostTest, NothingIsHandledWhileInactive)
{
    // The fixture's constructor has switched the engine on, so it is switched off again here. Even
    // the short frame must then leave no error line.
    digi->SetActive(false);
    EXPECT_FALSE(digi->Active());
    Post(1, RawFrame("N0CALL-7>APRS,RELAY:hi"));
    Post(1, "short");
    EXPECT_THAT(raised, IsEmpty());
    EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(PostTest, AFrameHeardByTheLinkIsHandedOn)
{
    link->SetReceivers({.frames = digi.get()});
    // Port byte 1 on the link arrives as port 2 at the next stage.
    socket->Feed(AgwMessage('K', 1, RawFrame("N0CALL-7>APRS,RELAY:hi")));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].port, 2);
    EXPECT_EQ(raised[0].frame, "N0CALL-7>APRS,RELAY*:hi");
}

class EngineTest : public DigiFixture {};

TEST_F(EngineTest, ActivationIsLoggedWithTheBrutusModeWhenChosen)
{
    struct Case {
        bool brutus;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {false, {"{L2Digi} L2 Digi activated as N0DIG"}},
        {true, {"{L2Digi} L2 Digi Brutus Mode Activated", "{L2Digi} L2 Digi activated as N0DIG"}},
    };
    for (const Case& c : cases) {
        // This test builds its own engine beside the fixture's. The hooks are declared first, so
        // they outlive the engine that refers to them.
        HopHooks next;
        Digipeater engine(next);
        engine.Log().Trace = 5;
        engine.Log().LogFileName = capture.FileName();
        engine.SetOwnCall("N0DIG");
        // The engine of the pass before logs its destruction to the same file, and that line must
        // not count here.
        ClearLog();
        // The mode is set before activation, because its line is written when the engine is
        // switched on.
        engine.SetBrutus(c.brutus);
        engine.SetActive(true);
        EXPECT_TRUE(engine.Active());
        EXPECT_EQ(Logged(), c.lines) << c.brutus;
    }
}

// The resends belong to the cache and its timer, so a frame already kept still goes out after the
// engine is off.
TEST_F(EngineTest, SwitchingOffIsSilentAndLeavesTheBrutusResendsRunning)
{
    cache.SetKeepCount(2);
    Activate(true);
    cache.Keep(1, "N0CALL-7", 2, "APRS", RawFrame("N0CALL-7>APRS,RELAY*:hi"));
    digi->SetBrutus(false);
    digi->SetActive(false);
    EXPECT_FALSE(digi->Active());
    // Activation does log under this prefix, so the check relies on Activate leaving an empty log
    // behind.
    EXPECT_THAT(LoggedStarting("{L2Digi}"), IsEmpty());
    loop.AdvanceMs(cache.TimeOut());
    EXPECT_THAT(SentFrames(), ElementsAre(SentFrame{2, "N0CALL-7>APRS,RELAY*:hi"}));
}

// The engine was never switched on, and its destruction leaves exactly this one line.
TEST_F(EngineTest, DestructionIsLogged)
{
    digi.reset();
    EXPECT_THAT(Logged(), ElementsAre("{L2Digi} AGW L2 Digi(N0DIG) Object Destroyed"));
}

}  // namespace
}  // namespace kestrel::test
