// The demo (scripts/demo, what scripts/run runs without a directory), run at its quick pace: it
// plays on a simulator of its own whatever listens on the usual ports, and says whose each line is.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/Process.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The port the demo once took for its simulator: whatever listens there (a real engine) must never
// hear from the demo's node.
constexpr unsigned short TakenPort = 18000;

class Demo : public ::testing::Test {
protected:
    Demo()
    {
        directory = fs::temp_directory_path() / ("kestrel-demo-test-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    ~Demo() override
    {
        std::error_code error;
        fs::remove_all(directory, error);
    }

    // Runs the demo to its end with these settings before it (NAME=VALUE); its exit status.
    int run(std::vector<std::string> settings)
    {
        const fs::path script = fs::path(__FILE__).parent_path() / ".." / ".." / "scripts" / "demo";
        settings.insert(settings.begin(), "KESTREL_DEMO_QUICK=1");
        settings.push_back("TMPDIR=" + directory.string());
        settings.push_back("bash");
        settings.push_back(script.string());
        Process demo("/usr/bin/env", settings, directory.string());
        int status = demo.Wait(60s);
        if (status == -1) {
            demo.Signal(SIGTERM);  // its trap ends the simulator and the node
            demo.Wait(10s);
        }
        std::istringstream out(demo.Stdout());
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        err = demo.Stderr();
        return status;
    }

    bool has(const std::string& head, const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.compare(0, head.size(), head) == 0 && line.find(text) != std::string::npos;
        });
    }

    fs::path directory;
    std::vector<std::string> lines;
    std::string err;
};

TEST_F(Demo, PlaysOnItsOwnSimulatorWithPort18000Taken)
{
    asio::io_context context;
    asio::ip::tcp::acceptor taken(context);
    asio::error_code error;
    taken.open(asio::ip::tcp::v4());
    taken.bind({asio::ip::address_v4::loopback(), TakenPort}, error);
    const bool held = !error;  // taken by another program already: it is taken all the same
    if (held)
        taken.listen();

    const int status = run({});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;

    ASSERT_FALSE(lines.empty());
    const std::regex labelled("(demo|sim |node|log )\\| .*");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, labelled)) << line;
    std::smatch port;
    const std::regex listening("sim \\| agwsim listening on 127\\.0\\.0\\.1:([0-9]+) with 1 radio ports");
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, port, listening); }));
    EXPECT_NE(port[1], std::to_string(TakenPort));
    EXPECT_TRUE(has("log | ", "{KESTREL} TCP_PORT    =" + port[1].str()));

    // The example's paths, the duplicate, the own frame and the console, as the scenario plays them.
    EXPECT_TRUE(has("node| ", "] sent    N0HOME-7>APRS,N0CALL-10*,WIDE2-1:!4903.50N/07201.75W-Home station"));
    EXPECT_TRUE(has("node| ", "] sent    N0CAR-9>APRS,N0FIL-1,N0CALL-10*:"));
    EXPECT_TRUE(has("node| ", "] not repeated (duplicate) N0HOME-7>APRS,WIDE1-1,WIDE2-1:"));
    EXPECT_TRUE(has("node| ", "] not repeated (own frame) N0CALL-10>APRS,N0FAR-10*,WIDE2-1:"));
    EXPECT_TRUE(has("sim | ", "-> D port 1 pid F0 from N0CALL-10 to N0USER len 45: \"** WELCOME TO KESTREL"));
    EXPECT_TRUE(has("sim | ", "<- d port 1 from N0USER to N0CALL-10"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("not done"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("VIOLATION"))));
    // The requests the node repeats every minute are not logged at the demo's trace level.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Sent NUL length frame"))));
    EXPECT_EQ(lines.back(), "demo| The demo is over: the scenario has run.");

    if (held) {
        taken.non_blocking(true);
        asio::ip::tcp::socket peer(context);
        taken.accept(peer, error);
        EXPECT_EQ(error, asio::error::would_block) << "the demo connected to port " << TakenPort;
    }
    for (const auto& entry : fs::directory_iterator(directory))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("kestrel-demo."))) << "left behind";
}

TEST_F(Demo, EndsAtOnceWhenItsSimulatorDoesNotStart)
{
    const int status = run({"AGWSIM_BIN=/bin/false"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_THAT(err, HasSubstr("demo| the simulator did not start"));
    EXPECT_FALSE(has("node| ", ""));
}

}  // namespace
}  // namespace kestrel::test
