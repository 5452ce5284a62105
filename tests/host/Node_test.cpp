/*
 * Drives a started node through its fixture and checks what shows outside: the tray icon and menu,
 * the log lines, and the bytes written to the engine's socket. Time moves when a test calls
 * AdvanceMs, and the engine's side is played with Accept, Refuse, PeerClose and Feed, so waits are
 * checked to the millisecond. HostTest starts its node in the constructor, while SupervisionTest
 * lets a test start one, or several in turn, on its own INI text. The supervision tests build on
 * each other's numbers: a failure sets a wait, the wait leads to an attempt, and the attempt must
 * be accepted before messages flow.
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
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// There is no RECONNECT here, which the tests of a close by the engine depend on. RELAY=1,2,RELAY
// makes a frame heard on port 1 with RELAY in its path go out on port 2.
const std::string basicIni = "[KESTREL]\nCALLSIGN=N0CALL-10\nTRACE=5\n[LISTENER]\nRELAY=1,2,RELAY\n";

class HostTest : public ::testing::Test {
protected:
    // The node is started but the socket is not accepted, so a test begins with the engine still
    // connecting and calls Accept itself when it needs frames to be repeated.
    HostTest() : host(&basicIni) { host.form->Start(); }
    Node& form() { return *host.form; }
    // A frame the listener repeats; each number makes a frame of its own, no duplicate of the last.
    void hearForTheListener(int number)
    {
        // The number ends up in the frame's text, as in RELAY:0 and RELAY:1. The port byte 0 is
        // the node's port 1, the side the listener hears.
        host.socket->Feed(AgwMessage('K', 0, RawFrame("N0CALL>APRS,RELAY:" + std::to_string(number))));
    }
    HostFixture host;
};

TEST_F(HostTest, TrayIconPlacedIdleWithTipAndMenu)
{
    const TrayIcon& tray = form().Tray();
    ASSERT_TRUE(tray.Shown());
    EXPECT_EQ(tray.Current().cbSize, 88u);
    EXPECT_EQ(tray.Current().uID, 1998u);
    EXPECT_EQ(tray.Current().uFlags, 7u);
    EXPECT_EQ(tray.Current().uCallbackMessage, 3022u);
    EXPECT_EQ(tray.Current().hIcon, "KESTREL");
    // Nothing has accepted the connection yet, hence connecting.
    EXPECT_EQ(tray.Current().Tip(), "engine: connecting");
    std::vector<std::string> captions;
    for (const auto& item : form().Menu().Items())
        captions.push_back(item.caption);
    EXPECT_THAT(captions, ElementsAre("About", "Help", "Shutdown"));
}

TEST_F(HostTest, OnlyARightButtonPressOpensTheMenu)
{
    struct Case {
        std::intptr_t mouse;
        int popups;
    };
    // left down, left double click, mouse move, right down
    const Case cases[] = {{513, 0}, {515, 0}, {512, 0}, {516, 1}};
    for (const Case& c : cases) {
        // PopupCount runs on over the cases, so the difference is what belongs to this press.
        const int before = form().Menu().PopupCount();
        form().OnTrayMessage(1998, c.mouse);
        EXPECT_EQ(form().Menu().PopupCount() - before, c.popups) << c.mouse;
    }
}

TEST_F(HostTest, AboutShowsTheStartTimeAndHelpDoesNothing)
{
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(form().Menu().Click("Help"));
    EXPECT_TRUE(form().Menu().Click("About"));
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(shown, HasSubstr("Kestrel 0.97A Beta"));
    EXPECT_THAT(shown, EndsWith(")\n"));
    // The text ends in a newline, so the search for the one before it starts at size - 2. For
    // "A\nUp(x)\n", 8 characters long, it finds index 1 and the last line starts at 2. With no
    // earlier newline, npos + 1 wraps to 0 and the whole text is taken.
    const auto lastLine = shown.substr(shown.rfind('\n', shown.size() - 2) + 1);
    EXPECT_EQ(lastLine.rfind("Up(", 0), 0u) << lastLine;
    EXPECT_TRUE(form().Tray().Shown());
}

TEST_F(HostTest, ActivityLightChangesAtMostOnceASecond)
{
    // A steady stream of repeated frames, one every 100 ms for 3 s.
    host.socket->Accept();
    // Taken after Accept, so icons set during start-up are left out of the comparison.
    const auto before = form().Tray().IconHistory().size();
    for (int i = 0; i < 30; ++i) {
        hearForTheListener(i);
        host.loop.AdvanceMs(100);
    }
    // The history may hold the same icon several times running. Equal neighbours are folded into
    // one, which leaves the visible changes.
    std::vector<std::string> changes;
    const auto& history = form().Tray().IconHistory();
    for (std::size_t i = before; i < history.size(); ++i)
        if (changes.empty() || changes.back() != history[i])
            changes.push_back(history[i]);
    // Three lit spells fit in the 3 s: lit by the frames at 0, 1000 and 2000 ms, idle again at
    // 1000, 2000 and 3000 ms.
    EXPECT_THAT(changes, ElementsAre("KESTRELTRX", "KESTREL", "KESTRELTRX", "KESTREL", "KESTRELTRX", "KESTREL"));
}

TEST_F(HostTest, IdleIconSetAgainOneSecondAfterStart)
{
    const auto before = form().Tray().IconHistory().size();
    host.loop.AdvanceMs(999);
    EXPECT_EQ(form().Tray().IconHistory().size(), before);
    host.loop.AdvanceMs(1);
    EXPECT_EQ(form().Tray().IconHistory().back(), "KESTREL");
    // The light's clock stopped there: a frame repeated later keeps the icon lit a whole second.
    host.socket->Accept();
    // The half second puts the frame out of step with the start-up clock. Were that clock still
    // ticking every second, it would put the light out 500 ms after the frame instead of 1000.
    host.loop.AdvanceMs(500);
    hearForTheListener(0);
    host.loop.AdvanceMs(999);
    EXPECT_EQ(form().Tray().Current().hIcon, "KESTRELTRX");
    host.loop.AdvanceMs(1);
    EXPECT_EQ(form().Tray().Current().hIcon, "KESTREL");
}

TEST_F(HostTest, ShutdownRemovesTheIconAndTerminatedIsTheLastLine)
{
    EXPECT_TRUE(form().Menu().Click("Shutdown"));
    EXPECT_FALSE(form().Tray().Shown());
    EXPECT_TRUE(host.loop.Stopped());
    // The log is read after Stop, so a line that Stop wrote behind the Terminated one would fail
    // the test.
    form().Stop();
    EXPECT_EQ(host.Messages().back(), "{KESTREL} AX.25 L2 Digipeater Terminated");
}

// The engine's answer to the port list asked for: one port.
void answerPortList(HostFixture& host)
{
    // The length 8 is given because the text holds a zero byte at its end, where a plain C string
    // would stop.
    host.socket->Feed(test::AgwMessage('G', 0, std::string("1;radio\0", 8)));
}

// The engine's side of the link.
class SupervisionTest : public ::testing::Test {
protected:
    // Replaces any earlier node, so a test that loops over cases gets a fresh back-off, log and
    // open count each time.
    void start(const std::string& ini)
    {
        host = std::make_unique<HostFixture>(&ini);
        host->form->Start();
    }
    // Taking the written bytes also empties them, so a call reports what was sent since the last
    // take. Tests drop the messages of a first connection this way before looking at the second.
    std::vector<char> kindsWritten()
    {
        std::vector<char> kinds;
        const std::string bytes = host->socket->TakeWritten();
        for (std::size_t at = 0; at + 36 <= bytes.size();) {
            kinds.push_back(bytes[at + 4]);
            // The length is read low byte first, and the casts keep bytes above 127 from turning
            // negative. Bytes 5 and 1 give 5 + 256 = 261, so the next message starts 36 + 261
            // bytes further on.
            const std::size_t length = static_cast<unsigned char>(bytes[at + 28]) |
                                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 29])) << 8;
            at += 36 + length;
        }
        return kinds;
    }
    // Lets the reconnection wait pass, expecting the attempt at its end, and accepts it.
    void acceptAfter(int waitMs)
    {
        // The wait is passed in one step, so an attempt made too early would go unnoticed here.
        // RefusedConnectionsBackOffToThirtySeconds stops 1 ms short to check that.
        const int opens = host->socket->OpenCount;
        host->loop.AdvanceMs(waitMs);
        EXPECT_EQ(host->socket->OpenCount, opens + 1) << "one attempt after the wait of " << waitMs;
        host->socket->Accept();
    }
    std::unique_ptr<HostFixture> host;
};

TEST_F(SupervisionTest, RegistrationIsTheFirstMessageOfAConnection)
{
    start(basicIni);
    EXPECT_EQ(host->socket->OpenCount, 1);
    host->socket->Accept();
    // X registers the call, G asks for the port list and R for the version. The m is sent on this
    // first connection and is missing from the later ones.
    EXPECT_THAT(kindsWritten(), ElementsAre('X', 'G', 'R', 'k', 'm'));
    EXPECT_THAT(host->HostMessages(), Contains("{KESTREL} Event <OnAGWUp> AGWPE(N0CALL-10)"));
}

TEST_F(SupervisionTest, RefusedConnectionsBackOffToThirtySeconds)
{
    start(basicIni);
    // The wait doubles with each failure up to a cap: after 16000 comes 30000, not 32000, and it
    // stays there.
    const int expectedWaits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int wait : expectedWaits) {
        const int opens = host->socket->OpenCount;
        host->socket->Refuse();
        EXPECT_EQ(host->form->ReconnectDelayMs(), wait);
        host->loop.AdvanceMs(wait - 1);
        EXPECT_EQ(host->socket->OpenCount, opens) << "no attempt before the wait of " << wait;
        host->loop.AdvanceMs(1);
        EXPECT_EQ(host->socket->OpenCount, opens + 1) << "one attempt after the wait of " << wait;
    }
    const auto log = host->HostMessages();
    EXPECT_THAT(log, Contains("{KESTREL} Event <OnAGWError> AGWPE(N0CALL-10)"));
    EXPECT_THAT(log, Contains("{KESTREL} Link with AGWPE is broken"));
    EXPECT_THAT(log, Contains("{KESTREL} Main AGWL2 object reset"));

    // A connection that stood a minute with the engine answering resets the back-off; the monitor
    // flags were reset, so no m is asked for.
    host->socket->Accept();
    EXPECT_THAT(kindsWritten(), ElementsAre('X', 'G', 'R', 'k'));
    answerPortList(*host);
    // The answer before this wait keeps the engine from counting as silent, and the one after it
    // arrives at exactly 60000 ms, which is enough to bring the next wait back from 30000 to 1000.
    host->loop.AdvanceMs(60000);
    answerPortList(*host);
    host->socket->Refuse();
    EXPECT_EQ(host->form->ReconnectDelayMs(), 1000);
}

// How an engine ends each connection it accepts.
struct FailingEngine {
    const char* name;
    const char* ini;
    // Must leave the socket inactive, which the test asserts before it looks at the wait.
    void (*end)(HostFixture& host);
};

// The closing engine needs RECONNECT=YES, since a node without it stays down after a close. Errors
// and silence lead to a new attempt without that key. The 120001 ms is the first moment at which
// 120 s of silence is exceeded.
const FailingEngine FailingEngines[] = {
    {"ClosesAtOnce", "[KESTREL]\nCALLSIGN=N0CALL-10\nRECONNECT=YES\n", [](HostFixture& h) { h.socket->PeerClose(); }},
    {"FailsAtOnce", "[KESTREL]\nCALLSIGN=N0CALL-10\n", [](HostFixture& h) { h.socket->Refuse(104); }},
    {"NeverAnswers", "[KESTREL]\nCALLSIGN=N0CALL-10\n", [](HostFixture& h) { h.loop.AdvanceMs(120001); }},
    // Answers the port list asked for on connection, not the refresh a minute later.
    {"AnswersOnceThenFallsSilent", "[KESTREL]\nCALLSIGN=N0CALL-10\n",
     [](HostFixture& h) {
         answerPortList(h);
         h.loop.AdvanceMs(60000 + 120001);
     }},
};

TEST_F(SupervisionTest, AnEngineThatFailsEveryConnectionKeepsTheWaitsGrowing)
{
    for (const FailingEngine& engine : FailingEngines) {
        SCOPED_TRACE(engine.name);
        start(engine.ini);
        host->socket->Accept();
        // Every attempt here is accepted, yet the waits grow as they do for refusals: being
        // accepted is not enough to reset the back-off.
        for (int wait : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
            engine.end(*host);
            ASSERT_FALSE(host->socket->Active());
            EXPECT_EQ(host->form->ReconnectDelayMs(), wait);
            acceptAfter(wait);
        }
    }
}

TEST_F(SupervisionTest, ASilentEngineIsDroppedAfterTwoRefreshPeriodsAndTriedAgain)
{
    start(basicIni);
    host->socket->Accept();
    host->socket->TakeWritten();
    host->loop.AdvanceMs(120000);
    EXPECT_TRUE(host->socket->Active()) << "an answer at the end of the second period would still count";
    // Marks the end of the log so far, so the exact list below covers the drop alone.
    const auto before = host->Messages().size();
    host->loop.AdvanceMs(1);
    EXPECT_FALSE(host->socket->Active());
    const auto log = host->Messages();
    EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                ElementsAre("{L2} ERROR No answer from AGWPE for 120 s, connection reset",
                            "{L2} L2 Listener Activation is (FALSE)", "{L2} AGW Object Closed 127.0.0.1:8000",
                            "{L2} Fired Event <FOnAGWError>", "{KESTREL} Event <OnAGWError> AGWPE(N0CALL-10)",
                            "{KESTREL} Link with AGWPE is broken", "{L2} AGW Object Reset",
                            "{KESTREL} Main AGWL2 object reset",
                            // the console users are ended as on a close, an entry a line
                            "{KESTREL} Link terminated", "{KESTREL} Link terminated", "{KESTREL} Link terminated",
                            "{KESTREL} Link terminated", "{KESTREL} Link terminated"));
    EXPECT_EQ(host->form->ReconnectDelayMs(), 1000);
    acceptAfter(1000);
    EXPECT_THAT(kindsWritten(), ElementsAre('X', 'G', 'R', 'k'));
}

TEST_F(SupervisionTest, AnEngineThatAnswersKeepsTheConnection)
{
    start(basicIni);
    host->socket->Accept();
    // Thirty minutes is far beyond the 120 s limit, so the connection lasts only if the answers
    // count. The written bytes are emptied before the minute passes, so the G found is a new
    // request.
    for (int minute = 0; minute < 30; ++minute) {
        answerPortList(*host);
        host->socket->TakeWritten();
        host->loop.AdvanceMs(60000);
        ASSERT_THAT(kindsWritten(), Contains('G')) << "minute " << minute;
    }
    EXPECT_TRUE(host->socket->Active());
    EXPECT_EQ(host->socket->OpenCount, 1);
    EXPECT_THAT(host->HostMessages(), Not(Contains("{KESTREL} Link with AGWPE is broken")));
}

// Answers of the engine on a connection made after one failure, then the connection fails.
struct Standing {
    const char* name;
    // In rising order, because the test advances by the difference from one to the next.
    std::vector<int> answersAtMs;  // from the connection
    int nextWaitMs;
};

TEST_F(SupervisionTest, OnlyAConnectionThatStoodAMinuteWithTheEngineAnsweringResetsTheBackOff)
{
    // The first refusal has already used the 1000 ms wait, so 2000 means the back-off went on and
    // 1000 means it was reset. The two later cases differ by 1 ms around the minute.
    const Standing cases[] = {
        {"AnsweredOnConnectionOnly", {0}, 2000},
        {"AnsweredJustBeforeAMinute", {0, 59999}, 2000},
        {"AnsweredAfterAMinute", {0, 60000}, 1000},
    };
    for (const Standing& c : cases) {
        SCOPED_TRACE(c.name);
        start(basicIni);
        host->socket->Refuse();
        acceptAfter(1000);
        int at = 0;
        for (int answerAt : c.answersAtMs) {
            host->loop.AdvanceMs(answerAt - at);
            at = answerAt;
            answerPortList(*host);
        }
        // All the cases fail at 61000 ms, so the age of the connection is the same and the answers
        // alone make the difference.
        host->loop.AdvanceMs(61000 - at);
        host->socket->Refuse(104);
        EXPECT_EQ(host->form->ReconnectDelayMs(), c.nextWaitMs);
    }
}

TEST_F(SupervisionTest, CloseByTheEngineDropsUsersAndStaysDown)
{
    start(basicIni);
    host->socket->Accept();
    host->form->Users()[1].port = 1;
    host->form->Users()[1].call = "N0CALL-1";
    host->socket->PeerClose();
    // Four times the longest wait, so a reconnection that had been planned would have happened by
    // now.
    host->loop.AdvanceMs(120000);
    EXPECT_EQ(host->socket->OpenCount, 1) << "nothing reconnects after a close";
    EXPECT_EQ(host->form->Users()[1].port, 0);
    EXPECT_EQ(host->form->Users()[1].call, "");
    const auto log = host->HostMessages();
    // Five lines although one user was filled in: the empty entries are reported as well.
    EXPECT_EQ(std::count(log.begin(), log.end(), "{KESTREL} Link terminated"), 5);
    EXPECT_THAT(log, Contains("{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)"));
}

// The host lines written after start-up, in order, at the highest trace level.
std::vector<std::string> linesAfterStartUp(const std::vector<std::string>& log)
{
    // Without the marker line the result is empty, so a test expecting lines fails instead of
    // comparing the start-up text.
    const auto start = std::find(log.begin(), log.end(), "{KESTREL} System Initial Setup Completed");
    return start == log.end() ? std::vector<std::string>{} : std::vector<std::string>(start + 1, log.end());
}

TEST_F(SupervisionTest, ARefusedConnectionWritesExactlyTheSupervisionLines)
{
    start(basicIni);
    host->socket->Refuse();
    EXPECT_THAT(linesAfterStartUp(host->HostMessages()),
                ElementsAre("{KESTREL} Event <OnAGWError> AGWPE(N0CALL-10)", "{KESTREL} Link with AGWPE is broken",
                            "{KESTREL} Main AGWL2 object reset"));
}

TEST_F(SupervisionTest, ACloseWritesExactlyTheSupervisionLines)
{
    start(basicIni);
    host->socket->Accept();
    host->socket->PeerClose();
    const std::string terminated = "{KESTREL} Link terminated";
    EXPECT_THAT(linesAfterStartUp(host->HostMessages()),
                ElementsAre("{KESTREL} Event <OnAGWUp> AGWPE(N0CALL-10)",
                            "{KESTREL} Event <OnAGWDown> AGWPE(N0CALL-10)", "{KESTREL} Main Node L2 Object Terminated",
                            terminated, terminated, terminated, terminated, terminated));
}

TEST_F(SupervisionTest, CloseWithReconnectOnComesBack)
{
    start("[KESTREL]\nCALLSIGN=N0CALL-10\nRECONNECT=YES\n");
    host->socket->Accept();
    host->socket->TakeWritten();
    host->socket->PeerClose();
    // The wait after a first close is the same 1000 ms as after a first refusal.
    host->loop.AdvanceMs(1000);
    EXPECT_EQ(host->socket->OpenCount, 2);
    host->socket->Accept();
    EXPECT_THAT(kindsWritten(), ElementsAre('X', 'G', 'R', 'k'));
}

TEST_F(SupervisionTest, EngineAnswersAreLogged)
{
    start(basicIni);
    host->socket->Accept();
    // Builds a 36-byte header with the kind at 4, the sender at 8, cut to 10 characters, and the
    // length at 28. One length byte is written, so the data must stay under 256 bytes.
    auto message = [](char kind, std::string from, std::string data) {
        std::string header(36, '\0');
        header[4] = kind;
        for (std::size_t i = 0; i < from.size() && i < 10; ++i)
            header[8 + i] = from[i];
        header[28] = static_cast<char>(data.size());
        return header + data;
    };
    host->socket->Feed(message('X', "N0CALL-10", std::string(1, '\x01')));
    // Two numbers, low byte first: d5 07 is 0x07d5 = 2005 and 7f is 127, which the log shows as
    // 2005.127.
    host->socket->Feed(message('R', "", std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8)));
    host->socket->Feed(message('x', "N0CALL-10", ""));
    const auto log = host->HostMessages();
    EXPECT_THAT(log, Contains("{KESTREL} Event <OnRegister> N0CALL-10 (1)"));
    EXPECT_THAT(log, Contains("{KESTREL} Registered <N0CALL-10> rc(1)"));
    EXPECT_THAT(log, Contains("{KESTREL} Event <OnVersion>"));
    EXPECT_THAT(log, Contains("{KESTREL} Version=2005.127"));
    EXPECT_THAT(log, Contains("{KESTREL} Event <OnUnRegister> N0CALL-10 (0)"));
    // The x answer fed last does not clear this.
    EXPECT_TRUE(host->form->Link()->Registered());
}

}  // namespace
}  // namespace kestrel::test
