// The host wires the traffic view: the frames heard and sent, what the policy refused and why,
// how the engine connection fares, the status line stepping aside on a terminal; and the log
// stays what it is without the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"
#include "support/OutputPipe.h"
#include "support/Process.h"
#include "support/PseudoTerminal.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The length is spelled out because of the zero bytes inside. It reads as 2005.127 in the view's
// connected line.
const std::string Version2005 = std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8);
// A count, then the port names, each closed by a zero byte: seven bytes in all, with the last zero
// included.
const std::string TwoPorts = std::string("2;a\0;b\0", 7);

// A host whose traffic view goes to a pipe the test reads, with a fixed time stamp.
class ViewedNode {
public:
    // Without a view the host gets -1 as its descriptor. With one it gets viewFd, or the pipe when
    // viewFd is negative. The sections may open [KESTREL] a second time, as several tests do to
    // add keys to the ones given here.
    explicit ViewedNode(const std::string& sections, bool withView = true, int viewFd = -1, bool statusLine = false)
        : ini_("[KESTREL]\nCALLSIGN=N0DIG-1\nTRACE=5\n" + sections),
          host(&ini_, "KESTREL.INI", nullptr, withView ? (viewFd >= 0 ? viewFd : pipe.Writer()) : -1, statusLine)
    {
        host.form->Start();
        // The view is null when neither a descriptor nor a traffic log was asked for. The stamp is
        // replaced after Start, so a line written during Start would still carry the real time.
        if (TrafficView* view = host.form->View())
            view->TimeText = [] { return std::string("T"); };
    }

    // Ports count from 1 in the view and the INI text, but from 0 in the message.
    void Hear(int port, const std::string& text) { host.socket->Feed(AgwMessage('K', port - 1, RawFrame(text))); }
    void Answer(char kind, const std::string& data) { host.socket->Feed(AgwMessage(kind, 0, data)); }
    std::vector<std::string> Lines()
    {
        // Lets the loop finish pending work before the pipe is read. Reading also empties the
        // pipe, so tests call Lines and drop the result to get rid of earlier lines.
        host.loop.Poll();
        return pipe.Lines();
    }

    OutputPipe pipe;

private:
    // Declared between the pipe and the host on purpose: members are built in order of
    // declaration, and the host's constructor takes both the address of this text and the pipe's
    // writer. The host is also destroyed before either of them.
    std::string ini_;

public:
    HostFixture host;
};

struct Traffic {
    const char* name;
    std::string sections;
    int port;
    std::string heard;
    std::vector<std::string> lines;
};

// Lets a failing case be printed by name instead of as raw bytes.
void PrintTo(const Traffic& c, std::ostream* out)
{
    *out << c.name;
}

const std::string relay = "[LISTENER]\nRELAY=1,2,RELAY\n";

// A refusal takes the place of the heard line, so a refused frame still gives one line. DENY=BAD
// also catches BAD-3, and ALLOW=OK1 refuses a call that is not on the list. PAIR=2,2 has port 2 on
// both sides, so a frame from port 1 belongs to neither.
const Traffic traffic[] = {
    {"RepeatedIsHeardThenSent",
     relay,
     1,
     "N0CALL>APRS,RELAY,WIDE2-1:hi",
     {"T [1] heard   N0CALL>APRS,RELAY,WIDE2-1:hi", "T [2] sent    N0CALL>APRS,RELAY*,WIDE2-1:hi"}},
    {"DeniedSaysSo",
     "[KESTREL]\nDENY=BAD\n" + relay,
     1,
     "BAD-3>APRS,RELAY:x",
     {"T [1] not repeated (deny list) BAD-3>APRS,RELAY:x"}},
    {"NotAllowedSaysSo",
     "[KESTREL]\nALLOW=OK1\n" + relay,
     2,
     "OTHER>APRS,RELAY:x",
     {"T [2] not repeated (not on allow list) OTHER>APRS,RELAY:x"}},
    {"UsedUpHopsSaySo",
     "[APRS]\nWIDEN-N=YES\n[LISTENER]\nW2=1,2,WIDE2,APRS\n",
     1,
     "SRC>APRS,WIDE2:x",
     {"T [1] not repeated (hops used up) SRC>APRS,WIDE2:x"}},
    {"PortOfNeitherSideSaysSo",
     "[LISTENER]\nPAIR=2,2,PAIR\n",
     1,
     "SRC>APRS,PAIR:x",
     {"T [1] not repeated (wrong port) SRC>APRS,PAIR:x"}},
    {"AnotherNodesHopIsJustHeard", relay, 1, "SRC>APRS,OTHER:x", {"T [1] heard   SRC>APRS,OTHER:x"}},
    {"NoPathIsJustHeard", relay, 1, "SRC>APRS:x", {"T [1] heard   SRC>APRS:x"}},
};

class ViewTraffic : public ::testing::TestWithParam<Traffic> {};

TEST_P(ViewTraffic, OneLinePerFrame)
{
    const Traffic& c = GetParam();
    ViewedNode node(c.sections);
    // Without an accepted connection the repeated frame would not be sent, and the first case
    // would lack its sent line.
    node.host.socket->Accept();
    node.Hear(c.port, c.heard);
    EXPECT_THAT(node.Lines(), ElementsAreArray(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Frames, ViewTraffic, ::testing::ValuesIn(traffic),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficViewWiring, BrutusResendsAreSentLines)
{
    ViewedNode node("[KESTREL]\nMODE=BRUTUS\n[BRUTUS]\nKEEP=1\nTIMEOUT=10000\n" + relay);
    node.host.socket->Accept();
    node.Hear(1, "N0CALL>APRS,RELAY:hi");
    // Drops the heard and sent lines of the first repeat, so that the resend after the 10000 ms
    // TIMEOUT stands alone.
    node.Lines();
    node.host.loop.AdvanceMs(10000);
    EXPECT_THAT(node.Lines(), ElementsAre("T [2] sent    N0CALL>APRS,RELAY*:hi"));
}

TEST(TrafficViewWiring, AFrameTheEngineCannotTakeIsNotSent)
{
    ViewedNode node(relay);
    // No connection: the frame is heard through a socket the test feeds, and goes nowhere.
    node.Hear(1, "N0CALL>APRS,RELAY:hi");
    EXPECT_THAT(node.Lines(), ElementsAre("T [1] heard   N0CALL>APRS,RELAY:hi"));
}

// A listener joining a port the engine does not have: its frames are not sent, and the view says
// so, until the engine lists the port.
TEST(TrafficViewWiring, AFrameForAPortTheEngineLacksIsShownNotSent)
{
    ViewedNode node(relay);
    node.host.socket->Accept();
    node.Answer('G', std::string("1;a\0", 4));
    node.Lines();
    // Removes the messages written on connection, so the check for no written message speaks of
    // the repeated frame alone.
    node.host.socket->TakeWritten();
    node.Hear(1, "N0CALL>APRS,RELAY:hi");
    EXPECT_THAT(node.Lines(), ElementsAre("T [1] heard   N0CALL>APRS,RELAY:hi",
                                          "T [2] not sent (the engine has no port 2) N0CALL>APRS,RELAY*:hi"));
    EXPECT_TRUE(AgwMessages(node.host.socket->TakeWritten()).empty());
    EXPECT_EQ(node.host.form->Link()->NotSentNoSuchPort(), 1);
    // A new port list on the same connection is enough to open port 2; nothing has to reconnect.
    node.Answer('G', TwoPorts);
    node.Lines();
    node.host.socket->TakeWritten();
    node.Hear(1, "N0CALL>APRS,RELAY:again");
    EXPECT_THAT(node.Lines(),
                ElementsAre("T [1] heard   N0CALL>APRS,RELAY:again", "T [2] sent    N0CALL>APRS,RELAY*:again"));
}

// The node's own frames: its beacon and its console's replies.
TEST(TrafficViewWiring, TheBeaconAndConsoleRepliesAreSentLines)
{
    ViewedNode node("[BEACON]\nEVERY=60000\nTEXT=Hi\nID=BCN WIDE1-1\n[CLI]\nACTIVE=YES\nWELCOME=Hello\n" + relay);
    node.host.socket->Accept();
    // The beacon goes out with no time advanced, so it does not wait for its first 60000 ms. The
    // version is left unanswered, which keeps the connected line out of the view.
    node.Answer('G', std::string("1;a\0", 4));
    EXPECT_THAT(node.Lines(), ElementsAre("T [1] sent    N0DIG-1>BCN,WIDE1-1:Hi"));
    std::string connected = "*** CONNECTED To Station N0CALL\r";
    // Added apart from the text, because a zero byte inside the literal would end it there.
    connected += '\0';
    node.host.socket->Feed(AgwMessage('C', 0, connected, "N0CALL", "N0DIG-1"));
    // WELCOME=Hello goes out in capitals, and the view writes its closing carriage return as
    // <0x0d> so the line stays whole.
    EXPECT_THAT(node.Lines(), ElementsAre("T [1] sent    N0DIG-1>N0CALL:HELLO<0x0d>"));
}

// How the engine connection fares, in the order the view tells it.
TEST(TrafficViewWiring, EngineLinesGiveTheReasonAndTheNextTry)
{
    ViewedNode node(relay);
    // An error before Accept reads as cannot reach, and one after it as lost. The number becomes
    // the system's text: 111 is Connection refused and 104 is Connection reset by peer.
    node.host.socket->Refuse(111);
    EXPECT_THAT(node.Lines(),
                ElementsAre("T cannot reach the engine at 127.0.0.1:8000: Connection refused; next try in 1 s"));
    node.host.loop.AdvanceMs(1000);
    node.host.socket->Refuse(111);
    node.host.loop.AdvanceMs(2000);
    node.host.socket->Accept();
    node.Answer('R', Version2005);
    EXPECT_THAT(node.Lines(),
                ElementsAre("T cannot reach the engine at 127.0.0.1:8000: Connection refused; next try in 2 s"))
        << "connected is told once the ports are known too";
    node.Answer('G', TwoPorts);
    // A repeated port list must not announce the connection a second time.
    node.Answer('G', TwoPorts);
    EXPECT_THAT(node.Lines(), ElementsAre("T engine connected: version 2005.127, 2 ports"));
    node.host.socket->Refuse(104);
    EXPECT_THAT(node.Lines(),
                ElementsAre("T lost the engine at 127.0.0.1:8000: Connection reset by peer; next try in 4 s"));
    node.host.loop.AdvanceMs(4000);
    node.host.socket->Accept();
    // A header alone: the length it claims is refused at once, without waiting for 60000 bytes to
    // arrive.
    node.host.socket->Feed(AgwHeader('K', 0, 60000));
    node.host.loop.AdvanceMs(8000);
    node.host.socket->Accept();
    // The answers come in the opposite order to the earlier connection and give the same connected
    // line, which needs both.
    node.Answer('G', TwoPorts);
    node.Answer('R', Version2005);
    // No answer follows the ones given on connection, so this connection does not reset the
    // back-off either and the wait goes from 8 to 16 s.
    node.host.loop.AdvanceMs(60000 + 120001);
    EXPECT_THAT(node.Lines(),
                ElementsAre("T lost the engine at 127.0.0.1:8000: message length 60000 out of range; next try in 8 s",
                            "T engine connected: version 2005.127, 2 ports",
                            "T lost the engine at 127.0.0.1:8000: no answer for 120 s; next try in 16 s"));
}

// A node without a call says so in the view too, where an operator watching it looks.
TEST(TrafficViewWiring, ANodeWithoutACallSaysSoInTheView)
{
    // ViewedNode always writes a CALLSIGN, so this test builds its host itself.
    const std::string ini = "[KESTREL]\nTRACE=1\n";
    OutputPipe pipe;
    HostFixture host(&ini, "KESTREL.INI", nullptr, pipe.Writer(), false);
    ::testing::internal::CaptureStderr();
    host.form->Start();
    host.loop.Poll();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = pipe.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line is written during Start with the real time in front, so the test looks for the text
    // from the blank after the stamp.
    EXPECT_THAT(lines[0], HasSubstr(" Configuration: line 1: [KESTREL] gives no CALLSIGN"));
    EXPECT_THAT(err, HasSubstr("Configuration: line 1: [KESTREL] gives no CALLSIGN"));
}

TEST(TrafficViewWiring, AnEngineThatClosesIsTold)
{
    struct Case {
        const char* sections;
        const char* line;
    };
    // The next try is announced only when there will be one: without RECONNECT the node stays down
    // after a close.
    const Case cases[] = {
        {"", "T engine closed the connection"},
        {"[KESTREL]\nRECONNECT=YES\n", "T engine closed the connection; next try in 1 s"},
    };
    for (const Case& c : cases) {
        ViewedNode node(c.sections + relay);
        node.host.socket->Accept();
        node.host.socket->PeerClose();
        EXPECT_THAT(node.Lines(), ElementsAre(c.line)) << c.sections;
    }
}

// The same traffic and engine life with and without the view.
void playTraffic(ViewedNode& node)
{
    // The refusal uses up the 1 s wait, so the close near the end gives 2 s. The last advance of
    // 1000 ms is shorter than that, and Stop comes before another attempt is made.
    node.host.socket->Refuse(111);
    node.host.loop.AdvanceMs(1000);
    node.host.socket->Accept();
    node.Answer('R', Version2005);
    node.Answer('G', TwoPorts);
    node.Hear(1, "N0CALL>APRS,RELAY:hi");
    node.Hear(1, "BAD>APRS,RELAY:x");
    node.Hear(2, "N0CALL>APRS,OTHER:x");
    // Covers two TIMEOUT periods of 5000 ms. With KEEP=1 the frame is sent again once, not twice.
    node.host.loop.AdvanceMs(10000);
    node.host.socket->PeerClose();
    node.host.loop.AdvanceMs(1000);
    node.host.form->Stop();
}

TEST(TrafficViewWiring, TheLogIsTheSameWithAndWithoutTheView)
{
    const std::string sections =
        "[KESTREL]\nDENY=BAD\nMODE=BRUTUS\nRECONNECT=YES\n[BRUTUS]\nKEEP=1\nTIMEOUT=5000\n" + relay;
    ViewedNode viewed(sections);
    ViewedNode quiet(sections, false);
    playTraffic(viewed);
    playTraffic(quiet);
    EXPECT_THAT(viewed.Lines(),
                ElementsAre("T cannot reach the engine at 127.0.0.1:8000: Connection refused; next try in 1 s",
                            "T engine connected: version 2005.127, 2 ports", "T [1] heard   N0CALL>APRS,RELAY:hi",
                            "T [2] sent    N0CALL>APRS,RELAY*:hi", "T [1] not repeated (deny list) BAD>APRS,RELAY:x",
                            "T [2] heard   N0CALL>APRS,OTHER:x", "T [2] sent    N0CALL>APRS,RELAY*:hi",
                            "T engine closed the connection; next try in 2 s"));
    EXPECT_EQ(quiet.host.form->View(), nullptr);
    EXPECT_THAT(viewed.host.Messages(), ElementsAreArray(quiet.host.Messages()));
}

// [KESTREL] TRAFFICLOG: the view's lines in a file as well, with the view on standard output or
// without it (-q); KESTREL.LOG stays as it is.
class TrafficLogFile {
public:
    TrafficLogFile()
        : path(std::filesystem::temp_directory_path() /
               ("kestrel-traffic-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log"))
    {
    }
    ~TrafficLogFile()
    {
        // Log files are closed first, so the file is not still held open when it is removed.
        CloseLogFiles();
        std::filesystem::remove(path);
    }
    std::string Setting() const { return "[KESTREL]\nTRAFFICLOG=" + path.string() + "\n"; }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path path;

private:
    static inline int counter = 0;
};

TEST(TrafficViewWiring, TheTrafficLogGetsTheViewsLinesWithTheViewOnOrOff)
{
    const std::string sections =
        "[KESTREL]\nDENY=BAD\nMODE=BRUTUS\nRECONNECT=YES\n[BRUTUS]\nKEEP=1\nTIMEOUT=5000\n" + relay;
    // Both files are declared before the nodes, so they are destroyed after them and the nodes are
    // gone when the files are removed.
    TrafficLogFile viewedFile;
    TrafficLogFile quietFile;
    ViewedNode viewed(viewedFile.Setting() + sections);
    ViewedNode quiet(quietFile.Setting() + sections, false);
    ViewedNode plain(sections, false);
    playTraffic(viewed);
    playTraffic(quiet);
    playTraffic(plain);
    const std::vector<std::string> shown = viewed.Lines();
    // Checked by number first, since two empty lists would also be equal.
    EXPECT_EQ(shown.size(), 8u);
    EXPECT_THAT(viewedFile.Lines(), ElementsAreArray(shown));
    EXPECT_THAT(quietFile.Lines(), ElementsAreArray(shown)) << "with -q the file holds the view alone";
    // A traffic log is enough to create a view, even with none on standard output.
    ASSERT_NE(quiet.host.form->View(), nullptr);
    std::vector<std::string> logged = quiet.host.Messages();
    const std::string blockLine = "{KESTREL} TRAFFIC LOG =" + quietFile.path.string();
    // The block line must be there exactly once. With it taken out, the rest has to match the node
    // that has no traffic log.
    EXPECT_EQ(std::erase(logged, blockLine), 1u);
    EXPECT_THAT(logged, ElementsAreArray(plain.host.Messages()))
        << "KESTREL.LOG is the same without the traffic log, but for its line in the block";
}

TEST(TrafficViewWiring, AReaderGoneStopsTheViewAndNothingElse)
{
    // Writing to a pipe without a reader would otherwise end the whole test program by signal.
    // Ignored, the signal becomes a failed write that the view can react to.
    std::signal(SIGPIPE, SIG_IGN);
    ViewedNode node(relay);
    node.host.socket->Accept();
    node.host.socket->TakeWritten();
    node.pipe.CloseReader();
    node.Hear(1, "N0CALL>APRS,RELAY:hi");
    // The write is given its chance to fail here, before the view is asked whether it is still on.
    node.host.loop.Poll();
    EXPECT_FALSE(node.host.form->View()->On());
    node.Hear(1, "N0CALL>APRS,RELAY:again");
    const auto sent = AgwMessages(node.host.socket->TakeWritten());
    EXPECT_EQ(sent.size(), 2u) << "both frames repeated";
}

// One terminal for standard output and error, as when the node runs in one: the status line is
// its last line, cleared before any other text (the view's lines, a warning on standard error)
// and drawn again after, so no text is ever glued onto it.
class SharedTerminal {
public:
    SharedTerminal()
    {
        if (!terminal.Usable())
            return;
        // Keeps a copy of the real standard error, since the next call points descriptor 2 at the
        // terminal. If there is no terminal, the copy stays -1 and the destructor changes nothing.
        savedError_ = dup(2);
        dup2(terminal.Side(), 2);
    }
    ~SharedTerminal()
    {
        if (savedError_ >= 0) {
            dup2(savedError_, 2);
            close(savedError_);
        }
    }
    bool Usable() const { return terminal.Usable(); }

    // Destroyed after the destructor's body has run, so standard error is restored before the
    // terminal goes away.
    PseudoTerminal terminal;

private:
    int savedError_ = -1;
};

// The pieces of what the terminal showed between the status line's clearings.
std::vector<std::string> clearedPieces(const std::string& shown)
{
    // With C for the four characters of a clearing, "aCCb" gives "a" and "b": the empty stretch
    // between two clearings is left out, as is one at the end of the text.
    std::vector<std::string> pieces;
    const std::string clear = "\r\033[K";
    for (std::size_t at = 0; at <= shown.size();) {
        const std::size_t next = shown.find(clear, at);
        const std::size_t end = next == std::string::npos ? shown.size() : next;
        if (end > at)
            pieces.push_back(shown.substr(at, end - at));
        if (next == std::string::npos)
            break;
        at = next + clear.size();
    }
    return pieces;
}

TEST(TrafficViewWiring, TheStatusLineSaysTheEnginesStateAndIsNeverGluedToOtherOutput)
{
    SharedTerminal screen;
    if (!screen.Usable())
        GTEST_SKIP() << "no pseudo-terminal here";
    std::string shown;
    {
        // The view and the status line share the terminal. The block ends the node's life before
        // the text is examined and while standard error still points there.
        ViewedNode node(relay, true, screen.terminal.Side(), true);
        node.host.socket->Accept();
        // One port: the listener's port 2 is warned of on standard error, its frames not sent.
        node.Answer('G', std::string("1;a\0", 4));
        node.Hear(1, "N0CALL>APRS,RELAY:hi");
        node.host.loop.Poll();
        // A real terminal may hand over its text in parts, so what is read is gathered until the
        // view's line has arrived, for at most 5 s of real time.
        EXPECT_TRUE(WaitFor([&] { return (shown += screen.terminal.ReadRaw()).find("not sent") != std::string::npos; },
                            std::chrono::seconds(5)));
        // Gives the status line time to be drawn again after the other text, so the last state
        // read is the connected one.
        node.host.loop.AdvanceMs(100);
        shown += screen.terminal.ReadRaw();
    }
    const std::vector<std::string> pieces = clearedPieces(shown);
    ASSERT_FALSE(pieces.empty());
    std::vector<std::string> states;
    bool warned = false;
    bool viewed = false;
    for (const std::string& piece : pieces) {
        if (piece.starts_with("[ ] ") || piece.starts_with("[*] ")) {
            // A drawing of the status line: its text alone, cleared before anything follows it.
            EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
            // Both marks, "[ ] " and "[*] ", are four characters long, so the state's text starts
            // at 4.
            states.push_back(piece.substr(4));
            continue;
        }
        // Any other text begins on a cleared line and ends its own line.
        EXPECT_TRUE(piece.ends_with("\n")) << piece;
        warned = warned || piece.starts_with("Configuration: {KESTREL} WARNING Listener #1");
        viewed = viewed || piece.find("T [2] not sent (the engine has no port 2)") != std::string::npos;
    }
    EXPECT_TRUE(warned) << shown;
    EXPECT_TRUE(viewed) << shown;
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "engine: connecting");
    EXPECT_EQ(states.back(), "engine: connected 1 port");
    EXPECT_EQ(shown.find("Kestrel 0.97A Beta"), std::string::npos);
}

TEST(TrafficViewWiring, NoStatusLineWhenStandardErrorIsNoTerminal)
{
    ::testing::internal::CaptureStderr();
    {
        ViewedNode node(relay, true, -1, true);
        node.host.socket->Accept();
        // Two ports, so the listener's port 2 exists and no warning about it reaches standard
        // error, which must stay empty.
        node.Answer('G', TwoPorts);
        EXPECT_FALSE(node.host.form->Tray().StatusDrawn());
        // The state is still kept as the tip, though it is not drawn.
        EXPECT_EQ(node.host.form->Tray().Current().Tip(), "engine: connected 2 ports");
    }
    // Read after the node is gone, so text written while it is being destroyed would count too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kestrel::test
