#pragma once
// An active engine and a connected link whose engine side the test plays, on a manual clock, with
// everything logged at level 5 into a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agw/AGWL2.h"
#include "digi/L2Digi.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"
#include "support/LogCapture.h"

namespace kestrel::test {

// A raw frame the link sent: the node's 1-based port and the frame as text.
struct SentFrame {
    int port;
    std::string text;
    bool operator==(const SentFrame&) const = default;
};

inline void PrintTo(const SentFrame& frame, std::ostream* out)
{
    *out << "port " << frame.port << ": " << frame.text;
}

class DigiFixture : public ::testing::Test {
protected:
    DigiFixture()
    {
        auto memory = std::make_unique<MemoryClientSocket>();
        socket = memory.get();
        link = std::make_unique<TL2>(loop, std::move(memory));
        link->LogFileName = capture.FileName();
        link->Debug = "YES";
        link->Trace = 5;
        link->SetAddress("127.0.0.1");
        link->SetCallSign("N0DIG");
        link->Open();
        socket->Accept();
        socket->TakeWritten();

        digi = std::make_unique<TL2Digi>(loop);
        digi->Debug = "YES";
        digi->Trace = 5;
        digi->LogFileName = capture.FileName();
        digi->OwnCall = "N0DIG";
        ClearLog();
    }

    // Switches the engine on and forgets what was logged so far.
    void Activate(bool brutus = false)
    {
        digi->SetBrutus(brutus ? 1 : 0);
        digi->SetActive(1);
        ClearLog();
    }

    void ClearLog() { Logger::Truncate(capture.FileName()); }

    std::vector<SentFrame> SentFrames()
    {
        std::vector<SentFrame> frames;
        for (const AgwWire& message : AgwMessages(socket->TakeWritten()))
            if (message.kind == 'K')
                frames.push_back({message.portByte + 1, FrameText(message.data)});
        return frames;
    }

    std::vector<std::string> Logged() const { return capture.Messages(); }

    std::vector<std::string> LoggedStarting(const std::string& prefix) const { return capture.MessagesStarting(prefix); }
    bool WasLogged(const std::string& line) const { return capture.Logged(line); }

    EventLoop loop{EventLoop::Clock::Manual};
    LogCapture capture;
    MemoryClientSocket* socket = nullptr;  // owned by the link
    std::unique_ptr<TL2> link;
    std::unique_ptr<TL2Digi> digi;
};

}  // namespace kestrel::test
