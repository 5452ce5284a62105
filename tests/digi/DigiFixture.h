#pragma once
// An active engine and a connected link whose engine side the test plays, on a manual clock, with
// everything logged at level 5 into a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agw/LinkFixture.h"
#include "digi/Digipeater.h"
#include "support/FrameText.h"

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

class DigiFixture : public LinkFixture {
protected:
    DigiFixture()
    {
        Connect("N0DIG");
        digi = std::make_unique<Digipeater>(loop);
        digi->Log().Debug = "YES";
        digi->Log().Trace = 5;
        digi->Log().LogFileName = capture.FileName();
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
        for (const AgwWire& message : Sent())
            if (message.kind == 'K')
                frames.push_back({message.portByte + 1, FrameText(message.data)});
        return frames;
    }

    std::unique_ptr<Digipeater> digi;
};

}  // namespace kestrel::test
