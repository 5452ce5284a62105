/*
 * Checks what the link does with the engine's monitor texts at trace levels 3, 4 and 5: they leave
 * lines in the log, and none of the nine hooks set here fires. The fixture turns those hooks into
 * recorders that put their names into one shared list, so an empty list shows that no stage was
 * reached. The table test feeds the same message twice, first at level 4 and then at 3, clearing
 * the log in between. The last test looks at the byte dump that follows a text.
 */
#include "agw/EngineLink.h"

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using test::AgwMessage;
using test::LinkFixture;
using ::testing::IsEmpty;

using Lines = std::vector<std::string>;

// The monitor texts are only logged: the raw frames carry everything the node acts on, so no
// text, whatever the monitor flags, reaches a stage.
class MonitorFixture : public LinkFixture {
protected:
    MonitorFixture()
    {
        link->SetMonitor("IUSC");
        // The hooks differ in their signatures, so the recorder accepts whatever arguments come
        // and drops them; the hook's name is what gets stored.
        auto note = [this](const char* what) { return [this, what](auto&&...) { events.emplace_back(what); }; };
        hooks.frame = note("frame");
        hooks.connect = note("connect");
        hooks.disconnect = note("disconnect");
        hooks.data = note("data");
        hooks.up = note("up");
        hooks.ports = note("ports");
        hooks.registered = note("registered");
        hooks.unregistered = note("unregistered");
        hooks.version = note("version");
        // The tests compare lines by position, so anything logged up to here has to go first.
        Logger::Truncate(capture.FileName());
    }

    std::vector<std::string> events;
};

struct MonitorCase {
    const char* name;
    char kind;
    std::string text;
    Lines atFour;   // after the read's and the header's lines
    Lines atThree;  // everything
};

class EngineLinkMonitorTexts : public MonitorFixture, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(EngineLinkMonitorTexts, AreLoggedAndHandedToNoStage)
{
    const MonitorCase& c = GetParam();
    const std::string message = AgwMessage(c.kind, 1, c.text, "hfrom", "hto");
    link->Log().Trace = 4;
    Engine(message);
    const Lines lines = Logged();
    // Guards the indexing and the begin() + 2 below, which would reach past the end of a shorter
    // log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{L2} Read from AGWPE Socket ");
    EXPECT_EQ(lines[1], std::string("{L2} Decode Args Port(2) Kind[") + c.kind + "] {00} <hfrom> <hto> Len(" +
                            std::to_string(c.text.size()) + ") + DATA");
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), c.atFour);

    // Without this the lines of the level 4 round would still stand before those of level 3, and
    // the whole-log comparison would fail.
    Logger::Truncate(capture.FileName());
    link->Log().Trace = 3;
    Engine(message);
    EXPECT_EQ(Logged(), c.atThree);
    EXPECT_THAT(events, IsEmpty());
}

// The texts hold real carriage returns; the Shown twin of a text has <0x0d> in their place, as the
// log prints them.
const std::string uiText = " 1:Fm N1CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:15:02]\rhello\r";
const std::string uiShown = " 1:Fm N1CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:15:02]<0x0d>hello<0x0d>";
const std::string iText = " 1:Fm N1CALL To N0CALL <I R3 S5 pid=F0 Len=5 >[10:15:02]\rhello\r";
const std::string iShown = " 1:Fm N1CALL To N0CALL <I R3 S5 pid=F0 Len=5 >[10:15:02]<0x0d>hello<0x0d>";
const std::string rrText = " 1:Fm N1CALL To N0CALL <RR R4 >[10:15:02]\r";
const std::string rrShown = " 1:Fm N1CALL To N0CALL <RR R4 >[10:15:02]<0x0d>";
const std::string sabmText = " 1:Fm N1CALL To N0CALL <SABM P >[10:15:02]\r";
const std::string sabmShown = " 1:Fm N1CALL To N0CALL <SABM P >[10:15:02]<0x0d>";
const std::string noPort = "{L2} GetHeader Monitor text without a port, discarded";

// The port is what stands before the colon, blanks aside. " 1:Fm" has one; " :Fm", ":Fm", the
// empty text and the three blanks do not, so those rows expect the discard line at level 3 as well
// as at 4. Kind U differs from I, S and T in having no AGWMessage line.
INSTANTIATE_TEST_SUITE_P(
    Texts, EngineLinkMonitorTexts,
    ::testing::Values(
        MonitorCase{"UnprotoU", 'U', uiText, {"{L2} GetHeader ->" + uiShown}, {}},
        MonitorCase{"InformationI", 'I', iText, {"AGWMessage <I>", "{L2} GetHeader ->" + iShown}, {"AGWMessage <I>"}},
        MonitorCase{"SupervisoryS", 'S', rrText, {"AGWMessage <S>", "{L2} GetHeader ->" + rrShown}, {"AGWMessage <S>"}},
        MonitorCase{"OwnUnprotoT", 'T', uiText, {"AGWMessage <T>", "{L2} GetHeader ->" + uiShown}, {"AGWMessage <T>"}},
        MonitorCase{"OwnSABMT", 'T', sabmText, {"AGWMessage <T>", "{L2} GetHeader ->" + sabmShown}, {"AGWMessage <T>"}},
        MonitorCase{"EmptyU", 'U', "", {"{L2} GetHeader ->", noPort}, {noPort}},
        MonitorCase{"EmptyT", 'T', "", {"AGWMessage <T>", "{L2} GetHeader ->", noPort}, {"AGWMessage <T>", noPort}},
        MonitorCase{"BlankPortI",
                    'I',
                    " :Fm A To B <UA>",
                    {"AGWMessage <I>", "{L2} GetHeader -> :Fm A To B <UA>", noPort},
                    {"AGWMessage <I>", noPort}},
        MonitorCase{"EmptyPortS",
                    'S',
                    ":Fm A To B <UA>",
                    {"AGWMessage <S>", "{L2} GetHeader ->:Fm A To B <UA>", noPort},
                    {"AGWMessage <S>", noPort}},
        MonitorCase{"OnlyBlanksU", 'U', "   ", {"{L2} GetHeader ->   ", noPort}, {noPort}},
        // Without a colon the whole text stands where the port would.
        MonitorCase{"NoColonU", 'U', "garbage", {"{L2} GetHeader ->garbage"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorFixture, TextIsDumpedAtFive)
{
    Engine(AgwMessage('U', 0, " 1:Fm A To B <UA>"));
    const Lines lines = Logged();
    // Searching for the line instead of counting to it leaves the test indifferent to what is
    // logged before the text.
    const auto text = std::find(lines.begin(), lines.end(), "{L2} GetHeader -> 1:Fm A To B <UA>");
    ASSERT_NE(text, lines.end());
    // A dump row holds sixteen bytes. The text has 17 characters, so the closing > (3E) falls into
    // a second row, whose 15 free places are padded.
    EXPECT_EQ(Lines(text + 1, lines.end()),
              (Lines{" |20 31 3A 46 6D 20 41 20 54 6F 20 42 20 3C 55 41 | 1:Fm A To B <UA",
                     " |3E -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- |>               "}));
    EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace kestrel
