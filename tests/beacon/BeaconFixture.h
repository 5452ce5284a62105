#pragma once
// A beacon sending through a link whose engine the test plays, on the manual clock, both logging
// to the same captured file so their lines read in the order they were written.
#include <string>
#include <vector>

#include "agw/LinkFixture.h"
#include "beacon/Beacon.h"

namespace kestrel::test {

class BeaconFixture : public LinkFixture {
public:
    static constexpr std::uint32_t Every = 60000;

    BeaconFixture()
    {
        beacon.Log().Debug = "YES";
        beacon.Log().Trace = 5;
        beacon.Log().LogFileName = capture.FileName();
        beacon.FromCall = "N0CALL-5";
        beacon.Interval = Every;
    }

    // Connects and lets the engine report that many ports; forgets the link's follow-up requests.
    void EngineWithPorts(int count)
    {
        Connect();
        std::string list = std::to_string(count) + ";";
        for (int port = 1; port <= count; ++port)
            list += "Port" + std::to_string(port) + " radio;";
        Engine(AgwMessage('G', 0, list + std::string(1, '\0')));
        Sent();
        Logger::Truncate(capture.FileName());
    }

    // The node's 1-based port of each beacon written since the last look, in order.
    std::vector<int> BeaconPorts()
    {
        std::vector<int> ports;
        for (const auto& message : Sent())
            if (message.kind == 'M' || message.kind == 'V')
                ports.push_back(message.portByte + 1);
        return ports;
    }

    std::vector<std::string> BeaconLines() const { return LoggedStarting("{L2Beacon}"); }

    Beacon beacon{loop, *link};
};

}  // namespace kestrel::test
