// The real kestrel program's traffic view on standard output, against the AGWPE simulator, and
// -q turning it off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/NodeFixture.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the built program as a child process and compares what it prints with the traffic it was
// given. playTraffic starts the simulator, writes the INI, injects four frames, waits for the last
// to be repeated, and stops the node to collect its output; untimed then checks and strips the
// time stamps. The test of an absent engine starts the program itself, with no simulator behind
// it. These settings follow a [KESTREL] line written by the caller, so they have to begin with
// keys of that section.
const std::string ini = "CALLSIGN=N0CALL-10\nTRACE=1\nDENY=BAD\n[LISTENER]\nRELAY=1,2,RELAY\n";
const std::string markerOut = "2:MARK>APRS,RELAY*:end";

// Starts the node on the simulator with the options given, plays some traffic and ends the node.
// What it wrote on standard output, or nothing when it did not get that far.
std::string playTraffic(const std::string& name, const std::vector<std::string>& options)
{
    asio::io_context context;
    SimNode node(context, name);
    // Has to run before the INI is written, as that needs the simulator's port.
    node.StartSimulator();
    std::ofstream(node.directory / "KESTREL.INI") << "[KESTREL]\nTCP_PORT=" << node.sim->Port() << "\n" << ini;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-C", node.directory.string()});
    node.node = std::make_unique<Process>(BuiltProgram("KESTREL_BIN"), args, node.directory.string());
    // Traffic waits until four messages from the node have reached the simulator, so no frame is
    // injected while the node is still starting up.
    EXPECT_TRUE(RunUntil(
        context, [&] { return node.arrived.size() >= 4; }, 10s))
        << node.node->Stderr();
    // The first entry names std::pair and so gives the whole list its type. Only the first and
    // last frames are repeated: BAD is on the deny list, and OTHER is no listener's call.
    for (const auto& [port, text] : {std::pair{1, "A1>APRS,RELAY:hi"},
                                     {1, "BAD>APRS,RELAY:x"},
                                     {2, "A1>APRS,OTHER:x\r"},
                                     {1, "MARK>APRS,RELAY:end"}})
        EXPECT_TRUE(node.Inject(port, text)) << text;
    const bool sent = RunUntil(
        context,
        [&] {
            auto s = node.SentFrames();
            return !s.empty() && s.back() == markerOut;
        },
        10s);
    EXPECT_TRUE(sent) << ::testing::PrintToString(node.SentFrames());
    node.node->Signal(SIGTERM);
    const int status = node.node->Wait(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // An empty result could pass for quiet output, but the check of sent above has then already
    // failed the test.
    return sent ? node.node->Stdout() : std::string();
}

// The lines without their time stamp, which is checked on the way.
std::vector<std::string> untimed(const std::string& output)
{
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // match_continuous ties the pattern to the start of the line, so a stamp further along
        // does not count.
        EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
        // The stamp is 20 characters long: 10 for the date, 8 for the time and two blanks.
        lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
}

TEST(KestrelTrafficView, ShowsWhatWasHeardSentAndRefused)
{
    const std::string output = playTraffic("view", {});
    EXPECT_THAT(untimed(output),
                ElementsAre("engine connected: version 2005.127, 2 ports", "[1] heard   A1>APRS,RELAY:hi",
                            "[2] sent    A1>APRS,RELAY*:hi", "[1] not repeated (deny list) BAD>APRS,RELAY:x",
                            "[2] heard   A1>APRS,OTHER:x<0x0d>", "[1] heard   MARK>APRS,RELAY:end",
                            "[2] sent    MARK>APRS,RELAY*:end"));
}

TEST(KestrelTrafficView, QuietWritesNothing)
{
    EXPECT_THAT(playTraffic("quiet", {"-q"}), IsEmpty());
}

TEST(KestrelTrafficView, AnAbsentEngineIsToldWithTheReason)
{
    asio::io_context context;
    // Serves only for its directory, which it removes after the process declared below it is gone.
    SimNode node(context, "absent");
    // Nothing listens on port 1 of loopback.
    std::ofstream(node.directory / "KESTREL.INI") << "[KESTREL]\nTCP_PORT=1\n" << ini;
    Process kestrel(BuiltProgram("KESTREL_BIN"), {"-C", node.directory.string()}, node.directory.string());
    EXPECT_TRUE(WaitFor([&] { return kestrel.Stdout().find('\n') != std::string::npos; }, 10s)) << kestrel.Stderr();
    kestrel.Signal(SIGTERM);
    EXPECT_NE(kestrel.Wait(10s), -1);
    const auto lines = untimed(kestrel.Stdout());
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, since further tries may add more before the signal arrives.
    EXPECT_EQ(lines.front(), "cannot reach the engine at 127.0.0.1:1: Connection refused; next try in 1 s");
}

}  // namespace
}  // namespace kestrel::test
