// The link on a real TCP connection to an engine that accepts and then reads nothing: however much
// the node writes, what waits in it stays under the bound, and the drops are told once a second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "agw/EngineLink.h"
#include "platform/EventLoop.h"
#include "platform/SlowPeer.h"
#include "support/LogCapture.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(EngineLinkStalledEngine, WhatWaitsStaysUnderTheBoundAndTheDropsAreCounted)
{
    test::LogCapture capture;
    EventLoop loop(EventLoop::Clock::Manual);
    test::SlowPeer engine(loop.Context());
    EngineLink link(loop);
    link.Log().Debug = "YES";
    link.Log().Trace = 1;
    link.Log().LogFileName = capture.FileName();
    link.SetAddress("127.0.0.1");
    link.SetTcpPort(engine.Port());
    link.SetCallSign("N0CALL");
    link.Open();
    ASSERT_TRUE(loop.RunUntil([&] { return link.Connected() && engine.Accepted; }, 5s));

    // Ten megabytes, far more than the kernel holds for a peer that does not read.
    const std::string frame(250, 'f');
    std::size_t most = 0;
    for (int i = 0; i < 40000; ++i) {
        link.SendFrame(1, frame);
        most = std::max(most, link.Socket().Pending());
    }
    EXPECT_LE(most, EngineLink::MaxPending);
    EXPECT_GT(most + agw::HeaderSize + frame.size(), EngineLink::MaxPending) << "the bound was never reached";
    EXPECT_TRUE(link.Socket().Active());

    loop.AdvanceMs(1000);
    EXPECT_THAT(
        capture.MessagesStarting("{L2} ERROR"),
        ElementsAre(MatchesRegex("\\{L2\\} ERROR AGWPE is not reading, [0-9]+ frames dropped in the last second")));
}

}  // namespace
}  // namespace kestrel
