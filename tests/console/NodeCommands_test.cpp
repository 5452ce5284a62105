// The node commands as a connected station sees them: each reply byte for byte.
#include "console/ConsoleFixture.h"

namespace kestrel::test {
namespace {

// The circuit table and the tunnel's routes as a test plays them.
struct Listings : CircuitListing, RouteListing {
    // Returned by List word for word, so a test decides exactly what the L command has to show.
    std::string circuits;
    std::string routes;
    // The circuit numbers handed to Reset, in call order, so a test can tell the parsed number
    // from the text the reply echoes.
    std::vector<int> resets;

    std::string List() const override { return circuits; }
    void Reset(int circuit) override { resets.push_back(circuit); }
    // Appends to the caller's text and never clears it, so the heading the W command has already
    // written stays in front.
    void ListRoutes(std::string& text) const override { text += routes; }
};

// Two command processors work on the same tables and engine. Command goes through the fixture's
// own one as the connected STAT-1, while Listed calls listedCli directly, whose commands have the
// Listings object behind them for circuits and routes.
class NodeCommandsTest : public ConsoleFixture {
public:
    NodeCommandsTest()
    {
        Connects("STAT-1");
        // Takes the messages sent for the connect out of the way before a test asks for its first
        // reply.
        Sent();
        NodeCommands::RegisterAll(listedCli);
    }
    std::string Command(const std::string& line) { return Reply("STAT-1", line + "\r"); }
    // What the commands answer a line when the node has circuits and routes to list.
    std::string Listed(const std::string& line)
    {
        // Process gets a buffer of its own because line is const; the carriage return ends the
        // line as it does for a station.
        std::string buffer = line + "\r";
        std::string reply;
        listedCli.Process(1, "STAT-1", buffer, reply, nullptr);
        return reply;
    }
    // Writes straight into the given 0-based slot and leaves the others alone, so a test can leave
    // a free entry between two used ones.
    void AddListener(int entry, int in, int out, const std::string& call, bool aprs, bool tcp, bool router, int tcpPort)
    {
        Listener& listener = tables.Listeners[entry];
        listener.inPort = in;
        listener.outPort = out;
        listener.call = call;
        listener.aprs = aprs;
        listener.tcp = tcp;
        listener.router = router;
        listener.tcpPort = tcpPort;
    }

    Listings listings;
    // Members are built in the order they are declared: listings must come before the commands
    // that take its address, and the commands before the processor that refers to them.
    NodeCommands listedCommands{link->Log(), link->Ports(), tables,    users,
                                brutus,      &listings,     &listings, NodeCommands::Options{"1.0", "A notice", {}}};
    CommandProcessor listedCli{listedCommands};
};

// The line goes without its carriage return, which the loops add; the reply includes every
// carriage return expected.
struct Exchange {
    const char* line;
    const char* reply;
};

// The lines run in order on one node. A missing argument gets a different answer from a bad one,
// and digits too long for an integer must be refused rather than wrap round: 2147483648 is one
// more than a 32-bit int holds. K prints the parsed number, so 007 comes back as 7. J keeps
// non-numeric text apart from an undefined port, and 99999999999 counts as the latter, echoed as
// typed.
TEST_F(NodeCommandsTest, RepliesToArgumentsGoodAndBad)
{
    const Exchange exchanges[] = {
        {"K 7", "Brutus Keep Alive is now 7 mSec\r"},
        {"K 007", "Brutus Keep Alive is now 7 mSec\r"},
        {"K x", "*** ERROR, Invalid parameter\r"},
        {"K", "*** Invalid or missing argument\r"},
        {"K 101", "*** ERROR, Invalid parameter\r"},
        {"K 99999999999", "*** ERROR, Invalid parameter\r"},
        {"T 30000", "Brutus TimeOut is now 30000 mSec\r"},
        {"T 199", "*** ERROR, Invalid parameter\r"},
        {"T -5", "*** ERROR, Invalid parameter\r"},
        {"T 2147483648", "*** ERROR, Invalid parameter\r"},
        {"RESET 250", "*** Connection #250 terminated\r"},
        {"RESET 2", "*** Connection #2 terminated\r"},
        {"RESET 2x", "*** ERROR, invalid connection number\r"},
        {"RESET 99999999999", "*** ERROR, invalid connection number\r"},
        {"RESET", "*** Invalid or missing argument\r"},
        {"J 9", "ERROR Port <9> not defined, use P to see valid ports \r"},
        {"J 0", "ERROR Port <0> not defined, use P to see valid ports \r"},
        {"J x", "ERROR Non numeric port <x> provided\r"},
        {"J 99999999999", "ERROR Port <99999999999> not defined, use P to see valid ports \r"},
        {"J", "*** Invalid or missing argument\r"},
        {"A 3", "ERROR Port <3> not defined, use P to see valid ports \r"},
        {"A x1", "ERROR Non numeric port <x1> provided\r"},
        {"A", "*** Invalid or missing argument\r"},
        {"FRACK", ""},
        {"T3", ""},
        {"MAXFRAME", ""},
        {"L", ""},
        {"P", "P(001) Port1 left\rP(002) Port2 right\r"},
        {"W", "No TCP Listeners active\r"},
        {"Q", "*** Error, command Q not valid, type ? for help\r"},
    };
    // Each failure names the line that caused it, and the remaining lines still run.
    for (const Exchange& exchange : exchanges)
        EXPECT_EQ(Command(exchange.line), exchange.reply) << exchange.line;
}

TEST_F(NodeCommandsTest, KeepAndTimeOutChangeTheEngineAtOnce)
{
    Command("K 9");
    Command("T 1500");
    EXPECT_EQ(brutus.KeepCount(), 9);
    EXPECT_EQ(brutus.TimeOut(), 1500);
    // Out of range, like the 101 of the table above, so the 9 set before must survive the refusal.
    Command("K 1000");
    EXPECT_EQ(brutus.KeepCount(), 9);
}

// Without an argument MODE only reports; with one it sets the flags and answers with the new mode.
// The lower-case b works as well, and leaving BRUTUS clears its flag.
TEST_F(NodeCommandsTest, ModeChangesOnlyTheTwoFlags)
{
    EXPECT_EQ(Command("MODE"), "MODE is NORMAL\r");
    EXPECT_EQ(Command("MODE b"), "MODE now BRUTUS\r");
    EXPECT_TRUE(tables.Brutus);
    EXPECT_EQ(Command("MODE"), "MODE is BRUTUS\r");
    EXPECT_EQ(Command("MODE S"), "MODE now NORMAL\r");
    EXPECT_FALSE(tables.Brutus);
    EXPECT_FALSE(tables.Smart);
    // Set directly in the tables, so that the SMART answer and the clearing of this flag by a
    // later MODE command can both be seen.
    tables.Smart = true;
    EXPECT_EQ(Command("MODE"), "MODE is SMART\r");
    EXPECT_EQ(Command("MODE BRUTUS"), "MODE now NORMAL\r");
    EXPECT_FALSE(tables.Smart);
}

// Each reply is compared with the listing of the port table itself; the check of its first line
// makes sure that two empty texts cannot pass as equal.
TEST_F(NodeCommandsTest, HeardAndParametersOfADefinedPort)
{
    EXPECT_EQ(Command("A 1"), link->Ports().ListParm(1));
    EXPECT_THAT(Command("A 1"), ::testing::StartsWith("Parameters for Port (001) Port1 left\r"));
    EXPECT_EQ(Command("J 2"), link->Ports().ListHeard(2));
    EXPECT_THAT(Command("J 2"), ::testing::StartsWith("Stations Heard on Port (002) Port2 right\r"));
}

// Entry 1 stays free between the two listeners, and the listing must pass over it and still show
// entry 2. The engine's values are set directly and come back in the last line as T(20000) and
// Keep(5).
TEST_F(NodeCommandsTest, InfoListsUsersListenersAndMode)
{
    Connects("STAT-2", 2);
    Sent();
    AddListener(0, 1, 2, "RELAY", true, false, false, 0);
    AddListener(2, 2, 2, "WORM-1", false, true, true, 8022);  // a free entry before it
    tables.Brutus = true;
    brutus.SetTimeOut(20000);
    brutus.SetKeepCount(5);
    EXPECT_EQ(Command("I"), "KESTREL Version 1.0 Build(03) A notice\r"
                            "Digipeater Node(N0DE-1)\r"
                            "Current Logged Users\r"
                            "Port(1) Call(STAT-1)\r"
                            "Port(2) Call(STAT-2)\r"
                            "Current Defined Listeners\r"
                            " Ports(1:2) Call(RELAY) APRS(TRUE) Route(FALSE) TCP(FALSE:0)\r"
                            " Ports(2:2) Call(WORM-1) APRS(FALSE) Route(TRUE) TCP(TRUE:8022)\r"
                            "Current Operating Mode\r"
                            " Mode: BRUTUS T(20000) Keep(5)\r");
}

// Entry 1 is in use without TCP, so it is skipped but does not end the walk. Entry 2 is free and
// does end it, which is why WORM-2 in entry 3 is missing although it is a TCP listener. The routes
// follow the listeners unchanged.
TEST_F(NodeCommandsTest, WormListingStopsAtTheFirstFreeListener)
{
    AddListener(0, 1, 1, "WORM-1", false, true, false, 8022);
    AddListener(1, 1, 2, "RELAY", false, false, false, 0);
    AddListener(3, 2, 2, "WORM-2", false, true, false, 8023);
    listings.routes = "route line\r";
    EXPECT_EQ(Listed("W"), "Worm TCP Listeners Configured\r"
                           "1:WORM-1 listening at TCP(*:8022)\r"
                           "Remote Digipeaters Routes\r"
                           "route line\r");
}

// A route is ready to be listed, yet the reply stops at the single line because the only listener
// has no TCP.
TEST_F(NodeCommandsTest, WormListingWithoutTcpListenersShowsNoRoutes)
{
    AddListener(0, 1, 2, "RELAY", false, false, false, 0);
    listings.routes = "route line\r";
    EXPECT_EQ(Listed("W"), "No TCP Listeners active\r");
}

// The reply repeats the number as typed, 007, while the circuit table is given the parsed 7.
TEST_F(NodeCommandsTest, CircuitsAreListedAndResetThroughTheirTable)
{
    listings.circuits = "Pid(1) (1:A)->(2:B) St(1) \r";
    EXPECT_EQ(Listed("L"), "Pid(1) (1:A)->(2:B) St(1) \r");
    EXPECT_EQ(Listed("RESET 007"), "*** Connection #007 terminated\r");
    EXPECT_THAT(listings.resets, ::testing::ElementsAre(7));
}

// The sysop list is written with blanks and in lower case on purpose: OP-1 is only recognised if
// parsing trims and upper-cases it. STAT-1 is not in the list and plays the stranger.
class SysopConsole : public ConsoleFixture {
public:
    SysopConsole() : ConsoleFixture({.active = true, .timeoutMs = 60000}, NodeCommands::ParseCallList(" op-1 , boss"))
    {
        Connects("OP-1");
        Connects("STAT-1");
        Sent();
    }
};

// Only the changing form of a command is closed: a stranger may still ask for MODE without an
// argument. K without one is answered as a missing argument, so that check comes before the one
// for authority.
TEST_F(SysopConsole, OnlySysopsChangeTheNodeAndListingsStayOpen)
{
    const Exchange strangers[] = {
        {"MODE B", "*** ERROR, not authorized\r"},
        {"K 7", "*** ERROR, not authorized\r"},
        {"T 1000", "*** ERROR, not authorized\r"},
        {"RESET 1", "*** ERROR, not authorized\r"},
        {"MODE", "MODE is NORMAL\r"},
        {"P", "P(001) Port1 left\rP(002) Port2 right\r"},
        {"K", "*** Invalid or missing argument\r"},
    };
    for (const Exchange& exchange : strangers)
        EXPECT_EQ(Reply("STAT-1", std::string(exchange.line) + "\r"), exchange.reply) << exchange.line;
    // A refusal must also leave the state alone: the mode is still off and the keep count still 5
    // after the stranger's MODE B and K 7.
    EXPECT_FALSE(tables.Brutus);
    EXPECT_EQ(brutus.KeepCount(), 5);
    EXPECT_EQ(Reply("OP-1", "MODE B\r"), "MODE now BRUTUS\r");
    EXPECT_EQ(Reply("OP-1", "K 3\r"), "Brutus Keep Alive is now 3 mSec\r");
    EXPECT_TRUE(tables.Brutus);
    EXPECT_EQ(brutus.KeepCount(), 3);
}

// An empty text gives an empty list, not a list of one empty call. Blank items between commas and
// after the last one are dropped, and the order is kept.
TEST(CallListParsing, SplitsTrimsAndUpperCases)
{
    EXPECT_EQ(NodeCommands::ParseCallList(""), std::vector<std::string>{});
    EXPECT_EQ(NodeCommands::ParseCallList(" n0call-1, ,B0SS,"), (std::vector<std::string>{"N0CALL-1", "B0SS"}));
}

}  // namespace
}  // namespace kestrel::test
