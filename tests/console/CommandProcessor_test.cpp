// The command processor on its own: buffers in, the reply, what stays in the buffer and the events
// it fired out.
#include "console/CommandProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/NodeCommands.h"
#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string Call = "N0CALL-7";
const std::string Welcome = "** WELCOME\r";
const std::string Goodbye = "** GOODBYE!\r";
const std::string Prompt = "KESTREL:";

// What ? answers on a port every node command may run on.
std::string NodeHelp()
{
    // The text is built from the node's own table, in its order: an opening line end, one line per
    // command, a closing line end. With no command to list only the two line ends are left, which
    // is the "\r\r" expected where no mask is met.
    std::string text = "\r";
    for (const NodeCommand& command : NodeCommands::Table())
        text += std::string(command.name) + " " + command.description + "\r";
    return text + "\r";
}

// The command handler and the bye handler as a test plays them.
struct Hooks : CommandHandler, ByeHandler {
    // Either hook may stay empty. The tests that build a bare Hooks rely on that, because calling
    // an empty std::function throws.
    std::function<void(int port, const std::string& call, const std::string& command, const std::string& argument,
                       std::string& output)>
        command;
    std::function<void(int port, const std::string& call)> bye;

    void OnCommand(int port, const std::string& call, const std::string& word, const std::string& argument,
                   std::string& output) override
    {
        if (command)
            command(port, call, word, argument, output);
    }
    void OnBye(int port, const std::string& call) override
    {
        if (bye)
            bye(port, call);
    }
};

// The processor as the host sets it up, with handlers that write down every event in order. A
// command answers "<word|argument>", so a reply shows exactly what the handler got.
class CliTest : public ::testing::Test {
public:
    CliTest()
    {
        cli.Welcome = Welcome;
        cli.Goodbye = Goodbye;
        cli.Prompt = Prompt;
        // The node's commands, registered as the host does.
        NodeCommands::RegisterAll(cli);
        // The lambda reads the same reply string that Process hands to the processor by reference.
        // A goodbye written before the event would change the recorded text to "bye 1 N0CALL-7
        // after goodbye" and fail the comparison.
        hooks.bye = [this](int port, const std::string& call) {
            // The goodbye must not have been handed back yet.
            events.push_back("bye " + std::to_string(port) + " " + call +
                             (reply.find(Goodbye) == std::string::npos ? "" : " after goodbye"));
        };
        hooks.command = [this](int port, const std::string& call, const std::string& command,
                               const std::string& argument, std::string& output) {
            // Written down before the throw below, so a command whose handler fails still counts
            // as having been called.
            events.push_back(command + " " + std::to_string(port) + " " + call + " '" + argument + "'");
            if (command == failing)
                throw std::runtime_error("handler failed");
            // Assigns instead of appending. The expected "<L|><P|>" for two lines therefore also
            // proves that a later command cannot wipe out the answer of an earlier one.
            output = "<" + command + "|" + argument + ">";
        };
    }

    // Runs the buffer through the processor; a stale reply shows when Process does not set it.
    std::string Process(const std::string& text, int port = 1)
    {
        // Replaces whatever an earlier call left waiting. A test that wants to continue a
        // half-received line must append to buffer and call cli.Process itself.
        buffer = text;
        reply = "stale";
        cli.Process(port, Call, buffer, reply, bye);
        return reply;
    }

    // Call this before the step whose lines are wanted. The node's commands were registered in the
    // constructor, before the file name was set, so their lines are not in the capture.
    void LogTo(const LogCapture& log, int trace)
    {
        cli.Log().Debug = "YES";
        cli.Log().Trace = trace;
        cli.Log().LogFileName = log.FileName();
    }

    // Must be declared before cli, which is built on it and calls back into it: members are
    // constructed in this order and destroyed in reverse.
    Hooks hooks;
    CommandProcessor cli{hooks};
    ByeHandler* bye = &hooks;  // none: a bye is looked up as a command
    std::string buffer;
    std::string reply;
    // Byes and commands share one list, so their order relative to each other is checked too.
    std::vector<std::string> events;
    std::string failing;  // the command whose handler throws
};

// One buffer handed in at once. The field left is what must still be in the buffer afterwards, and
// an empty events list means that no handler was called.
struct Case {
    const char* name;
    int port;
    std::string buffer;
    std::string reply;
    std::string left;
    std::vector<std::string> events;
};

// Defined above the table on purpose: objects of one source file are initialised from top to
// bottom, and the rows below copy this string, Prompt, Welcome and Goodbye while they are built.
const std::string NotValid = " not valid, type ? for help\r";

// A line ends at CR LF, or at a CR that is the last character of the buffer; a CR further inside
// belongs to the word, so "L\rP\r" is one unknown command. An unknown word or a blank line stops
// the call and leaves the rest waiting, while the other answers go on to the next line. For the
// port rows, 256 & 0xFF is 0 and meets no mask, and 257 & 0xFF is 1 and does.
const Case cases[] = {
    {"Empty", 1, "", "", "", {}},
    {"WithoutCrWaits", 1, "L", "", "L", {}},
    {"UnknownWord", 1, "LX\r", "*** Error, command LX" + NotValid, "", {}},
    {"LowerCaseWord", 1, "i\r", "<I|>", "", {"I 1 N0CALL-7 ''"}},
    {"MissingArgument", 1, "A\r", "*** Invalid or missing argument\r", "", {}},
    {"BlanksAreNoArgument", 1, "A   \r", "*** Invalid or missing argument\r", "", {}},
    {"Argument", 1, "A 1\r", "<A|1>", "", {"A 1 N0CALL-7 '1'"}},
    {"ArgumentKeepsItsInnerBlanks", 1, "a   7  8\r\n", "<A|7  8>", "", {"A 1 N0CALL-7 '7  8'"}},
    {"TwoLines", 1, "L\r\nP\r\n", "<L|><P|>", "", {"L 1 N0CALL-7 ''", "P 1 N0CALL-7 ''"}},
    {"CrOnlyIsNoLineEnd", 1, "L\rP\r", "*** Error, command L\rP" + NotValid, "", {}},
    {"CrAlone", 1, "\r", Prompt + "\r", "", {}},
    {"BlanksAlone", 1, "   \r\n", Prompt + "\r", "", {}},
    {"CrLfAlone", 1, "\r\n", Welcome + "\r", "", {}},
    {"Help", 1, "?\r", NodeHelp(), "", {}},
    {"HelpByWord", 1, "help\r", NodeHelp(), "", {}},
    {"Bye", 1, "BYE\r", "\r" + Goodbye, "", {"bye 1 N0CALL-7"}},
    {"AnyWordOnBIsBye", 1, "beacon\r", "\r" + Goodbye, "", {"bye 1 N0CALL-7"}},
    {"WaitingPartStays", 1, "P\r\nL", "<P|>", "L", {"P 1 N0CALL-7 ''"}},
    {"AfterUnknownTheRestWaits", 1, "LX\r\nP\r\n", "*** Error, command LX" + NotValid, "P\r\n", {}},
    {"AfterBlanksTheRestWaits", 1, " \r\nP\r\n", Prompt + "\r", "P\r\n", {}},
    {"AfterWelcomeTheRestRuns", 1, "\r\nP\r\n", Welcome + "\r<P|>", "", {"P 1 N0CALL-7 ''"}},
    {"AfterHelpTheRestRuns", 1, "?\r\nP\r\n", NodeHelp() + "<P|>", "", {"P 1 N0CALL-7 ''"}},
    {"AfterByeTheRestRuns", 1, "B\r\nP\r\n", "\r" + Goodbye + "<P|>", "", {"bye 1 N0CALL-7", "P 1 N0CALL-7 ''"}},
    {"AfterMissingArgumentTheRestRuns",
     1,
     "A\r\nP\r\n",
     "*** Invalid or missing argument\r<P|>",
     "",
     {"P 1 N0CALL-7 ''"}},
    // Only the low 8 bits of the port number meet the mask.
    {"PortMaskZeroRunsNothing", 256, "L\r\nA 1\r\n", "", "", {}},
    {"PortMaskZeroListsNothing", 256, "?\r", "\r\r", "", {}},
    {"PortMaskZeroStillChecksTheArgument", 256, "A\r", "*** Invalid or missing argument\r", "", {}},
    {"PortMaskOneRuns", 257, "L\r", "<L|>", "", {"L 257 N0CALL-7 ''"}},
};

// Each row gets a fresh fixture, so no buffer, event or registration carries over from one row to
// the next.
class CliCases : public CliTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CliCases, RepliesAndKeepsWhatWaits)
{
    const Case& c = GetParam();
    // Has to come first, since it fills the buffer and the events that the next two checks read.
    EXPECT_EQ(Process(c.buffer, c.port), c.reply);
    EXPECT_EQ(buffer, c.left);
    EXPECT_EQ(events, c.events);
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Buffers, CliCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(CliTest, HelpListsTheCommandsInTheOrderOfRegistration)
{
    const std::string help = Process("?\r");
    // Literal texts are used here because NodeHelp reads the same table as the processor and would
    // follow any change to it. The lengths include the line ends: 34 covers the opening one and
    // the whole L line.
    EXPECT_EQ(help.substr(0, 34), "\rL List of Hop-To-Hop Connections\r");
    EXPECT_EQ(help.substr(34, 28), "A AX.25 Parameters of Port \r");
    EXPECT_EQ(help.substr(help.size() - 38), "RESET Reset a Hop-To-Hop into NORMAL\r\r");
    // One line end opens the list and one closes it, which leaves 13 for the commands, one each.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\r'), 15);
}

TEST_F(CliTest, ALineWaitsForItsEnd)
{
    EXPECT_EQ(Process("L"), "");
    // Only the missing CR is added: the "L" must have stayed in the buffer for the command to be
    // complete now.
    buffer += "\r";
    cli.Process(1, Call, buffer, reply, bye);
    EXPECT_EQ(reply, "<L|>");
    EXPECT_EQ(buffer, "");
    EXPECT_THAT(events, ElementsAre("L 1 N0CALL-7 ''"));
}

TEST_F(CliTest, WithoutAByeHandlerByeIsLookedUpAsACommand)
{
    bye = nullptr;
    EXPECT_EQ(Process("BYE\r"), "*** Error, command BYE" + NotValid);
    // With a bye handler any word on B would say goodbye and P would run. Here B is merely
    // unknown, so the call stops and P stays in the buffer.
    EXPECT_EQ(Process("B\r\nP\r\n"), "*** Error, command B" + NotValid);
    EXPECT_EQ(buffer, "P\r\n");
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(CliTest, ACommandRunsAndIsListedOnlyOnThePortsOfItsMask)
{
    // Registered in lower case but listed and handed to the handler as SYSOP. The mask 0x02 admits
    // port 2 and shuts out port 1.
    ASSERT_TRUE(cli.Register("sysop", "Sysop Only", false, 0x02));
    EXPECT_EQ(Process("?\r", 1), NodeHelp());
    // The closing line end is cut off, the new entry goes after the last command, and the list is
    // closed again.
    EXPECT_EQ(Process("?\r", 2), NodeHelp().substr(0, NodeHelp().size() - 1) + "SYSOP Sysop Only\r\r");
    // Known but not allowed here: nothing is said, and the next line runs.
    EXPECT_EQ(Process("SYSOP\r\nP\r\n", 1), "<P|>");
    EXPECT_EQ(Process("sysop\r", 2), "<SYSOP|>");
    EXPECT_THAT(events, ElementsAre("P 1 N0CALL-7 ''", "SYSOP 2 N0CALL-7 ''"));
}

TEST_F(CliTest, AThrowingHandlerEndsTheBufferWithTheReplySoFar)
{
    LogCapture log;
    LogTo(log, 1);
    failing = "P";
    EXPECT_EQ(Process("L\r\nP\r\nI\r\n"), "<L|>");
    EXPECT_EQ(buffer, "I\r\n");
    EXPECT_THAT(log.Messages(), ElementsAre("{L2CLI} Exception on module Process"));
}

// Every line is answered from one frame: run on a small stack, a processor that called itself
// for the rest of the buffer would overflow it.
TEST_F(CliTest, ManyLinesAreAnsweredWithoutGrowingTheStack)
{
    // 256 KiB shared by 10000 nested calls would leave about 26 bytes for each, far too little for
    // a stack frame.
    constexpr int Lines = 10000;
    std::string text;
    for (int i = 0; i < Lines; ++i)
        text += "P\r\n";
    buffer = text;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // It captures nothing, so it converts to the plain function pointer pthread_create takes; the
    // fixture travels as the void pointer instead.
    auto run = [](void* self) -> void* {
        auto* test = static_cast<CliTest*>(self);
        test->cli.Process(1, Call, test->buffer, test->reply, test->bye);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, this), 0);
    // The thread writes reply, buffer and events, so nothing may read them before this join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(events.size(), static_cast<std::size_t>(Lines));
    std::string expected;
    for (int i = 0; i < Lines; ++i)
        expected += "<P|>";
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(buffer, "");
}

struct LogCase {
    const char* name;
    int trace;
    std::string buffer;
    std::vector<std::string> lines;  // those of the processor, in order
};

// At level 5 the opening line appears each time the processor looks at the buffer. In the last row
// L runs unlogged at level 1, the bare CR LF brings the welcome, and the look at the empty rest
// writes the one line expected.
const LogCase logCases[] = {
    {"Empty", 5, "", {"{L2CLI} Node Command Processor", "{L2CLI} Empty buffer, ignored"}},
    {"Incomplete", 5, "L", {"{L2CLI} Node Command Processor", "{L2CLI} Incomplete buffer, ignored"}},
    // A command that empties the buffer ends the call; the other answers look at the rest.
    {"TwoCommands",
     5,
     "L\r\nP\r\n",
     {"{L2CLI} Node Command Processor", "{L2CLI} Command->L", "{L2CLI} Node Command Processor", "{L2CLI} Command->P"}},
    {"WelcomeLooksAtTheRest",
     5,
     "\r\n",
     {"{L2CLI} Node Command Processor", "{L2CLI} Node Command Processor", "{L2CLI} Empty buffer, ignored"}},
    {"ControlCharactersAreShown", 5, "L\rP\r", {"{L2CLI} Node Command Processor", "{L2CLI} Command->L<0x0d>P<0x0d>"}},
    {"LevelOneOnly", 1, "L\r\n\r\n", {"{L2CLI} Empty buffer, ignored"}},
};

class CliLog : public CliTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(CliLog, WritesTheLinesOfItsLevels)
{
    const LogCase& c = GetParam();
    LogCapture log;
    LogTo(log, c.trace);
    Process(c.buffer);
    // The filter drops the hex dump, which is also written at level 5 but does not start with this
    // tag.
    EXPECT_EQ(log.MessagesStarting("{L2CLI}"), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Buffers, CliLog, ::testing::ValuesIn(logCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST_F(CliTest, DumpsTheBufferAtLevelFive)
{
    LogCapture log;
    LogTo(log, 5);
    Process("P\r\n");
    // The dump comes before the command is taken out, so it shows the whole buffer with its CR LF.
    EXPECT_THAT(log.Messages(),
                ElementsAre("{L2CLI} Node Command Processor", HexDumpLine("P\r\n"), "{L2CLI} Command->P"));
}

// Uses a bare processor because the fixture's has 13 entries already; here the table must start
// empty and the log must catch the first registration.
TEST(CliRegister, RefusesBadEntriesAndKeepsTwentyCommands)
{
    LogCapture log;
    Hooks hooks;
    CommandProcessor cli(hooks);
    cli.Log().Debug = "YES";
    cli.Log().LogFileName = log.FileName();
    EXPECT_FALSE(cli.Register("", "Nothing", false, 255));
    EXPECT_FALSE(cli.Register("x", "No Port", true, 0));
    // Even numbers need an argument, and the number doubles as the mask, so C20 is logged with
    // Args(TRUE) and Auth(20).
    for (int i = 1; i <= CommandProcessor::MaxCommands; ++i)
        EXPECT_TRUE(cli.Register("c" + std::to_string(i), "Command", i % 2 == 0, static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(cli.Register("extra", "One Too Many", false, 255));
    const auto lines = log.Messages();
    // Two refusals, twenty loaded commands and one refusal for the full table make 23, which puts
    // C1 at index 2 and C20 at index 21.
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0], "{L2CLI} Command NOT Loaded invalid command <> Args(FALSE) Auth(255) Nothing");
    EXPECT_EQ(lines[1], "{L2CLI} Command NOT Loaded invalid authorization <x> Args(TRUE) Auth(0) No Port");
    EXPECT_EQ(lines[2], "{L2CLI} Command Loaded <C1> Args(FALSE) Auth(1) Command");
    EXPECT_EQ(lines[21], "{L2CLI} Command Loaded <C20> Args(TRUE) Auth(20) Command");
    EXPECT_EQ(lines[22], "{L2CLI} Command NOT Loaded <extra> Args(FALSE) Auth(255) One Too Many");
    // The two refused entries took no slot, so the first accepted command sits at index 0.
    EXPECT_EQ(cli.Commands[0].name, "C1");
    EXPECT_EQ(cli.Commands[19].name, "C20");
}

TEST_F(CliTest, ANameRegisteredTwiceIsFoundInItsFirstEntry)
{
    ASSERT_TRUE(cli.Register("l", "Second L", true, 255));
    // The node's 13 commands fill slots 0 to 12, so the duplicate is accepted into the next one.
    EXPECT_EQ(cli.Commands[13].name, "L");
    // The second entry needs an argument; the first, which is found, does not.
    EXPECT_EQ(Process("L\r"), "<L|>");
    EXPECT_EQ(Process("?\r"), NodeHelp().substr(0, NodeHelp().size() - 1) + "L Second L\r\r");
}

TEST_F(CliTest, ResetEmptiesTheTableAndLogs)
{
    LogCapture log;
    LogTo(log, 1);
    cli.Reset();
    for (const CommandProcessor::Command& entry : cli.Commands)
        EXPECT_TRUE(entry.name.empty() && entry.description.empty() && !entry.needsArgument && entry.mask == 0);
    EXPECT_EQ(Process("L\r"), "*** Error, command L" + NotValid);
    EXPECT_EQ(Process("?\r"), "\r\r");
    EXPECT_TRUE(cli.Register("P", "List of Ports", false, 255));
    // After a reset registration fills the table from the first slot again.
    EXPECT_EQ(cli.Commands[0].name, "P");
    // The longer prefix leaves out the "Command Loaded" line that registering P has just added.
    EXPECT_EQ(log.MessagesStarting("{L2CLI} Command Processor"),
              std::vector<std::string>{"{L2CLI} Command Processor Instruction Set Reset"});
}

TEST(CliLife, LogsActivityAndItsEnd)
{
    // Declared outside the inner block so that it outlives the processor, whose destructor writes
    // the last two lines expected below.
    LogCapture log;
    {
        Hooks hooks;
        CommandProcessor cli(hooks);
        // The defaults are read before logging is switched on. Trace stays at 1 afterwards, which
        // is enough for the four lines checked at the end.
        EXPECT_EQ(cli.Log().Debug, "NOT");
        EXPECT_EQ(cli.Log().Trace, 1);
        EXPECT_EQ(cli.Log().LogFileName, "");
        cli.Log().Debug = "YES";
        cli.Log().LogFileName = log.FileName();
        cli.SetActive(2);
        EXPECT_EQ(cli.Active, 2);
        cli.SetActive(0);
        EXPECT_EQ(cli.Active, 0);
    }
    EXPECT_THAT(log.Messages(), ElementsAre("{L2CLI} Command Processor Active", "{L2CLI} Command Processor Inactive",
                                            "{L2CLI} Command Processor Instruction Set Reset",
                                            "{L2CLI} Command Processor Object Destroyed"));
}

}  // namespace
}  // namespace kestrel::test
