// The tunnel run against a stand-in for its two ends on socket pairs, which spoils one frame on
// its way from the near engine to the far one: the run must fail for a frame lost, repeated,
// reordered, left unmarked or sent on the near node's radio, and pass for a clean crossing.
// The digipeat run against a stand-in for a node in mode BRUTUS, which sends one frame again:
// copies up to the count allowed are re-sends, one more fails the run, and so does a frame that
// comes back from another station than its own.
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

// A socket pair, both ends non-blocking: the run's end first.
std::array<int, 2> socketPair()
{
    int pair[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    for (const int end : pair)
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    return {pair[0], pair[1]};
}

// The SSID byte of RELAY in a K message of the digipeat run, and the source call's last character.
constexpr std::size_t RelaySsidAt = HeaderSize + 1 + 7 + 7 + 6;
constexpr std::size_t StationCharAt = HeaderSize + 1 + 7 + 5;

// A node in mode BRUTUS: every K heard on port 1 leaves on port 2 with RELAY marked, and the
// spoilt one is sent again `copies` times, or comes back with its station changed.
void brutusNode(int fd, int copies, bool otherStation)
{
    WriteAll(fd, OpeningRequests("NODE"), 1000);
    std::array<AgwConnection, 1> link;
    link[0].fd = fd;
    long heard = 0;
    const auto repeat = [&](const MessageView& message, std::size_t, double) {
        if (message.kind != 'K')
            return;
        std::string whole(message.whole);
        whole[0] = 1;
        whole[RelaySsidAt] |= Repeated;
        if (++heard != Spoilt) {
            link[0].out += whole;
            return;
        }
        if (otherStation)
            whole[StationCharAt] = static_cast<char>(whole[StationCharAt] == 'Z' << 1 ? 'Y' << 1 : 'Z' << 1);
        for (int i = 0; i <= copies; ++i)
            link[0].out += whole;
    };
    for (;;) {
        const long count = ExchangeAll(link, 2.0, repeat);
        if (count < 0 || (count == 0 && link[0].out.empty()))
            return;
    }
}

// A short run: 300 frames, 16 in flight, no warm-up, little waiting at the end.
LoadGenerator::Options shortRun()
{
    LoadGenerator::Options options;
    options.count = 300;
    options.window = 16;
    options.warmup = 0;
    options.startDelay = 0;
    options.limit = 0.5;
    options.drainTimeout = 0.3;
    return options;
}

struct Outcome {
    int exitCode = -1;
    std::string figures;  // standard output
    std::string said;     // standard error
};

// The run on its ends of the connections while `peer` plays the other ends on this thread.
template <typename Peer>
Outcome runAgainst(const LoadGenerator::Options& options, std::span<const int> ends, Peer&& peer)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    std::thread run([&] { outcome.exitCode = LoadGenerator(options).RunOn(ends); });
    peer();
    run.join();
    outcome.figures = ::testing::internal::GetCapturedStdout();
    outcome.said = ::testing::internal::GetCapturedStderr();
    return outcome;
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
            const std::array<int, 2> pair = socketPair();
            runEnds[i] = pair[0];
            peerEnds[i] = pair[1];
        }
        LoadGenerator::Options options = shortRun();
        options.tunnel = true;
        options.expect = row.expect;
        const Outcome outcome = runAgainst(
            options, runEnds, [&] { tunnelEnds(peerEnds[0], peerEnds[1], row.expect == Expect::Digi, row.fault); });
        for (const int end : peerEnds)
            close(end);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name << "\n" << outcome.figures << outcome.said;
        EXPECT_NE(outcome.figures.find(row.figure), std::string::npos) << row.name << "\n" << outcome.figures;
    }
}

TEST(LoadGenerator, ABrutusRunCountsUpToKeepCopiesOfAFrameApartAndFailsForMore)
{
    struct BrutusCase {
        const char* name;
        int resends;  // copies allowed
        int copies;   // copies the node sends of the spoilt frame
        long stations;
        bool otherStation;
        int exitCode;
        const char* figures[2];  // lines the run must print
    };
    const BrutusCase cases[] = {
        {"no copies", 5, 0, 1, false, 0, {"frames_resent 0\n", "frames_bad 0\n"}},
        {"as many copies as allowed", 5, 5, 1, false, 0, {"frames_resent 5\n", "frames_bad 0\n"}},
        {"a copy too many", 5, 6, 1, false, 1, {"frames_resent 5\n", "frames_bad 1\n"}},
        {"copies from many stations", 5, 5, 1000, false, 0, {"frames_resent 5\n", "frames_returned 300\n"}},
        {"a frame from another station", 5, 0, 1000, true, 1, {"frames_bad 1\n", "frames_lost 0\n"}},
    };
    for (const BrutusCase& row : cases) {
        const std::array<int, 2> ends = socketPair();
        LoadGenerator::Options options = shortRun();
        options.resends = row.resends;
        options.stations = row.stations;
        const Outcome outcome =
            runAgainst(options, std::span(ends.data(), 1), [&] { brutusNode(ends[1], row.copies, row.otherStation); });
        close(ends[1]);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name << "\n" << outcome.figures << outcome.said;
        for (const char* figure : row.figures)
            EXPECT_NE(outcome.figures.find(figure), std::string::npos) << row.name << ": " << figure << outcome.figures;
    }
}

}  // namespace
}  // namespace kestrel::bench
