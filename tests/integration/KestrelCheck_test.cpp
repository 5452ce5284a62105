// The real kestrel program with --check and with -c FILE: what it prints, how it ends, and that a
// check neither connects anywhere nor writes a log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "NodeFixture.h"
#include "support/LogCapture.h"
#include "support/Process.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// The members are public because the prepare functions in checkCases are not part of the class and
// work on the fixture from outside.
class KestrelCheck : public ::testing::Test {
public:
    void SetUp() override
    {
        // The process id and test name keep runs side by side apart. The name of a parameterised
        // test contains a slash, so this can be two levels deep, which is why create_directories
        // is used.
        directory = fs::temp_directory_path() / ("kestrel-check-run-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory / "etc");
        // An engine port that takes connections, so a check that connected would be seen.
        engine.open(asio::ip::tcp::v4());
        engine.bind({asio::ip::make_address("127.0.0.1"), 0});
        engine.listen();
        // Without this, the accept in engineWasCalled would block for good in the expected case,
        // where nobody has connected.
        engine.non_blocking(true);
        enginePort = std::to_string(engine.local_endpoint().port());
    }
    void TearDown() override { fs::remove_all(directory); }

    // The temporary stream is closed at the end of its statement, so the file is complete before
    // the program is started on it. A subdirectory in the name must exist already; SetUp makes
    // only etc.
    std::string write(const std::string& name, const std::string& text)
    {
        std::ofstream(directory / name, std::ios::binary) << text;
        return (directory / name).string();
    }
    // The system completes a connection to a listening port without an accept and keeps it queued,
    // so asking after the program has ended still finds it.
    bool engineWasCalled()
    {
        asio::error_code error;
        asio::ip::tcp::socket peer(context);
        engine.accept(peer, error);
        return !error;
    }
    // Runs the program to its end; its exit status, or -1 when it did not end.
    int run(const std::vector<std::string>& args)
    {
        node = std::make_unique<Process>(BuiltProgram("KESTREL_BIN"), args, directory.string());
        const int status = node->Wait(10s);
        // Wait gives -1 when the time runs out, which WIFEXITED does not take for an exit. A
        // program ended by a signal gives -1 here as well, so neither can pass for an expected
        // status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> stdoutLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(node->Stdout());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path directory;
    asio::io_context context;
    asio::ip::tcp::acceptor engine{context};
    std::string enginePort;
    std::unique_ptr<Process> node;
};

// The path is taken from this source file, so the working directory does not matter. A file that
// cannot be opened gives an empty string.
std::string exampleIni()
{
    std::ifstream in(fs::path(__FILE__).parent_path() / "../../examples/KESTREL.INI", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number of the example's line that begins with the text, so the cases follow its edits.
std::string exampleLineOf(const std::string& start)
{
    // This runs while checkCases is being initialised, before any test starts. Numbers begin at 1,
    // as in the program's messages. A text that is not found gives "no line ...", which the
    // program does not print, so the case fails and shows what was sought.
    std::istringstream lines(exampleIni());
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.rfind(start, 0) == 0)
            return "line " + std::to_string(number);
    }
    return "no line " + start;
}

// The entries of lines are compared whole, while lastLine is only the end of the last line,
// because the directory before it changes from run to run. With status 2, lines should stay empty
// and lastLine and err are not looked at.
struct CheckCase {
    const char* name;
    std::function<std::vector<std::string>(KestrelCheck&)> prepare;  // writes the files, gives the arguments
    int status;
    std::vector<std::string> lines;  // printed on standard output, in this order among the others
    std::string lastLine;            // its end, after the file's path
    std::string err;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adding the parameter interface to the plain fixture lets TEST_F and TEST_P share the same
// helpers.
class KestrelCheckRun : public KestrelCheck, public ::testing::WithParamInterface<CheckCase> {};

const CheckCase checkCases[] = {
    {"TheExampleWithTheOperatorsCallIsClean",
     [](KestrelCheck& t) {
         std::string text = exampleIni();
         // The loop ends because the new call does not contain the old one; 9 is the length of
         // N0CALL-10.
         for (std::size_t at; (at = text.find("N0CALL-10")) != std::string::npos;)
             text.replace(at, 9, "N1ABC-10");
         t.write("KESTREL.INI", text);
         return std::vector<std::string>{"-C", t.directory.string(), "--check"};
     },
     0,
     {"{KESTREL} --- Configuration Parameters ---"},
     "/KESTREL.INI: 0 errors, 0 warnings",
     ""},
    {"TheExampleAsItIsAsksForTheOperatorsCall",
     [](KestrelCheck& t) {
         // The example has two errors as it stands, but only the one about the call is listed. The
         // total in the last line covers the other, so a new error in the example changes this
         // case.
         t.write("KESTREL.INI", exampleIni());
         return std::vector<std::string>{"-C", t.directory.string(), "--check"};
     },
     1,
     {exampleLineOf("CALLSIGN=") +
      ": CALLSIGN N0CALL-10 is the call of the examples: set your own, the node transmits under it"},
     "/KESTREL.INI: 2 errors, 0 warnings",
     ""},
    {"AMisspelledKeyIsAnError",
     [](KestrelCheck& t) {
         t.write("etc/node.conf",
                 "[KESTREL]\nTCP_PORT=" + t.enginePort + "\nCALLSING=N0CALL\n[LISTENER]\nRELAY=1,2,RELAY\n");
         return std::vector<std::string>{"--check", "-c", (t.directory / "etc/node.conf").string()};
     },
     1,
     {"{KESTREL} CALLSIGN    =",
      "line 1: [KESTREL] gives no CALLSIGN: the node has no call, opens no link to the engine and sends nothing",
      "line 3: unknown key CALLSING in [KESTREL], did you mean CALLSIGN?"},
     "/etc/node.conf: 2 errors, 0 warnings",
     ""},
    {"WarningsAloneEndWell",
     [](KestrelCheck& t) {
         t.write("KESTREL.INI", "[KESTREL]\nTCP_PORT=" + t.enginePort + "\nCALLSIGN=N0CALL\n[CLI]\nACTIVE=yes\n");
         return std::vector<std::string>{"--check", "-C", t.directory.string()};
     },
     0,
     {"{KESTREL} WARNING No listener defined, no digipeating will take place",
      "line 5: warning: ACTIVE=yes in [CLI] is off: a switch is on only when written YES",
      "warning: no listener defined, no digipeating will take place"},
     "/KESTREL.INI: 0 errors, 2 warnings",
     ""},
    {"ABeaconIntervalBelowAMinuteIsAnError",
     [](KestrelCheck& t) {
         t.write("KESTREL.INI", "[KESTREL]\nTCP_PORT=" + t.enginePort +
                                    "\nCALLSIGN=N1ABC\n[BEACON]\nEVERY=59\nTEXT=Hi\n[LISTENER]\nRELAY=1,2,RELAY\n");
         return std::vector<std::string>{"-C", t.directory.string(), "--check"};
     },
     1,
     {"{KESTREL} BEACON EVERY=0",
      "line 5: Value 59 out of range for [BEACON] EVERY (0 or at least 60000), default used"},
     "/KESTREL.INI: 1 error, 0 warnings",
     ""},
    {"AWormServerWithoutAllowIsWarnedOf",
     [](KestrelCheck& t) {
         t.write("KESTREL.INI",
                 "[KESTREL]\nTCP_PORT=" + t.enginePort + "\nCALLSIGN=N1ABC\n[LISTENER]\nGATE=1,1,GATE,TCP:8022\n");
         return std::vector<std::string>{"--check", "-C", t.directory.string()};
     },
     0,
     {"{KESTREL} WARNING Listener #1 Alias(GATE) TCP(8022) accepts frames to transmit from any address, set "
      "[L2WORM] ALLOW to its peers",
      "line 5: warning: listener GATE=1,1,GATE,TCP:8022: its worm server on TCP port 8022 accepts frames to "
      "transmit from any address; set [L2WORM] ALLOW to its peers' addresses"},
     "/KESTREL.INI: 0 errors, 1 warning",
     ""},
    {"AWormServerWithAllowIsNot",
     [](KestrelCheck& t) {
         // The same listener as in the case before, now with ALLOW set: the warning is gone and
         // the total falls from 1 to 0.
         t.write("KESTREL.INI", "[KESTREL]\nTCP_PORT=" + t.enginePort +
                                    "\nCALLSIGN=N1ABC\n[L2WORM]\nALLOW=10.8.0.3\n[LISTENER]\nGATE=1,1,GATE,"
                                    "TCP:8022\n");
         return std::vector<std::string>{"--check", "-C", t.directory.string()};
     },
     0,
     {"{KESTREL} WORM ALLOW  =10.8.0.3",
      "{KESTREL} Listener #1 Alias(GATE) Port(1)<->(1) Call(GATE) APRS(FALSE) Router(FALSE) TCP(TRUE:8022)"},
     "/KESTREL.INI: 0 errors, 0 warnings",
     ""},
    {"AMissingFileNamedEndsWithTwo",
     [](KestrelCheck& t) {
         return std::vector<std::string>{"-c", (t.directory / "absent.ini").string(), "--check"};
     },
     2,
     {},
     "",
     ""},
    {"ADirectoryWithoutIniEndsWithTwo",
     [](KestrelCheck& t) {
         // SetUp created etc but nothing was written into it, so there is no KESTREL.INI to find.
         return std::vector<std::string>{"-C", (t.directory / "etc").string(), "--check"};
     },
     2,
     {},
     "",
     ""},
};

TEST_P(KestrelCheckRun, PrintsAndEnds)
{
    const CheckCase& c = GetParam();
    ASSERT_EQ(run(c.prepare(*this)), c.status) << node->Stderr();
    const auto lines = stdoutLines();
    auto at = lines.begin();
    for (const std::string& line : c.lines) {
        // Each search starts where the last one matched, so other output may stand between the
        // expected lines but their order must hold.
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << node->Stdout();
    }
    // Status 2 means no configuration could be read: there are no settings to print, so standard
    // output stays empty and the reason goes to standard error.
    if (c.status == 2) {
        EXPECT_THAT(node->Stdout(), IsEmpty());
        EXPECT_THAT(node->Stderr(), HasSubstr("kestrel: "));
    } else {
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), ::testing::EndsWith(c.lastLine));
        EXPECT_EQ(node->Stderr(), c.err);
    }
    EXPECT_FALSE(engineWasCalled());
    // The search goes into subdirectories because a node started with -c logs beside the named
    // file, which may be in etc.
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        EXPECT_NE(entry.path().filename(), "KESTREL.LOG") << "a check writes no log";
}

INSTANTIATE_TEST_SUITE_P(Cases, KestrelCheckRun, ::testing::ValuesIn(checkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With --probe the check connects to the engine's address: nothing listening there is an error at
// TCP_PORT's line; without it the check connects nowhere.
TEST_F(KestrelCheck, TheProbeTellsThatNoEngineAnswers)
{
    // Bound but never listening: the port cannot go to another program while the test runs, yet
    // connecting to it is refused.
    asio::ip::tcp::socket bound(context);
    bound.open(asio::ip::tcp::v4());
    bound.bind({asio::ip::make_address("127.0.0.1"), 0});
    const std::string port = std::to_string(bound.local_endpoint().port());
    write("KESTREL.INI",
          "[KESTREL]\nIP_ADDRESS=127.0.0.1\nTCP_PORT=" + port + "\nCALLSIGN=N1ABC-10\n[LISTENER]\nRELAY=1,1,RELAY\n");
    // The same file passes without --probe and fails with it, so the error comes from the
    // connection alone. TCP_PORT is the third line written above.
    ASSERT_EQ(run({"-C", directory.string(), "--check"}), 0) << node->Stdout();
    ASSERT_EQ(run({"-C", directory.string(), "--check", "--probe"}), 1) << node->Stdout();
    EXPECT_THAT(stdoutLines(),
                ::testing::Contains("line 3: cannot reach the engine at 127.0.0.1:" + port + ": Connection refused"));
}

TEST_F(KestrelCheck, AFileNamedThatCannotBeReadEndsTheNode)
{
    fs::create_directory(directory / "dir.ini");
    const std::pair<std::string, std::string> rows[] = {
        {(directory / "absent.ini").string(), "No such file or directory"},
        {(directory / "dir.ini").string(), "Is a directory"},
    };
    // These runs have no --check: a file named with -c that cannot be read ends a normal start
    // too, where an unreadable KESTREL.INI under -C lets the node run on defaults.
    for (const auto& [file, reason] : rows) {
        EXPECT_EQ(run({"-c", file}), 2) << file;
        EXPECT_EQ(node->Stderr(), "kestrel: cannot read the configuration file " + file + ": " + reason + "\n");
    }
    EXPECT_FALSE(engineWasCalled());
    EXPECT_FALSE(fs::exists(directory / "KESTREL.LOG"));
}

TEST_F(KestrelCheck, TheNodeRunsOnTheFileNamedAndLogsBesideIt)
{
    write("KESTREL.INI", "[KESTREL]\nCALLSIGN=WRONG\n");  // in the working directory, and not read
    write("etc/node.conf", "[KESTREL]\nTCP_PORT=1\nCALLSIGN=N0CALL-4\nCALLSING=X\n");
    node = std::make_unique<Process>(BuiltProgram("KESTREL_BIN"),
                                     std::vector<std::string>{"-q", "-c", (directory / "etc/node.conf").string()},
                                     directory.string());
    const std::string log = (directory / "etc/KESTREL.LOG").string();
    // WaitFor is enough here, as no simulator runs on the context and nothing has to be served
    // meanwhile.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto lines = LoggedMessages(log);
            return std::find(lines.begin(), lines.end(), "{KESTREL} System Initial Setup Completed") != lines.end();
        },
        10s))
        << node->Stderr();
    const auto lines = LoggedMessages(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "{KESTREL} CALLSIGN    =N0CALL-4"), lines.end());
    EXPECT_EQ(node->Stderr(), "Configuration: line 4: unknown key CALLSING in [KESTREL], did you mean CALLSIGN?\n");
    // The node moves to the directory of its file, which is why the log lands in etc. The expected
    // path is made canonical so that a symbolic link in the temporary path does not spoil the
    // comparison.
    EXPECT_EQ(WorkingDirectory(node->Pid()), fs::canonical(directory / "etc").string());
    node->Signal(SIGTERM);
    const int status = node->Wait(10s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(directory / "KESTREL.LOG"));
}

TEST(KestrelEnginePorts, AListenerBeyondTheEnginesPortsIsWarnedOf)
{
    asio::io_context context;
    SimNode n(context, "engine-ports");
    // FAR is the second listener, hence #2 in the warning. The node learns the number of ports
    // from the engine, so this needs a running link and cannot be a --check case.
    n.Start("CALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\nFAR=1,9,WIDE\n");  // the simulator has two ports
    const std::string warning = "{KESTREL} WARNING Listener #2 Alias(FAR) Port(1)<->(9) Call(WIDE): the engine has no "
                                "port 9 (it reports 2)";
    // The log gets the warning a moment before standard error does: wait for both.
    ASSERT_TRUE(RunUntil(
        context,
        [&] {
            return n.Logged(warning) && n.node->Stderr().find("Configuration: " + warning + "\n") != std::string::npos;
        },
        10s))
        << n.node->Stderr();
    n.node->Signal(SIGTERM);
    // The node must have ended before the count, so that a second warning written late would still
    // be included.
    EXPECT_NE(n.node->Wait(10s), -1);
    EXPECT_EQ(n.CountLogged(warning), 1);
}

}  // namespace
}  // namespace kestrel::test
