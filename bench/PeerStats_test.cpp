// The CPU figures between two marks: with the two ends of a tunnel, the CPU per frame is both
// ends' together and the share of a core the busier end's, which the harness's limit line reads.
#include "PeerStats.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::bench {
namespace {

// A mark one second and 1,000 frames after a mark at zero, the peers having used these seconds.
CpuMark markAfterOneSecond(const std::vector<double>& peerSeconds)
{
    CpuMark mark;
    mark.taken = true;
    mark.at = 1;
    mark.own = 0.25;
    mark.peers = peerSeconds.size();
    for (std::size_t i = 0; i < peerSeconds.size(); ++i)
        mark.peer[i] = peerSeconds[i];
    mark.frames = 1000;
    return mark;
}

struct Case {
    const char* name;
    std::vector<double> peerSeconds;  // -1: unreadable at the end
    const char* figures;
};

TEST(PeerStats, CpuFiguresAddTheEndsAndNameTheBusierOne)
{
    const char* const generator = "gen_cpu_us_per_frame 250.000\ngen_cpu_pct 25.0\n";
    const Case cases[] = {
        {"one peer", {0.5}, "cpu_us_per_frame 500.000\ncpu_pct 50.0\n"},
        {"a tunnel, the far end busier",
         {0.3, 0.8},
         "cpu_us_per_frame 1100.000\ncpu_pct 80.0\ncpu_pct_a 30.0\ncpu_pct_b 80.0\n"},
        {"a tunnel, the near end busier",
         {0.9, 0.2},
         "cpu_us_per_frame 1100.000\ncpu_pct 90.0\ncpu_pct_a 90.0\ncpu_pct_b 20.0\n"},
        {"an end unreadable", {0.3, -1}, ""},
    };
    for (const Case& row : cases) {
        CpuMark from = markAfterOneSecond(std::vector<double>(row.peerSeconds.size(), 0.0));
        from.at = 0;
        from.own = 0;
        from.frames = 0;
        ::testing::internal::CaptureStdout();
        PrintCpuFigures(from, markAfterOneSecond(row.peerSeconds));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(row.figures) + generator) << row.name;
    }
}

}  // namespace
}  // namespace kestrel::bench
