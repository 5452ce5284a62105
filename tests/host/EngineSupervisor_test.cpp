#include "host/EngineSupervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"

namespace kestrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine's port list: count;name;name;...
std::string portList(int ports)
{
    std::string data = std::to_string(ports) + ";";
    for (int port = 1; port <= ports; ++port)
        data += "Port" + std::to_string(port) + " radio;";
    return AgwMessage('G', 0, data + std::string(1, '\0'));
}

std::vector<std::string> warnings(const HostFixture& host)
{
    std::vector<std::string> lines;
    for (const std::string& line : host.HostMessages())
        if (line.rfind("{KESTREL} WARNING Listener", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A listener joining a port beyond the engine's is said once per port count the engine reports,
// in the log and on standard error; the port lists of the minute's refresh say nothing again.
TEST(EngineSupervisorPorts, ListenersBeyondTheEnginesPortsAreWarnedOfOncePerCount)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\nFAR=1,9,WIDE\nTHREE=3,3,HOP\n";
    HostFixture host(&ini);
    host.form->Start();
    host.socket->Accept();
    const std::string far = "{KESTREL} WARNING Listener #2 Alias(FAR) Port(1)<->(9) Call(WIDE): the engine has no "
                            "port 9 (it reports 2)";
    const std::string three = "{KESTREL} WARNING Listener #3 Alias(THREE) Port(3)<->(3) Call(HOP): the engine has no "
                              "port 3 (it reports 2)";

    ::testing::internal::CaptureStderr();
    host.socket->Feed(portList(2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: " + far + "\nConfiguration: " + three + "\n");
    EXPECT_THAT(warnings(host), ElementsAre(far, three));

    ::testing::internal::CaptureStderr();
    host.loop.AdvanceMs(60000);
    host.socket->Feed(portList(2));
    host.socket->Feed(portList(3));  // port 3 is there now
    const std::string farOfThree = "{KESTREL} WARNING Listener #2 Alias(FAR) Port(1)<->(9) Call(WIDE): the engine has "
                                   "no port 9 (it reports 3)";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: " + farOfThree + "\n");
    EXPECT_THAT(warnings(host), ElementsAre(far, three, farOfThree));
}

TEST(EngineSupervisorPorts, ListenersWithinTheEnginesPortsSayNothing)
{
    const std::string ini = "[KESTREL]\nCALLSIGN=N0CALL-10\n[LISTENER]\nRELAY=1,2,RELAY\nTOP=16,16,TOP\n";
    HostFixture host(&ini);
    host.form->Start();
    host.socket->Accept();
    ::testing::internal::CaptureStderr();
    host.socket->Feed(portList(16));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(warnings(host), IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
