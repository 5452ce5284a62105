/*
 * Checks how mistakes in a configuration file are found and told: as the findings a Configuration
 * collects while it is read and its tables are loaded, as lines on standard error when the host
 * starts, and as the output and status of CheckConfiguration. Tables pair INI text with the exact
 * messages, so adding a line to a text shifts the line numbers expected below it. The text is
 * written to a temporary directory before it is read. One test also starts a host on nearly the
 * same text, to hold the check's printed block against the real log.
 */
#include "host/ConfigurationCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostFixture.h"
#include "host/SettingsTable.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A directory of its own for one test, removed after it.
struct TempDirectory {
    TempDirectory()
    {
        // The counter keeps directories of one process apart and the process id those of test
        // programs running side by side: process 4711 makes kestrel-check-4711-0, then
        // kestrel-check-4711-1.
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("kestrel-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempDirectory()
    {
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the program.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    // Binary mode keeps \r\n and a byte-order mark as the case wrote them. The stream is a
    // temporary closed at the end of its statement, so the file is complete when its path is
    // returned. A name may lead into a subdirectory, which must exist already.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
    // A copy of the struct would hold the same path, and the first of the two to be destroyed
    // would delete the directory under the other.
    std::filesystem::path path;
};

// The findings of a configuration read and built as the host does, logging nowhere; a file that
// gives no CALLSIGN is given one after its lines.
std::vector<std::string> findingsOf(const std::string& ini)
{
    TempDirectory directory;
    // The call goes after the case's own lines so that the line numbers it expects still hold.
    directory.write("KESTREL.INI", WithNodeCall(ini));
    const Logger log("NOT", 1, "");
    NodeTables tables;
    Configuration configuration(log, tables);
    // Reading comes first because the build and load steps work on what was read. The findings are
    // asked for after the last step, so that the list holds what any of them reported.
    EXPECT_TRUE(configuration.Read(directory.path.string() + "/"));
    configuration.BuildTables();
    configuration.LoadListeners();
    configuration.LoadRoutes();
    configuration.LoadAprsAliases();
    configuration.LoadAliasSubstitutions();
    std::vector<std::string> described;
    for (const Configuration::Finding& finding : configuration.Findings())
        described.push_back(finding.Describe());
    return described;
}

// Appended to most cases because a file without a listener gets a warning of its own. Standing at
// the end, it leaves the earlier line numbers alone. It has to be defined above the tables that
// use it: objects of one source file are initialised in the order they are written.
const std::string listener = "[LISTENER]\nRELAY=1,2,RELAY\n";

struct FindingCase {
    const char* name;
    std::string ini;
    std::vector<std::string> findings;  // as described, in order
};

void PrintTo(const FindingCase& c, std::ostream* os)
{
    *os << c.name;
}

const FindingCase findingCases[] = {
    {"CleanFileHasNone", "[KESTREL]\nCALLSIGN=N1ABC\nMODE=smart\n[CLI]\nACTIVE=YES\n" + listener, {}},
    {"MisspelledKeyGetsTheNearestName",
     "[KESTREL]\n\nCALLSING=N0CALL\n" + listener,
     {"line 3: unknown key CALLSING in [KESTREL], did you mean CALLSIGN?"}},
    {"NamesOfEitherCase",
     "[kestrel]\ncallsing=N0CALL\n" + listener,
     {"line 2: unknown key callsing in [KESTREL], did you mean CALLSIGN?"}},
    {"KeyOfAnotherSection",
     "[KESTREL]\nACTIVE=YES\n" + listener,
     {"line 2: unknown key ACTIVE in [KESTREL], it is a key of [CLI]"}},
    {"KeyNearNothing", "[BEACON]\nCOLOUR=red\n" + listener, {"line 2: unknown key COLOUR in [BEACON]"}},
    {"MisspelledSectionAndItsKeysOnce",
     "[LISTENR]\nRELAY=1,2,RELAY\n",
     {"line 1: unknown section [LISTENR], did you mean [LISTENER]?",
      "warning: no listener defined, no digipeating will take place"}},
    {"SectionNearNothing", "[RADIO]\nPORT=1\n" + listener, {"line 1: unknown section [RADIO]"}},
    {"KeyGivenAgain",
     "[KESTREL]\nTRACE=3\n[CLI]\n[kestrel]\ntrace=5\n" + listener,
     {"line 5: warning: trace in [KESTREL] is given again, the value of line 2 is used"}},
    {"ListenerAliasGivenAgain",
     "[LISTENER]\nA=1,2,RELAY\nA=3,4,WIDE\n",
     {"line 3: warning: A in [LISTENER] is given again, the value of line 2 is used",
      "line 3: listener A=1,2,RELAY is ignored: call RELAY already listens on one of its ports (listener #1)"}},
    {"LinesWithoutKeys",
     "ORPHAN=1\n[KESTREL]\nCALLSIGN N0CALL\n= 5\n" + listener,
     {"line 1: warning: ORPHAN=1 is outside any section and ignored",
      "line 3: warning: CALLSIGN N0CALL holds no KEY=VALUE and is ignored",
      "line 4: warning: = 5 holds no KEY=VALUE and is ignored"}},
    {"RefusedValuesAtTheirLines",
     "[KESTREL]\nTCP_PORT=80x0\nTRACE=9\n[BRUTUS]\nKEEP=101\n" + listener,
     {"line 2: Invalid integer value for [KESTREL] TCP_PORT, default used",
      "line 3: Value 9 out of range for [KESTREL] TRACE (1 to 5), default used",
      "line 5: Value 101 out of range for [BRUTUS] KEEP (at most 100), default used"}},
    {"BeaconIntervalBelowAMinute",
     "[BEACON]\nTEXT=Hi\nEVERY=59\n" + listener,
     {"line 3: Value 59 out of range for [BEACON] EVERY (0 or at least 60000), default used"}},
    {"RefusedValueOfTheFirstOccurrence",
     "[KESTREL]\nTRACE=9\nTRACE=2\n" + listener,
     {"line 2: Value 9 out of range for [KESTREL] TRACE (1 to 5), default used",
      "line 3: warning: TRACE in [KESTREL] is given again, the value of line 2 is used"}},
    {"SwitchesNotWrittenYes",
     "[CLI]\nACTIVE=yes\n[APRS]\nUI_ONLY=TRUE\nWIDEN-N=NOT\nTRACEN-N=NO\nSUBALIAS=\n" + listener,
     {"line 2: warning: ACTIVE=yes in [CLI] is off: a switch is on only when written YES",
      "line 4: warning: UI_ONLY=TRUE in [APRS] is off: a switch is on only when written YES"}},
    {"UnknownMode",
     "[KESTREL]\nMODE=brutas\n" + listener,
     {"line 2: MODE brutas is not NORMAL, BRUTUS or SMART, NORMAL used"}},
    {"IgnoredListenersSayWhy",
     "[LISTENER]\nRELAY=1,2,RELAY\nWIDE=1,17,WIDE\nHIGH=300,1,HIGH\nB=2,3,relay\nC=x,2,C\nD=0,2,D\nG=1,1,GATE,TCP:abc\n"
     "H=3,3,GATE2,TCP\n",
     {"line 3: listener WIDE=1,17,WIDE is ignored: port 17 is out of range (1 to 16)",
      "line 4: listener HIGH=300,1,HIGH is ignored: port 300 is out of range (1 to 16)",
      "line 5: listener B=2,3,relay is ignored: call RELAY already listens on one of its ports (listener #1)",
      "line 6: listener C=x,2,C is ignored: a port is missing, 0 or not a number",
      "line 7: listener D=0,2,D is ignored: a port is missing, 0 or not a number",
      "line 8: warning: listener G=1,1,GATE,TCP:abc: TCP port abc is not a number, 8022 used",
      "line 8: warning: listener G=1,1,GATE,TCP:abc: its worm server on TCP port 8022 accepts frames to transmit "
      "from any address; set [L2WORM] ALLOW to its peers' addresses",
      "line 9: warning: listener H=3,3,GATE2,TCP: its worm server on TCP port 8022 accepts frames to transmit from "
      "any address; set [L2WORM] ALLOW to its peers' addresses"}},
    {"WormServerWithoutAllow",
     "[L2WORM]\nALLOW= , \n[LISTENER]\nRELAY=1,2,RELAY\nGATE=1,1,GATE,TCP:8022\n",
     {"line 5: warning: listener GATE=1,1,GATE,TCP:8022: its worm server on TCP port 8022 accepts frames to "
      "transmit from any address; set [L2WORM] ALLOW to its peers' addresses"}},
    {"WormServerWithAllow", "[L2WORM]\nALLOW=10.8.0.3\n[LISTENER]\nGATE=1,1,GATE,TCP:8022\n", {}},
    {"NoListenerIsAWarningOfTheWholeFile",
     "[KESTREL]\nCALLSIGN=N0CALL\n",
     {"warning: no listener defined, no digipeating will take place"}},
    {"IgnoredRoutes",
     "[ROUTES]\nN0CALL-7=,3,2m\nN0CALL-8=10.0.0.1:x\nN0CALL-9=10.0.0.1:8022\n" + listener,
     {"line 2: route N0CALL-7=,3,2m is ignored: it gives no address",
      "line 3: warning: route N0CALL-8=10.0.0.1:x: port x is not a number, 8022 used"}},
    {"AliasesWithoutAnAprsListener",
     "[APRS]\nALIAS=RELAY\nSUBALIAS=YES\n[APRS_ALIAS]\nRELAY=WIDE1-1\n" + listener,
     {"line 2: warning: [APRS] ALIAS is ignored: no listener is marked APRS",
      "line 5: warning: [APRS_ALIAS] is ignored: no listener is marked APRS"}},
    {"SubstitutionsWithoutSubalias",
     "[APRS_ALIAS]\nRELAY=WIDE1-1\n[LISTENER]\nRELAY=1,2,RELAY,APRS\n",
     {"line 2: warning: [APRS_ALIAS] is ignored: [APRS] SUBALIAS is not YES"}},
    {"ListsBeyondTheirTables",
     "[KESTREL]\nDENY=A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16,A17,A18,A19,A20,A21\n" + listener,
     {"line 2: Deny list holds more than 20 entries, the rest is ignored"}},
    {"ControlCharactersMadeVisible",
     "[KESTREL]\nCALL\x1b[2J=1\n" + listener,
     {"line 2: unknown key CALL<0x1b>[2J in [KESTREL]"}},
};

class ConfigurationFindings : public ::testing::TestWithParam<FindingCase> {};

TEST_P(ConfigurationFindings, AreFoundAtTheirLines)
{
    // Order counts as well as content, and an empty list in a case demands a file without
    // findings.
    EXPECT_THAT(findingsOf(GetParam().ini), ElementsAreArray(GetParam().findings));
}

// The prefix names this suite Cases/ConfigurationFindings, which keeps it apart from the plain
// tests called ConfigurationFindings below; GoogleTest does not let one suite mix two fixture
// classes.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationFindings, ::testing::ValuesIn(findingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the tables against the check: a key or section added to them but unknown to the check
// would turn up here as a finding.
TEST(ConfigurationFindings, EveryKeyOfTheSettingsTableIsKnown)
{
    std::string ini;
    // A row opens its section anew, so the same header may occur many times, which must not be a
    // finding either. CALLSIGN needs a well-formed call, other keys take the row's sample value,
    // and a row without one is written with nothing after the equals sign.
    for (const SettingRow& row : SettingsTable())
        ini += std::string("[") + row.section + "]\n" + row.key + "=" +
               (std::string_view(row.key) == "CALLSIGN" ? "N1ABC"
                : row.withFile                          ? row.withFile
                                                        : "") +
               "\n";
    for (const SectionRow& row : SectionsTable())
        ini += std::string("[") + row.section + "]\n";
    // The listener comes last to keep away the warning about a file that defines none.
    EXPECT_THAT(findingsOf(ini + listener), IsEmpty());
}

// The example transmits under the call of examples until the operator writes his own there.
TEST(ConfigurationFindings, TheExampleConfigurationAsksOnlyForTheOperatorsCall)
{
    // The path starts from this source file as the compiler was given it; if that was relative,
    // the example is looked for from the directory the test runs in.
    std::ifstream example(std::filesystem::path(__FILE__).parent_path() / "../../examples/KESTREL.INI");
    ASSERT_TRUE(example);
    std::ostringstream read;
    read << example.rdbuf();
    std::string text = read.str();
    // The lines that name the call, wherever the example has them now.
    std::vector<std::string> expected;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Searching backwards from position 0 can match only at the start of the line, so a call
        // named in the middle of a line or in a comment is not counted.
        if (line.rfind("CALLSIGN=N0CALL-10", 0) == 0)
            expected.push_back("line " + std::to_string(number) +
                               ": CALLSIGN N0CALL-10 is the call of the examples: set your own, the node transmits "
                               "under it");
        else if (line.rfind("NODE=", 0) == 0)
            expected.push_back("line " + std::to_string(number) + ": listener " + line +
                               ": call N0CALL-10 is the call of the examples: set your own, the node transmits "
                               "under it");
    }
    // Without this count, an example whose lines no longer start as the loop expects would leave
    // the list short and the comparison below hard to read.
    ASSERT_EQ(expected.size(), 2u) << "the example's call and its listener";
    EXPECT_THAT(findingsOf(text), ElementsAreArray(expected));
    // Nine is the length of N0CALL-10. The search starts over after each replacement and comes to
    // an end because N1ABC-10 does not contain the text sought.
    for (std::size_t at; (at = text.find("N0CALL-10")) != std::string::npos;)
        text.replace(at, 9, "N1ABC-10");
    // With the call replaced, the same file must give nothing at all, so the example holds no
    // other mistake.
    EXPECT_THAT(findingsOf(text), IsEmpty());
}

TEST(NearestName, FindsSlipsOnly)
{
    const std::vector<std::string> keys = {"IP_ADDRESS", "TCP_PORT", "CALLSIGN", "DEBUG", "TRACE", "ID", "MODE"};
    // On the left is the name as a file might have it, on the right the suggestion, spelled as in
    // the key list, or none. One wrong letter is forgiven even in a name of two, IX for ID, while
    // CALL lacks four letters of CALLSIGN and gets no suggestion. The last row is a name of 65536
    // letters, far longer than any key.
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"CALLSING", "CALLSIGN"},  // two letters swapped: one edit
        {"callsign", "CALLSIGN"},
        {"CALSIGN", "CALLSIGN"},
        {"TCPPORT", "TCP_PORT"},
        {"IP_ADRESS", "IP_ADDRESS"},
        {"IX", "ID"},
        {"MOD", "MODE"},
        {"TRACK", "TRACE"},
        {"TRICKY", std::nullopt},  // two edits in six letters are too many
        {"CALL", std::nullopt},
        {"", std::nullopt},
        {std::string(1 << 16, 'C'), std::nullopt},
    };
    // The name is cut to 20 characters so that a failure of the longest row does not flood the
    // output.
    for (const auto& [name, nearest] : rows)
        EXPECT_EQ(NearestName(name, keys), nearest) << name.substr(0, 20);
    // With no names to choose from there is nothing to suggest, whatever was written.
    EXPECT_EQ(NearestName("ANY", {}), std::nullopt);
}

// A file with mistakes that change none of the values: the log is as without them, and standard
// error gets one line for each.
TEST(ConfigurationFindings, ReachStandardErrorAtStartAndLeaveTheLogAsItWas)
{
    const std::string clean = "[KESTREL]\nCALLSIGN=N0CALL\nDEBUG=YES\n[LISTENER]\nRELAY=1,2,RELAY\n";
    const std::string wrong =
        "[KESTREL]\nCALLSIGN=N0CALL\nCALLSING=X\nDEBUG=YES\n[LISTENR]\nA=1\n[LISTENER]\nRELAY=1,2,RELAY\nB=2,9,RELAY\n";
    // The capture begins after the host is built, so it holds only what Start writes. The host
    // lives inside the call, so the first one is gone before the second starts, and its messages
    // are read while it still exists.
    auto logOf = [](const std::string& ini, std::string& err) {
        HostFixture host(&ini);
        ::testing::internal::CaptureStderr();
        host.form->Start();
        err = ::testing::internal::GetCapturedStderr();
        return host.HostMessages();
    };
    std::string cleanErr;
    std::string wrongErr;
    const auto cleanLog = logOf(clean, cleanErr);
    auto wrongLog = logOf(wrong, wrongErr);
    EXPECT_EQ(cleanErr, "");
    EXPECT_EQ(wrongErr,
              "Configuration: line 3: unknown key CALLSING in [KESTREL], did you mean CALLSIGN?\n"
              "Configuration: line 5: unknown section [LISTENR], did you mean [LISTENER]?\n"
              "Configuration: line 9: listener B=2,9,RELAY is ignored: call RELAY already listens on one of its "
              "ports (listener #1)\n");
    // The ignored listener has its own log line, as it always had; nothing else differs.
    const std::string conflict =
        "{KESTREL} ERROR Conflicting Listener #2 Alias(B) Port(2)<->(9) Call(RELAY) is ignored";
    // This has to stop the test on failure: erasing at the end iterator on the next line would be
    // undefined behaviour.
    ASSERT_THAT(wrongLog, Contains(conflict));
    // Takes out one occurrence only, so a conflict logged twice would still show as a difference
    // between the logs.
    wrongLog.erase(std::find(wrongLog.begin(), wrongLog.end(), conflict));
    EXPECT_EQ(wrongLog, cleanLog);
}

TEST(ConfigurationFile, ANamedFileIsReadAndTheLogGoesToTheDirectoryGiven)
{
    TempDirectory directory;
    std::filesystem::create_directory(directory.path / "etc");
    // The name differs from KESTREL.INI, so finding this file proves that the configured path was
    // used and not the default name.
    const std::string file = directory.write("etc/node.conf", "[KESTREL]\nCALLSIGN=N0CALL-3\n");
    directory.write("KESTREL.INI", "[KESTREL]\nCALLSIGN=WRONG\n");  // beside, and not read
    // Declared before the node that is built on it, and therefore destroyed after it.
    EventLoop loop(EventLoop::Clock::Manual);
    // The link gets a socket held in memory, so starting the node opens no network connection.
    Node form(loop, {.workingDirectory = (directory.path / "etc").string(),
                     .trayStatusLine = false,
                     .linkSocket = std::make_unique<MemoryClientSocket>(),
                     .configFile = file});
    form.Start();
    EXPECT_TRUE(form.IniFound());
    EXPECT_EQ(form.Tables().NodeCall, "N0CALL-3");
    EXPECT_EQ(form.Log().LogFileName, (directory.path / "etc" / "KESTREL.LOG").string());
    EXPECT_THAT(LoggedMessages(form.Log().LogFileName), Contains("{KESTREL} CALLSIGN    =N0CALL-3"));
    // The directory above holds the other INI file; a log there would mean that the node had
    // worked from the wrong place.
    EXPECT_FALSE(std::filesystem::exists(directory.path / "KESTREL.LOG"));
}

// What the check prints, read back from a file.
struct CheckRun {
    explicit CheckRun(const std::string& iniFile)
    {
        // Two separate files show which stream a text went to. A file from tmpfile can be both
        // written and read, and it is removed once closed.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        status = CheckConfiguration(iniFile, out, err);
        // The local file pointers hide the members of the same names, hence the explicit this.
        this->out = contents(out);
        this->err = contents(err);
    }
    // Rewinds first, because the position stands after the text just written. It also closes the
    // file, so a pointer may be passed here only once. The character is held in an int so that a
    // byte 0xFF is not mistaken for EOF.
    static std::string contents(std::FILE* file)
    {
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(file);
        return text;
    }
    // Splits at \n only: a \r before it stays in the line, and the expected WELCOME line below
    // relies on that.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> split;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            split.push_back(line);
        return split;
    }
    // The tests expect 0 when no error was found, even with warnings, 1 when there were errors,
    // and 2 when the file cannot be read; -1 is none of these.
    int status = -1;
    std::string out;
    std::string err;
};

TEST(ConfigurationCheck, PrintsTheBlockAsTheLogShowsItThenTheFindings)
{
    const std::string ini =
        "[KESTREL]\nCALLSIGN=n1abc-1\nTRACE=5\nTCP_PORT=0\nDEBUG=NOT\nCALLSING=X\n"
        "[CLI]\nACTIVE=YES\n[LISTENER]\nRELAY=1,2,RELAY,APRS\nB=1,20,WIDE\n[ROUTES]\nN0CALL-7=127.0.0.1:8022\n"
        "[APRS]\nALIAS=RELAY\n";
    TempDirectory directory;
    const std::string file = directory.write("node.ini", ini);
    const CheckRun check(file);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    EXPECT_FALSE(std::filesystem::exists(directory.path / "KESTREL.LOG"));
    const auto lines = check.lines();
    // Three findings and the closing count make four lines; with fewer, the access from the end
    // would reach before the first.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.end()[-4], "line 4: Value 0 out of range for [KESTREL] TCP_PORT (1 to 65535), default used");
    EXPECT_EQ(lines.end()[-3], "line 6: unknown key CALLSING in [KESTREL], did you mean CALLSIGN?");
    EXPECT_EQ(lines.end()[-2], "line 11: listener B=1,20,WIDE is ignored: port 20 is out of range (1 to 16)");
    EXPECT_EQ(lines.back(), file + ": 3 errors, 0 warnings");

    // The block is the host's own log of the same file (logging on), without what the host creates.
    HostFixture host(nullptr);
    // The fixture was made without a configuration, so the file is put in its directory before
    // Start. Only DEBUG changes, to a text of the same length, so that the host writes the log to
    // compare with; the line numbers stay as they were.
    std::ofstream(host.directory / "KESTREL.INI", std::ios::binary) << [&] {
        std::string on = ini;
        on.replace(on.find("DEBUG=NOT"), 9, "DEBUG=YES");
        return on;
    }();
    ::testing::internal::CaptureStderr();
    // Standard error is captured and dropped here only to keep the host's findings out of the test
    // output.
    host.form->Start();
    ::testing::internal::GetCapturedStderr();
    // The refused value is said once, as a finding with its line: the block leaves out its log line.
    const std::string refused =
        "{KESTREL} ERROR Value 0 out of range for [KESTREL] TCP_PORT (1 to 65535), default used";
    auto log = host.HostMessages();
    ASSERT_THAT(log, Contains(refused));
    log.erase(std::find(log.begin(), log.end(), refused));
    // All but the last four lines, which are the findings and the count checked above.
    const std::vector<std::string> block(lines.begin(), lines.end() - 4);
    ASSERT_FALSE(block.empty());
    EXPECT_THAT(block, Not(Contains(HasSubstr("Value 0 out of range"))));
    // The call written n1abc-1 in the file appears in capitals.
    EXPECT_THAT(block, Contains("{KESTREL} WELCOME     =** WELCOME TO KESTREL 0.97A BETA(N1ABC-1)\r"));
    EXPECT_THAT(block, Contains("{KESTREL} Token Retrieved is 1,2,RELAY,APRS")) << "lines of the file's trace level";
    EXPECT_THAT(block, Contains("{KESTREL} Created APRS Alias Callsign(RELAY)"));
    // The search goes on from the last match and never back, so the lines must come in the log's
    // order, while the log may hold others between them.
    auto at = log.begin();
    for (const std::string& line : block) {
        at = std::find(at, log.end(), line);
        // Stops at the first line not found; searching on from the end would report the following
        // lines as missing too.
        ASSERT_NE(at, log.end()) << "not in the log, or out of its order: " << line;
    }
    // Up to this line the host has logged nothing of its own, so block and log must agree line for
    // line; the loop above covers the rest by order alone.
    const auto created = std::find(log.begin(), log.end(), "{KESTREL} L2 Listener Created");
    const auto before = created - log.begin();
    // Keeps the range taken from the block below from running past its end.
    ASSERT_LE(before, static_cast<std::ptrdiff_t>(block.size()));
    EXPECT_EQ(std::vector<std::string>(log.begin(), created),
              std::vector<std::string>(block.begin(), block.begin() + before))
        << "the block starts as the log does";
}

TEST(ConfigurationCheck, WarningsAloneEndWellAndNoFileIsAnotherEnd)
{
    TempDirectory directory;
    const CheckRun warned(directory.write("KESTREL.INI", "[KESTREL]\nCALLSIGN=N1ABC\n[CLI]\nACTIVE=yes\n" + listener));
    EXPECT_EQ(warned.status, 0);
    EXPECT_THAT(warned.out,
                HasSubstr("line 4: warning: ACTIVE=yes in [CLI] is off: a switch is on only when written YES\n"));
    EXPECT_THAT(warned.out, HasSubstr(": 0 errors, 1 warning\n"));

    // A directory cannot be read as a file by any user, whereas a file without read permission
    // would still open for root.
    std::filesystem::create_directory(directory.path / "dir.ini");
    const CheckRun unreadable((directory.path / "dir.ini").string());
    EXPECT_EQ(unreadable.status, 2);
    // A file that cannot be read gives no block and no count, only the message on standard error.
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err,
              "kestrel: INI File " + (directory.path / "dir.ini").string() + " cannot be read: Is a directory\n");
}

// A configuration the check refuses: the finding it gives, with its line; the check ends with 1.
struct BadCase {
    const char* name;
    std::string ini;
    std::string finding;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string node = "[KESTREL]\nCALLSIGN=N1ABC\n";

const BadCase badCases[] = {
    {"NoCallsign", "[KESTREL]\nTRACE=1\n" + listener,
     "line 1: [KESTREL] gives no CALLSIGN: the node has no call, opens no link to the engine and sends nothing"},
    {"EmptyCallsign", "[KESTREL]\nCALLSIGN=\n" + listener,
     "line 2: CALLSIGN in [KESTREL] is empty: the node has no call, opens no link to the engine and sends nothing"},
    {"SsidBeyondFifteen", "[KESTREL]\nCALLSIGN=N1ABC-100\n" + listener,
     "line 2: CALLSIGN N1ABC-100 is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or nothing): "
     "nothing can be sent under it"},
    {"CallTooLong", "[KESTREL]\nTRACE=2\nCALLSIGN=THISISTOOLONG-3\n" + listener,
     "line 3: CALLSIGN THISISTOOLONG-3 is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or nothing): "
     "nothing can be sent under it"},
    {"PlaceholderWithListeners", "[KESTREL]\nCALLSIGN=N0CALL\n" + listener,
     "line 2: CALLSIGN N0CALL is the call of the examples: set your own, the node transmits under it"},
    {"PlaceholderWithABeacon", "[KESTREL]\nCALLSIGN=NOCALL-5\n[BEACON]\nEVERY=600000\n",
     "line 2: CALLSIGN NOCALL-5 is the call of the examples: set your own, the node transmits under it"},
    {"PlaceholderListener", node + "[LISTENER]\nA=1,2,N0CALL-2\n",
     "line 4: listener A=1,2,N0CALL-2: call N0CALL-2 is the call of the examples: set your own, the node transmits "
     "under it"},
    {"LogFileInAMissingDirectory", node + "LOGFILE=/nonexistent-kestrel/KESTREL.LOG\n" + listener,
     "line 3: LOGFILE /nonexistent-kestrel/KESTREL.LOG: its directory /nonexistent-kestrel does not exist, the log "
     "cannot be written"},
    {"NotAnAddress", node + "IP_ADDRESS=not-an-address\n" + listener,
     "line 3: IP_ADDRESS not-an-address is neither an IP address nor a host name with its domain"},
    {"AddressOutOfRange", node + "IP_ADDRESS=999.1.1.1\n" + listener,
     "line 3: IP_ADDRESS 999.1.1.1 is neither an IP address nor a host name with its domain"},
    {"HostNameWithABadLabel", node + "IP_ADDRESS=dire_wolf.example.org\n" + listener,
     "line 3: IP_ADDRESS dire_wolf.example.org is neither an IP address nor a host name with its domain"},
    {"EmptyAddress", node + "IP_ADDRESS=\n" + listener,
     "line 3: IP_ADDRESS in [KESTREL] is empty: the node opens no link to the engine"},
    {"ListenerFlagMisspelled", node + "[LISTENER]\nA=1,2,RELAY,ARPS\n",
     "line 4: listener A=1,2,RELAY,ARPS: flag ARPS is unknown and ignored, did you mean APRS?"},
    {"ListenerFlagLonger", node + "[LISTENER]\nA=1,2,RELAY,APRSS\n",
     "line 4: listener A=1,2,RELAY,APRSS: flag APRSS is unknown and ignored, did you mean APRS?"},
    {"ListenerFlagWithABlank", node + "[LISTENER]\nA=1,2,RELAY, APRS\n",
     "line 4: listener A=1,2,RELAY, APRS: flag \" APRS\" is ignored: a flag is written without blanks around it"},
    {"ListenerCall", node + "[LISTENER]\nA=1,2,W!DE-99\n",
     "line 4: listener A=1,2,W!DE-99: call W!DE-99 is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or "
     "nothing)"},
    {"SysopsWithABlank", node + "[CLI]\nSYSOP=N1ABC N1ABC-1\n" + listener,
     "line 4: SYSOP in [CLI] holds \"N1ABC N1ABC-1\": its calls are separated by commas"},
    {"SysopCall", node + "[CLI]\nSYSOP=N1ABC,N1ABC-16\n" + listener,
     "line 4: SYSOP in [CLI]: N1ABC-16 is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or nothing)"},
    {"DenyCall", node + "DENY=N1XYZ,TOOLONGCALL\n" + listener,
     "line 3: DENY in [KESTREL]: TOOLONGCALL is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 or "
     "nothing)"},
    {"AllowWithABlank", node + "ALLOW=N1XYZ N2XYZ\n" + listener,
     "line 3: ALLOW in [KESTREL] holds \"N1XYZ N2XYZ\": its calls are separated by commas"},
    {"WormPeersWithABlank", node + "[L2WORM]\nALLOW=10.0.0.1 10.0.0.2\n" + listener,
     "line 4: ALLOW in [L2WORM] holds \"10.0.0.1 10.0.0.2\": its addresses are separated by commas"},
    {"RouteCall", node + "[ROUTES]\nN1-ABC=10.0.0.1:8022\n" + listener,
     "line 4: route N1-ABC=10.0.0.1:8022: call N1-ABC is not an AX.25 call (1 to 6 letters or digits, then -0 to -15 "
     "or nothing)"},
};

class ConfigurationCheckRefuses : public ::testing::TestWithParam<BadCase> {};

// Each problem once, with its line, and the check ends with 1.
TEST_P(ConfigurationCheckRefuses, WithTheFindingAtItsLine)
{
    TempDirectory directory;
    const std::string file = directory.write("KESTREL.INI", GetParam().ini);
    const CheckRun check(file);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    const auto lines = check.lines();
    // Counting instead of searching also catches a finding that is printed twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), GetParam().finding), 1) << check.out;
    ASSERT_FALSE(lines.empty());
    // Fixes the number of errors at one but leaves the warnings open: PlaceholderWithABeacon
    // defines no listener and so gets a warning besides.
    EXPECT_THAT(lines.back(), ::testing::StartsWith(file + ": 1 error, "));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationCheckRefuses, ::testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the checks above take: addresses, host names, calls and lists as the operator writes them,
// and a file saved with a byte-order mark.
TEST(ConfigurationCheck, TakesWhatIsWellWritten)
{
    // Counterparts of the refused cases: a blank after a comma is fine where a blank instead of
    // the comma is not, and an empty ALLOW is no mistake. Lower-case calls pass, and so does a log
    // file named without a directory.
    const std::string files[] = {
        "\xEF\xBB\xBF[KESTREL]\r\nCALLSIGN=N1ABC-15\r\n" + listener,
        node + "IP_ADDRESS=direwolf.example.org\n" + listener,
        node + "IP_ADDRESS=localhost\n" + listener,
        node + "IP_ADDRESS=::1\n" + listener,
        node + "DENY=N1XYZ, N2XYZ-3\nALLOW=\n[CLI]\nSYSOP=N1ABC,n1abc-1\n" + listener,
        node + "[LISTENER]\nA=1,2,WIDE1-1,APRS,ROUTER\nB=3,4,GATE,TCP:8022:1\n[L2WORM]\nALLOW=10.0.0.1, 10.0.0.2\n",
        "[KESTREL]\nCALLSIGN=N0CALL\n",  // the call of the examples, under which nothing is sent
        "[KESTREL]\nCALLSIGN=n1abc-2\nLOGFILE=KESTREL.LOG\n" + listener,
    };
    for (const std::string& ini : files) {
        TempDirectory directory;
        const CheckRun check(directory.write("KESTREL.INI", ini));
        EXPECT_EQ(check.status, 0) << ini << check.out;
        // The comma ends the match before the warnings, since some of these files may have one,
        // such as the file without a listener.
        EXPECT_THAT(check.out, HasSubstr(": 0 errors, ")) << ini;
    }
}

// The node starts on a file without a call as it always has (the link is not opened), and says so
// once on standard error.
TEST(ConfigurationFindings, AMissingCallIsSaidOnStandardErrorAtStart)
{
    // The host is given this text without a call being added, unlike in findingsOf. DEBUG=YES is
    // needed for the log message checked below.
    const std::string ini = "[KESTREL]\nDEBUG=YES\n" + listener;
    HostFixture host(&ini);
    ::testing::internal::CaptureStderr();
    host.form->Start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Configuration: line 1: [KESTREL] gives no CALLSIGN: the node has no call, opens no link to the engine "
              "and sends nothing\n");
    EXPECT_THAT(host.Messages(), Contains("{L2} ERROR No CallSign indicated, object creation aborted"));
    // The open count and the written text together show that the node neither tried the link nor
    // sent anything over it.
    EXPECT_EQ(host.socket->OpenCount, 0);
    EXPECT_EQ(host.socket->Written, "");
}

}  // namespace
}  // namespace kestrel::test
