#pragma once
// An active engine and a connected link whose engine side the test plays, on a manual clock, with
// everything logged at level 5 into a temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agw/LinkFixture.h"
#include "ax25/Frame.h"
#include "digi/BrutusCache.h"
#include "digi/Digipeater.h"
#include "digi/PathEditor.h"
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

// The stage after the digipeater, as a test plays it; without a hook nothing is repeated.
struct HopHooks : HopHandler {
    std::function<DigiResult(int port, const ax25::FrameView& frame, int hop)> hop;

    DigiResult OnHop(int port, const ax25::FrameView& frame, int digipeater) override
    {
        return hop ? hop(port, frame, digipeater) : DigiResult::NotRepeated;
    }
};

// The digipeater, its path editor and its BRUTUS cache, all logging at level 5 into the capture.
class DigiFixture : public LinkFixture {
protected:
    DigiFixture()
    {
        Connect("N0DIG");
        digi = std::make_unique<Digipeater>(hops);
        for (Logger* log : {&digi->Log(), &paths.Log(), &cache.Log()}) {
            log->Debug = "YES";
            log->Trace = 5;
            log->LogFileName = capture.FileName();
        }
        digi->SetOwnCall("N0DIG");
        ClearLog();
    }

    // Switches the digipeater on and forgets what was logged so far.
    void Activate(bool brutus = false)
    {
        digi->SetBrutus(brutus);
        paths.SetActive(true);
        if (brutus)
            cache.Start();
        digi->SetActive(true);
        ClearLog();
    }

    // A raw frame the link heard on the 1-based port, as the link hands it on.
    void Post(int port, const std::string& frame) { digi->OnFrame(port, ax25::DecodeFrame(frame)); }

    void ClearLog() { Logger::Truncate(capture.FileName()); }

    std::vector<SentFrame> SentFrames()
    {
        std::vector<SentFrame> frames;
        for (const AgwWire& message : Sent())
            if (message.kind == 'K')
                frames.push_back({message.portByte + 1, FrameText(message.data)});
        return frames;
    }

    HopHooks hops;
    PathEditor paths;
    BrutusCache cache{loop, *link};
    std::unique_ptr<Digipeater> digi;
};

}  // namespace kestrel::test
