#pragma once
// A link whose engine is played by the test through a memory socket, on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agw/EngineLink.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"
#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel::test {

class LinkFixture : public ::testing::Test {
public:  // table rows act on the fixture too
    LinkFixture()
    {
        auto memory = std::make_unique<MemoryClientSocket>();
        socket = memory.get();
        link = std::make_unique<EngineLink>(loop, std::move(memory));
        link->Log().Debug = "YES";
        link->Log().Trace = 5;
        link->Log().LogFileName = capture.FileName();
    }

    // Opens and lets the engine accept; forgets what was written and logged so far.
    void Connect(const std::string& call = "N0CALL")
    {
        link->SetAddress("127.0.0.1");
        link->SetCallSign(call);
        link->Open();
        socket->Accept();
        socket->TakeWritten();
        Logger::Truncate(capture.FileName());
    }

    // A station the engine reports connected, as Dire Wolf words it.
    void StationConnects(const std::string& call, int agwPort = 0)
    {
        std::string text = "*** CONNECTED To Station " + call + "\r";
        text += '\0';
        Engine(AgwMessage('C', agwPort, text, call, link->CallSign));
    }

    void Engine(const std::string& bytes) { socket->Feed(bytes); }

    std::vector<AgwWire> Sent() { return AgwMessages(socket->TakeWritten()); }

    std::vector<std::string> Logged() const { return capture.Messages(); }

    std::vector<std::string> LoggedStarting(const std::string& prefix) const { return capture.MessagesStarting(prefix); }
    bool WasLogged(const std::string& line) const { return capture.Logged(line); }

    EventLoop loop{EventLoop::Clock::Manual};
    LogCapture capture;
    MemoryClientSocket* socket = nullptr;  // owned by the link
    std::unique_ptr<EngineLink> link;
};

}  // namespace kestrel::test
