/*
 * Tests the table of radio ports an engine announces: names, heard lists, parameters, the requests
 * that fill them and the timer that asks again. Apart from one test of PortTable alone, the tests
 * play the engine against a whole EngineLink: Connect sets up the connection and takes its first
 * requests, PortList and Engine feed messages in, and Sent returns what the node wrote. Sent also
 * removes what it returns, so a bare call discards requests before the next check. Time passes
 * through loop.AdvanceMs, which makes timer limits exact to the millisecond.
 */
#include "agw/PortTable.h"

#include "agw/EngineLink.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "agw/LinkFixture.h"
#include "support/FrameText.h"

namespace kestrel {
namespace {

using test::AgwMessage;
using test::LinkFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LinkPorts : public LinkFixture {
public:  // table rows act on the fixture too
    // Sends the list as the data of a G message closed by a zero byte. The text starts with the
    // count, and the names follow, each after a semicolon.
    void PortList(const std::string& text) { Engine(AgwMessage('G', 0, text + std::string(1, '\0'))); }

    // "H1 g1 H2 g2": each request's kind and the node's port number it asks about.
    static std::string Requests(const std::vector<test::AgwWire>& sent)
    {
        std::string text;
        for (const auto& m : sent) {
            if (!text.empty())
                text += ' ';
            // portByte counts from 0 while the reports count from 1, hence the added one. A
            // request for the port list itself has port byte 0 and reads G1.
            text += m.kind + std::to_string(m.portByte + 1);
        }
        return text;
    }
};

// What the link reads of a port list: the ports it names, or -1 for a count that is no number,
// which leaves the table as it was.
TEST(PortTable, ReadPortListGivesThePortsItNames)
{
    const Logger log;
    const EventLoop loop(EventLoop::Clock::Manual);
    struct Case {
        const char* list;
        int ports;
        int count;
    };
    for (const Case& c : {Case{"2;a;b", 2, 2}, Case{"0;", 0, 0}, Case{"20;a", 16, 16}, Case{"two;a;b", -1, 16},
                          Case{";a", -1, 16}, Case{" 1;a", -1, 16}}) {
        // Each row gets a new table, so 16 is the count a table starts with and keeps when the
        // list is refused. "20;a" is taken but held to 16 ports, and " 1;a" is refused for its
        // leading blank.
        PortTable table(log, loop);
        EXPECT_EQ(table.ReadPortList(c.list), c.ports) << c.list;
        EXPECT_EQ(table.Count(), c.count) << c.list;
        EXPECT_EQ(table[1].active, c.ports > 0) << c.list;
    }
}

TEST_F(LinkPorts, PortListNamesThePortsAndAsksForEachPortsHeardListThenParameters)
{
    Connect();
    PortList("2;first port;second port");
    EXPECT_EQ(link->PortCount(), 2);
    EXPECT_EQ(link->Ports()[1].name, "first port");
    EXPECT_EQ(link->Ports()[2].name, "second port");
    EXPECT_TRUE(link->Ports()[1].active);
    EXPECT_TRUE(link->Ports()[2].active);
    EXPECT_FALSE(link->Ports()[3].active);
    const auto sent = Sent();
    EXPECT_EQ(Requests(sent), "H1 g1 H2 g2");
    for (const auto& m : sent)
        EXPECT_EQ(m.header, test::AgwHeader(m.kind, m.portByte, 0)) << m.kind;
}

// The count decides, not the number of names: three entries follow, but one port is announced, so
// the other two are neither listed nor asked about.
TEST_F(LinkPorts, PortListOfDireWolfKeepsOnlyTheAnnouncedCount)
{
    Connect();
    PortList("1;Port1 first soundcard mono;Port2 INVALID CHANNEL;Port3 INVALID CHANNEL;");
    EXPECT_EQ(link->PortCount(), 1);
    EXPECT_EQ(link->Ports().ListPort(), "P(001) Port1 first soundcard mono\r");
    EXPECT_EQ(Requests(Sent()), "H1 g1");
}

struct BadCount {
    const char* name;
    const char* text;
};

class EngineLinkBadPortLists : public LinkPorts, public ::testing::WithParamInterface<BadCount> {};

// A refused list leaves the 16 inactive ports the table began with and sends nothing. Refresh is
// on, so a timer started by such a list would write a G within the 120000 ms. The wait ends 1 ms
// before the time at which EngineLinkLiveness expects a silent engine to be given up.
TEST_P(EngineLinkBadPortLists, ChangeNothingAndStartNoTimer)
{
    link->SetAutoRefresh(true);
    Connect();
    PortList(GetParam().text);
    EXPECT_EQ(link->PortCount(), 16);
    EXPECT_FALSE(link->Ports()[1].active);
    EXPECT_THAT(Sent(), IsEmpty());
    loop.AdvanceMs(120000);
    EXPECT_THAT(Sent(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Counts, EngineLinkBadPortLists,
                         ::testing::Values(BadCount{"Letters", "two;a;b"}, BadCount{"Empty", ";a;b"},
                                           BadCount{"Signed", "+2;a;b"}, BadCount{"Blank", " 2;a;b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkPorts, PortListOfMoreThanSixteenKeepsSixteenWithOneWarning)
{
    Connect();
    std::string text = "20";
    for (int port = 1; port <= 20; ++port)
        text += ";P" + std::to_string(port);
    PortList(text);
    EXPECT_EQ(link->PortCount(), 16);
    EXPECT_EQ(link->Ports()[16].name, "P16");
    // 16 kept ports with two requests each make 32; ports 17 to 20 are not asked about.
    EXPECT_EQ(Sent().size(), 32u);
    EXPECT_THAT(LoggedStarting("{L2} WARNING"),
                ElementsAre("{L2} WARNING Port list announces 20 ports, only 16 are kept"));
    EXPECT_EQ(link->Ports().ListHeard(17), "\r");
    EXPECT_EQ(link->Ports().GetPort(16), "P16");
}

// With no ports announced even port 1 is out of range, so its heard list is a lone CR instead of a
// header.
TEST_F(LinkPorts, PortListOfNoPortsReportsNone)
{
    Connect();
    PortList("0;");
    EXPECT_EQ(link->PortCount(), 0);
    EXPECT_EQ(link->Ports().ListPort(), "");
    EXPECT_EQ(link->Ports().ListHeard(1), "\r");
}

TEST_F(LinkPorts, ListPortShowsActivePortsWithThreeDigitNumbers)
{
    Connect();
    PortList("2;first port;second port");
    EXPECT_EQ(link->Ports().ListPort(), "P(001) first port\rP(002) second port\r");
}

// Before any list the table counts 16 ports, all inactive, and ListPort leaves inactive ports out.
TEST_F(LinkPorts, ListPortSkipsPortsNotAnnounced)
{
    EXPECT_EQ(link->Ports().ListPort(), "");
}

TEST_F(LinkPorts, ListHeardShowsTheEntriesInArrivalOrder)
{
    Connect();
    PortList("2;first port;second port");
    // The entry ends at its first zero byte, so "junk" must not be shown. Port byte 1 means port
    // 2, and port 1 keeps a header with no entries.
    Engine(AgwMessage('H', 1, std::string("N1CALL heard\0junk", 17), "N1CALL"));
    Engine(AgwMessage('H', 1, "N2CALL later", "N2CALL"));
    EXPECT_EQ(link->Ports().ListHeard(2), "Stations Heard on Port (002) second port\rN1CALL heard\rN2CALL later\r");
    EXPECT_EQ(link->Ports().ListHeard(1), "Stations Heard on Port (001) first port\r");
}

// The engine's list has 20 slots, filled in order, and a full list takes no more: S21 is lost and
// S20 stays in slot 19. The node's own list does the reverse and gives up the station heard
// longest ago.
TEST_F(LinkPorts, TwentyFirstHeardEntryIsDropped)
{
    Connect();
    PortList("1;radio");
    for (int i = 1; i <= 21; ++i)
        Engine(AgwMessage('H', 0, "S" + std::to_string(i), "S"));
    EXPECT_EQ(link->Ports()[1].heard[19], "S20");
    const std::string heard = link->Ports().ListHeard(1);
    EXPECT_EQ(heard.find("S21"), std::string::npos);
    EXPECT_NE(heard.find("S20\r"), std::string::npos);
}

TEST_F(LinkPorts, HeardEntriesForAPortOutsideTheTableAreIgnored)
{
    Engine(AgwMessage('H', 16, "S1", "S"));  // port 17
    for (int port = 1; port <= EngineLink::MaxPorts; ++port)
        EXPECT_EQ(link->Ports()[port].heard[0], "") << port;
}

struct OutOfRange {
    int port;
    const char* heardLine;
    const char* parmLine;
};

class EngineLinkReportRange : public LinkPorts, public ::testing::WithParamInterface<OutOfRange> {};

// The range is the announced count, 2, not the size of the table, so port 3 is refused although it
// has a record. The lists answer with a CR, GetPort with an empty string.
TEST_P(EngineLinkReportRange, PortsOutsideTheListGiveASingleCrAndALogLine)
{
    Connect();
    PortList("2;a;b");
    EXPECT_EQ(link->Ports().ListHeard(GetParam().port), "\r");
    EXPECT_EQ(link->Ports().ListParm(GetParam().port), "\r");
    EXPECT_EQ(link->Ports().GetPort(GetParam().port), "");
    EXPECT_TRUE(WasLogged(GetParam().heardLine));
    EXPECT_TRUE(WasLogged(GetParam().parmLine));
}

INSTANTIATE_TEST_SUITE_P(Ports, EngineLinkReportRange,
                         ::testing::Values(OutOfRange{0, "{L2} ListHeard for port (0) skipped MaxPort(2)",
                                                      "{L2} ListParm for port (0) skipped MaxPort(2)"},
                                           OutOfRange{3, "{L2} ListHeard for port (3) skipped MaxPort(2)",
                                                      "{L2} ListParm for port (3) skipped MaxPort(2)"},
                                           OutOfRange{-1, "{L2} ListHeard for port (-1) skipped MaxPort(2)",
                                                      "{L2} ListParm for port (-1) skipped MaxPort(2)"}),
                         [](const auto& info) {
                             // A minus sign is not allowed in a GoogleTest name, so -1 becomes
                             // PortMinus1.
                             const int port = info.param.port;
                             return (port < 0 ? "PortMinus" : "Port") + std::to_string(port < 0 ? -port : port);
                         });

TEST_F(LinkPorts, ListParmShowsTenAlignedLines)
{
    Connect();
    PortList("2;a;radio two");
    // Eight single bytes, then a 32-bit number with the low byte first: 39 30 01 00 is 0x00013039,
    // or 77881. The byte c8 must come out as 200, which needs it read as unsigned.
    Engine(AgwMessage('g', 1, std::string("\x00\x01\x1e\x04\xc8\x04\x07\x02\x39\x30\x01\x00", 12)));
    EXPECT_EQ(link->Ports().ListParm(2), "Parameters for Port (002) radio two\r"
                                         "OnAirBaud    (000000)\r"
                                         "Traffic Level(000001)\r"
                                         "TxDelay      (000030)\r"
                                         "TxTail       (000004)\r"
                                         "Persist      (000200)\r"
                                         "SlotTime     (000004)\r"
                                         "MaxFrame     (000007)\r"
                                         "AX25Channel  (000002)\r"
                                         "HowManyBytes (077881)\r");
}

TEST_F(LinkPorts, ShortParameterDataReadsMissingBytesAsZero)
{
    Connect();
    PortList("1;a");
    // Fills the record with nines first, so the zeros expected below must come from the short
    // message and not from a record that was never written.
    Engine(AgwMessage('g', 0, std::string(11, '\x09')));
    Engine(AgwMessage('g', 0, std::string("\x05\x06\x07", 3)));
    const auto& record = link->Ports()[1];
    EXPECT_EQ(record.parameters[0], 5);
    EXPECT_EQ(record.parameters[2], 7);
    EXPECT_EQ(record.parameters[3], 0);
    EXPECT_EQ(record.parameters[7], 0);
    EXPECT_EQ(record.bytesCount, 0);
}

TEST_F(LinkPorts, ParametersForAPortOutsideTheTableAreIgnored)
{
    Engine(AgwMessage('g', 16, std::string(11, '\x09')));
    for (int port = 1; port <= EngineLink::MaxPorts; ++port)
        EXPECT_EQ(link->Ports()[port].parameters[0], 0) << port;
}

// A new connection starts again with 16 nameless, inactive ports and empty heard lists, while the
// parameters read on the old one are still there.
TEST_F(LinkPorts, OpenClearsNamesAndHeardListsButKeepsParameters)
{
    Connect();
    PortList("1;radio");
    Engine(AgwMessage('H', 0, "S1", "S"));
    Engine(AgwMessage('g', 0, std::string(11, '\x09')));
    link->Close();
    link->Open();
    EXPECT_EQ(link->PortCount(), 16);
    EXPECT_EQ(link->Ports()[1].name, "");
    EXPECT_FALSE(link->Ports()[1].active);
    EXPECT_EQ(link->Ports()[1].heard[0], "");
    EXPECT_EQ(link->Ports()[1].parameters[0], 9);
}

TEST_F(LinkPorts, RefreshAsksForThePortListEverySixtySeconds)
{
    link->SetAutoRefresh(true);
    Connect();
    PortList("1;radio");
    Sent();
    loop.AdvanceMs(59999);
    EXPECT_THAT(Sent(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_EQ(Requests(Sent()), "G1");
    // The timer waits for the answer, which starts it again.
    loop.AdvanceMs(120000);
    EXPECT_THAT(Sent(), IsEmpty());
    // This answer comes 120000 ms after the request, the last moment before the link gives up the
    // connection; EngineLinkLiveness expects that at 120001.
    PortList("1;radio");
    EXPECT_EQ(Requests(Sent()), "H1 g1");
    loop.AdvanceMs(60000);
    EXPECT_EQ(Requests(Sent()), "G1");
}

TEST_F(LinkPorts, EachPortListRestartsTheCountdown)
{
    link->SetAutoRefresh(true);
    Connect();
    PortList("1;radio");
    loop.AdvanceMs(50000);
    // This list was not asked for, yet it moves the next refresh from 60000 to 110000 ms.
    PortList("1;radio");
    Sent();
    loop.AdvanceMs(59999);
    EXPECT_THAT(Sent(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_EQ(Requests(Sent()), "G1");
}

TEST_F(LinkPorts, NoRefreshWithoutAutoRefresh)
{
    Connect();
    PortList("1;radio");
    Sent();
    loop.AdvanceMs(180000);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(LinkPorts, CloseStopsTheRefresh)
{
    link->SetAutoRefresh(true);
    Connect();
    PortList("1;radio");
    link->Close();
    link->Open();
    socket->Accept();
    Sent();
    // No list arrives on the new connection, so a G in these 180000 ms could only come from the
    // timer of the old one.
    loop.AdvanceMs(180000);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(LinkPorts, PortListEventFollowsTheUpdatedTableOnEveryRefresh)
{
    int ports = 0;
    link->SetAutoRefresh(true);
    hooks.ports = [&] { ++ports; };
    Connect();
    PortList("1;radio");
    loop.AdvanceMs(60000);
    PortList("1;radio");
    EXPECT_EQ(ports, 2);
}

// How an engine behaves after accepting the link, and when the link gives it up.
struct Liveness {
    const char* name;
    bool autoRefresh;
    int answers;             // port lists answered, the one asked for on connection first
    bool chatters;           // the engine sends some other message every second all along
    std::int64_t failsAtMs;  // from the connection; -1: still connected after ten minutes
};

void PrintTo(const Liveness& c, std::ostream* out)
{
    *out << c.name;
}

class EngineLinkLiveness : public LinkPorts, public ::testing::WithParamInterface<Liveness> {};

TEST_P(EngineLinkLiveness, AnUnansweredPortListEndsTheConnectionAsAnError)
{
    const Liveness& c = GetParam();
    link->SetAutoRefresh(c.autoRefresh);
    std::int64_t failedAt = -1;
    int failures = 0;
    // The time is taken inside the error hook, so the failure is known to the millisecond although
    // the loop below moves in whole seconds.
    hooks.error = [&] {
        failedAt = loop.NowMs();
        ++failures;
    };
    Connect();
    const std::int64_t connectedAt = loop.NowMs();
    int answers = c.answers;
    bool asked = true;  // Connect took the connection's request
    // Each turn answers a pending request, lets a second pass and then looks for a new one. A G
    // written at 60000 ms is answered at the start of the next turn, before time moves on. With
    // three answers these fall at 0, 60000 and 120000, the fourth request at 180000 and the
    // failure at 300001. The bound of 600 seconds ends the rows that never fail.
    for (int second = 1; second <= 600 && failures == 0; ++second) {
        if (asked && answers > 0) {
            PortList("1;radio");
            --answers;
        }
        loop.AdvanceMs(1000);
        if (c.chatters)
            Engine(AgwMessage('R', 0, std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8)));
        // Sent is emptied in every turn. The search for a capital G finds requests for the port
        // list and passes over parameter requests, which have a small g.
        asked = Requests(Sent()).find('G') != std::string::npos;
    }
    // -1 marks a connection that never failed, so the start time must not be subtracted from it.
    EXPECT_EQ(failedAt == -1 ? -1 : failedAt - connectedAt, c.failsAtMs);
    EXPECT_EQ(socket->Active(), c.failsAtMs == -1);
    const auto errors = LoggedStarting("{L2} ERROR");
    if (c.failsAtMs == -1)
        EXPECT_THAT(errors, IsEmpty());
    else
        EXPECT_THAT(errors, ElementsAre("{L2} ERROR No answer from AGWPE for 120 s, connection reset"));
}

// The port list is asked for on connection and then 60 s after each answer; an answer is due
// within two of those periods.
INSTANTIATE_TEST_SUITE_P(Engines, EngineLinkLiveness,
                         ::testing::Values(Liveness{"NeverAnswers", true, 0, false, 120001},
                                           Liveness{"OnlyChatters", true, 0, true, 120001},
                                           Liveness{"AnswersOnConnectionOnly", true, 1, false, 60000 + 120001},
                                           Liveness{"AnswersThreeThenFallsSilent", true, 3, false, 3 * 60000 + 120001},
                                           Liveness{"AlwaysAnswers", true, 1000, false, -1},
                                           Liveness{"NeverAnswersWithoutRefresh", false, 0, false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the engine does after the connection's own request for the port list.
struct PortListAnswers {
    const char* name;
    bool autoRefresh;
    // The row acts on the fixture itself, so it can also move the clock or reopen the link.
    std::function<void(LinkPorts&)> engine;
    const char* requests;  // what the node writes meanwhile
};

void PrintTo(const PortListAnswers& c, std::ostream* out)
{
    *out << c.name;
}

class EngineLinkPortListAnswers : public LinkPorts, public ::testing::WithParamInterface<PortListAnswers> {};

// A sound engine answers each request once, and each answer asks for every port's heard list and
// parameters; an answer nobody asked for still updates the table but asks nothing.
TEST_P(EngineLinkPortListAnswers, OnlyAnAnswerToARequestAsksForThePorts)
{
    link->SetAutoRefresh(GetParam().autoRefresh);
    Connect();
    GetParam().engine(*this);
    EXPECT_EQ(Requests(Sent()), GetParam().requests);
    EXPECT_EQ(link->Ports()[2].name, "b");
}

INSTANTIATE_TEST_SUITE_P(
    Engines, EngineLinkPortListAnswers,
    ::testing::Values(PortListAnswers{"AnswersTheRequest", false, [](LinkPorts& f) { f.PortList("2;a;b"); },
                                      "H1 g1 H2 g2"},
                      PortListAnswers{"AnswersEachRefresh", true,
                                      [](LinkPorts& f) {
                                          f.PortList("2;a;b");
                                          // The refresh writes G1, which makes the next list an
                                          // awaited answer again and lets it ask for the ports
                                          // once more.
                                          f.loop.AdvanceMs(60000);
                                          f.PortList("2;a;b");
                                      },
                                      "H1 g1 H2 g2 G1 H1 g1 H2 g2"},
                      PortListAnswers{"AnswersTwiceToARefresh", true,
                                      [](LinkPorts& f) {
                                          f.PortList("2;a;b");
                                          f.loop.AdvanceMs(60000);
                                          f.PortList("2;a;b");
                                          // The line above used up the request, so this second
                                          // copy adds nothing to the expected requests.
                                          f.PortList("2;a;b");
                                      },
                                      "H1 g1 H2 g2 G1 H1 g1 H2 g2"},
                      // The request of the first connection was never answered; the new one asks again.
                      PortListAnswers{"AnswersOnANewConnection", false,
                                      [](LinkPorts& f) {
                                          f.link->Close();
                                          f.link->Open();
                                          // The socket is accepted directly, without Connect, so
                                          // the new connection's own requests, G1 and R1, stay in
                                          // what Sent returns.
                                          f.socket->Accept();
                                          f.PortList("2;a;b");
                                          f.PortList("2;a;b");
                                      },
                                      "G1 R1 H1 g1 H2 g2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkPorts, AFloodOfPortListsAsksForEachPortOnce)
{
    link->Log().Trace = 1;
    Connect();
    std::string list = "16";
    for (int port = 1; port <= 16; ++port)
        list += ";P" + std::to_string(port);
    std::string flood;
    for (int answer = 0; answer < 10000; ++answer)
        flood += AgwMessage('G', 0, list + std::string(1, '\0'));
    // The first of the 10000 lists answers the connection's request and asks 2 times 16, or 32,
    // times. The other 9999 answer nothing and must write nothing, though all arrive in one read.
    Engine(flood);
    EXPECT_EQ(Sent().size(), 32u);
    EXPECT_EQ(link->Ports()[16].name, "P16");
}

TEST_F(LinkPorts, AConnectionTheEngineClosedIsNotWatched)
{
    int failures = 0;
    link->SetAutoRefresh(true);
    hooks.error = [&] { ++failures; };
    Connect();
    // The connection's G is still unanswered here. Without the close this would end as an error
    // after 120001 ms; with it the watch must stop, even over ten minutes.
    socket->PeerClose();
    loop.AdvanceMs(600000);
    EXPECT_EQ(failures, 0);
    EXPECT_THAT(LoggedStarting("{L2} ERROR"), IsEmpty());
}

// The node's own heard list: what the port heard in raw frames while its engine has not answered
// the heard-list request.
class EngineLinkOwnHeard : public LinkPorts {
public:
    // Both ports are made active before a test starts, because an inactive port shows no stations,
    // and the requests the list caused are discarded. No H message is sent, so both ports begin by
    // showing the node's own list.
    void SetUp() override
    {
        Connect();
        PortList("2;first port;second port");
        Sent();
    }

    void Hear(const std::string& source, int agwPort = 0)
    {
        Engine(AgwMessage('K', agwPort, test::RawFrame(source + ">APRS,WIDE1-1:hi")));
    }

    // The listed lines after the header, each split into its call column and its time.
    struct Line {
        std::string call;
        std::string time;
    };
    // Takes a report apart from the front and checks its form on the way: each line has 29
    // characters, the call padded with blanks to column 10 and 19 for the time, and ends with a
    // CR. The fixed "00" in the header suits ports of one digit.
    std::vector<Line> Lines(int port)
    {
        std::vector<Line> lines;
        std::string text = link->Ports().ListHeard(port);
        const std::string header =
            "Stations Heard on Port (00" + std::to_string(port) + ") " + link->Ports().GetPort(port) + "\r";
        EXPECT_EQ(text.substr(0, header.size()), header);
        text.erase(0, header.size());
        for (std::size_t end; (end = text.find('\r')) != std::string::npos; text.erase(0, end + 1)) {
            const std::string line = text.substr(0, end);
            EXPECT_EQ(line.size(), 29u) << line;
            lines.push_back({line.substr(0, line.find(' ')), line.substr(10)});
            EXPECT_EQ(line.find_first_not_of(' ', lines.back().call.size()), 10u) << line;
        }
        EXPECT_EQ(text, "");
        return lines;
    }

    std::vector<std::string> Calls(int port)
    {
        std::vector<std::string> calls;
        for (const Line& line : Lines(port))
            calls.push_back(line.call);
        return calls;
    }

    // "YYYY-MM-DD HH:MM:SS" local time back to a time.
    static std::time_t Parse(const std::string& time)
    {
        std::tm local{};
        std::istringstream in(time);
        in >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
        EXPECT_FALSE(in.fail()) << time;
        // -1 lets mktime work out whether daylight saving time applies. The 0 set by local{} would
        // claim standard time and could put summer times off by an hour.
        local.tm_isdst = -1;
        return std::mktime(&local);
    }
};

// Hearing a station again moves its entry to the front instead of adding another. The last Hear
// repeats the station already in front, which must leave the order as it is.
TEST_F(EngineLinkOwnHeard, ListsTheStationsOfRawFramesNewestFirstOncePerStation)
{
    Hear("N1CALL");
    Hear("N2CALL-7");
    Hear("N3CALL");
    EXPECT_THAT(Calls(1), ElementsAre("N3CALL", "N2CALL-7", "N1CALL"));
    Hear("N1CALL");
    EXPECT_THAT(Calls(1), ElementsAre("N1CALL", "N3CALL", "N2CALL-7"));
    Hear("N1CALL");
    EXPECT_THAT(Calls(1), ElementsAre("N1CALL", "N3CALL", "N2CALL-7"));
}

TEST_F(EngineLinkOwnHeard, KeepsTheTwentyHeardLast)
{
    // 21 stations for 20 places: S1, heard longest ago, has to go.
    for (int i = 1; i <= 21; ++i)
        Hear("S" + std::to_string(i));
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls.front(), "S21");
    EXPECT_EQ(calls.back(), "S2");
}

TEST_F(EngineLinkOwnHeard, EachPortListsOnlyWhatItHeard)
{
    Hear("N1CALL", 0);
    Hear("N2CALL", 1);
    Hear("N3CALL", 1);
    EXPECT_THAT(Calls(1), ElementsAre("N1CALL"));
    EXPECT_THAT(Calls(2), ElementsAre("N3CALL", "N2CALL"));
}

TEST_F(EngineLinkOwnHeard, ShowsTheLocalTimeEachStationWasHeardLast)
{
    Hear("N1CALL");
    loop.AdvanceMs(100000);
    Hear("N2CALL");
    loop.AdvanceMs(50000);
    Hear("N1CALL");
    // Counted from the first Hear, the clock now stands at 160999 ms. N1CALL was last heard at
    // 150000 and N2CALL at 100000, so their ages of 10.999 and 60.999 s count as 10 and 60.
    loop.AdvanceMs(10999);
    // The listed time is the system's time less the station's age. Reading the system clock before
    // and after the report bounds it, should a second pass in between.
    const std::time_t before = std::time(nullptr);
    const auto lines = Lines(1);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    // Heard 10.999 s and 60.999 s ago: whole seconds of age count.
    const std::time_t first = Parse(lines[0].time);
    const std::time_t second = Parse(lines[1].time);
    EXPECT_GE(first, before - 10);
    EXPECT_LE(first, after - 10);
    EXPECT_EQ(first - second, 50);
}

// Without a port list on the new connection port 1 is inactive and nameless. The station is
// recorded all the same, but the report stops after its header.
TEST_F(EngineLinkOwnHeard, AnInactivePortListsOnlyItsHeader)
{
    link->Close();
    link->Open();
    socket->Accept();
    Hear("N1CALL");
    EXPECT_EQ(link->Ports()[1].stations.Size(), 1u);
    EXPECT_EQ(link->Ports().ListHeard(1), "Stations Heard on Port (001) \r");
}

// An H message switches its own port to the engine's list: port 1 hides N1CALL, heard before it,
// and N3CALL, heard after it, while port 2 goes on with its own stations.
TEST_F(EngineLinkOwnHeard, APortWhoseEngineAnswersListsTheEnginesEntriesUntilANewConnection)
{
    Hear("N1CALL", 0);
    Hear("N2CALL", 1);
    Engine(AgwMessage('H', 0, "ENGINE heard", "ENGINE"));
    Hear("N3CALL", 0);
    EXPECT_EQ(link->Ports().ListHeard(1), "Stations Heard on Port (001) first port\rENGINE heard\r");
    EXPECT_THAT(Calls(2), ElementsAre("N2CALL"));
    // An empty slot is an answer too: the engine's list is the port's, with nothing in it.
    Engine(AgwMessage('H', 1, ""));
    EXPECT_EQ(link->Ports().ListHeard(2), "Stations Heard on Port (002) second port\r");
    // A new connection starts both lists afresh.
    link->Close();
    link->Open();
    socket->Accept();
    // An inactive port would show no stations anyway. With the ports active again, the empty
    // result means that the old stations are gone.
    PortList("2;first port;second port");
    EXPECT_THAT(Calls(1), IsEmpty());
    Hear("N4CALL", 0);
    EXPECT_THAT(Calls(1), ElementsAre("N4CALL"));
    EXPECT_THAT(Calls(2), IsEmpty());
}

struct BadRawFrame {
    const char* name;
    std::string data;  // kind K data on port 1
};

void PrintTo(const BadRawFrame& c, std::ostream* out)
{
    *out << c.name;
}

class EngineLinkOwnHeardBadFrames : public EngineLinkOwnHeard, public ::testing::WithParamInterface<BadRawFrame> {};

// A frame the heard list cannot use is still passed on: the raw frame event has to come once for
// each row, even for empty data.
TEST_P(EngineLinkOwnHeardBadFrames, AreNotRecordedAndStillReachTheRawFrameEvent)
{
    int raw = 0;
    hooks.frame = [&](int, std::string_view) { ++raw; };
    Engine(AgwMessage('K', 0, GetParam().data));
    EXPECT_EQ(raw, 1);
    EXPECT_THAT(Calls(1), IsEmpty());
}

// A raw frame has one leading byte, then 7 for the destination and 7 for the source. 8 bytes
// therefore end before the source, and 14 lack its last byte. The lower-case and 0xff rows have a
// source of full length, but not a call the list accepts.
INSTANTIATE_TEST_SUITE_P(Frames, EngineLinkOwnHeardBadFrames,
                         ::testing::Values(BadRawFrame{"Empty", ""},
                                           BadRawFrame{"LeadingByteOnly", std::string(1, '\0')},
                                           BadRawFrame{"DestinationOnly", test::RawFrame("N1CALL>APRS").substr(0, 8)},
                                           BadRawFrame{"SourceCut", test::RawFrame("N1CALL>APRS").substr(0, 14)},
                                           BadRawFrame{"LowerCaseSource", test::RawFrame("n1call>APRS:hi")},
                                           BadRawFrame{"GarbageSource", std::string(1, '\0') + test::Address("APRS") +
                                                                            std::string(7, '\xff')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineLinkOwnHeard, ASourceAloneIsEnoughAndAPortOutsideTheTableIsIgnored)
{
    // 1 + 7 + 7 = 15 bytes end right after the source, with nothing behind it.
    Engine(AgwMessage('K', 0, test::RawFrame("N1CALL>APRS").substr(0, 15)));
    Engine(AgwMessage('K', 16, test::RawFrame("N2CALL>APRS:hi")));   // port 17
    // 255 plus one has to count as 256; kept in a single byte it would wrap to 0.
    Engine(AgwMessage('K', 255, test::RawFrame("N3CALL>APRS:hi")));  // port 256
    EXPECT_THAT(Calls(1), ElementsAre("N1CALL"));
    for (int port = 2; port <= EngineLink::MaxPorts; ++port)
        EXPECT_EQ(link->Ports()[port].stations.Size(), 0u) << port;
}

}  // namespace
}  // namespace kestrel
