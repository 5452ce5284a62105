// The tunnel run against a stand-in for its two ends on socket pairs, which spoils one frame on
// its way from the near engine to the far one: the run must fail for a frame lost, repeated,
// reordered, left unmarked or sent on the near node's radio, and pass for a clean crossing.
#include "LoadGenerator.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "BenchSocket.h"

namespace kestrel::bench {
namespace {

enum class Fault { None, Drop, Repeat, Swap, LaUnmarked, LbUnmarked, NearRadio };

// The SSID bytes of LA and LB in a K message of the run: header, leading byte, destination,
// source, then 6 call bytes of LA; LB's an address further.
constexpr std::size_t LaSsidAt = HeaderSize + 1 + 7 + 7 + 6;
constexpr std::size_t LbSsidAt = LaSsidAt + 7;
constexpr char Repeated = static_cast<char>(0x80);
constexpr long Spoilt = 40;

// Both ends in one: every K heard on the near engine leaves on the far one, LA and LB marked when
// the ends are nodes, but for the one the fault spoils. Ends when the run closes its connections.
void tunnelEnds(int nearFd, int farFd, bool nodes, Fault fault)
{
    WriteAll(nearFd, OpeningRequests("NODEA"), 1000);
    WriteAll(farFd, OpeningRequests("NODEB"), 1000);
    std::array<AgwConnection, 2> links;
    links[0].fd = nearFd;
    links[1].fd = farFd;
    long heard = 0;
    std::string held;
    const auto forward = [&](const MessageView& message, std::size_t from, double) {
        if (from != 0 || message.kind != 'K')
            return;
        std::string whole(message.whole);
        const bool spoilt = ++heard == Spoilt;
        if (nodes) {
            if (!(spoilt && fault == Fault::LaUnmarked))
                whole[LaSsidAt] |= Repeated;
            if (!(spoilt && fault == Fault::LbUnmarked))
                whole[LbSsidAt] |= Repeated;
        }
        std::string& far = links[1].out;
        if (!spoilt) {
            far += whole + held;
            held.clear();
            return;
        }
        switch (fault) {
        case Fault::Drop:
            break;
        case Fault::Repeat:
            far += whole + whole;
            break;
        case Fault::Swap:
            held = whole;
            break;
        case Fault::NearRadio:
            links[0].out += whole;
            break;
        default:
            far += whole;
            break;
        }
    };
    for (;;) {
        const long count = ExchangeAll(links, 2.0, forward);
        if (count < 0 || (count == 0 && links[0].out.empty() && links[1].out.empty()))
            return;
    }
}

struct Case {
    const char* name;
    LoadGenerator::Expect expect;
    Fault fault;
    int exitCode;
    const char* figure;  // a line the run must print
};

TEST(LoadGenerator, ATunnelRunPassesOnlyWhenEveryFrameCrossesOnceInOrderAndMarked)
{
    using Expect = LoadGenerator::Expect;
    const Case cases[] = {
        {"the nodes, clean", Expect::Digi, Fault::None, 0, "frames_returned 300\n"},
        {"the relays, clean", Expect::Echo, Fault::None, 0, "frames_returned 300\n"},
        {"a frame lost", Expect::Digi, Fault::Drop, 1, "frames_lost 1\n"},
        {"a frame twice", Expect::Digi, Fault::Repeat, 1, "frames_bad 1\n"},
        {"a frame after the next one", Expect::Digi, Fault::Swap, 1, "frames_out_of_order 1\n"},
        {"a frame lost by the relays", Expect::Echo, Fault::Drop, 1, "frames_lost 1\n"},
        {"LA left unmarked", Expect::Digi, Fault::LaUnmarked, 1, "frames_bad 1\n"},
        {"LB left unmarked", Expect::Digi, Fault::LbUnmarked, 1, "frames_bad 1\n"},
        {"a frame on the near node's radio", Expect::Digi, Fault::NearRadio, 1, "frames_bad 1\n"},
    };
    for (const Case& row : cases) {
        std::array<int, 2> runEnds{};
        std::array<int, 2> peerEnds{};
        for (std::size_t i = 0; i < 2; ++i) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            for (const int end : pair)
                fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
            runEnds[i] = pair[0];
            peerEnds[i] = pair[1];
        }
        LoadGenerator::Options options;
        options.tunnel = true;
        options.expect = row.expect;
        options.count = 300;
        options.window = 16;
        options.warmup = 0;
        options.startDelay = 0;
        options.limit = 0.5;
        options.drainTimeout = 0.3;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int exitCode = -1;
        std::thread run([&] { exitCode = LoadGenerator(options).RunOn(runEnds); });
        tunnelEnds(peerEnds[0], peerEnds[1], row.expect == Expect::Digi, row.fault);
        run.join();
        for (const int end : peerEnds)
            close(end);
        const std::string figures = ::testing::internal::GetCapturedStdout();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, row.exitCode) << row.name << "\n" << figures << said;
        EXPECT_NE(figures.find(row.figure), std::string::npos) << row.name << "\n" << figures;
    }
}

}  // namespace
}  // namespace kestrel::bench
