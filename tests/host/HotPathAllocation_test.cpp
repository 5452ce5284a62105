// A repeated frame costs no heap allocation on its way through the node once frames flow, as long
// as nothing is logged for it, and neither does an I-frame or an RR that a SMART circuit takes:
// an unattended node on a small box must not churn its memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "digi/BrutusCache.h"
#include "digi/RecentFrames.h"
#include "host/HostFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"
#include "support/OutputPipe.h"
#include "support/StationFrames.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every allocation of this test program is counted. These replace the standard pair, so the
// compiler's pairing check does not apply to the free below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

// The nothrow forms too (std::stable_sort takes its buffer with them), or a block taken by the
// library's own one would be freed by the one above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
#pragma GCC diagnostic pop

namespace kestrel::test {
namespace {

// An engine that takes what the node writes and keeps nothing, so the count is the node's own.
class DiscardingSocket : public MemoryClientSocket {
public:
    bool Write(std::string_view bytes) override
    {
        ++Messages;
        Bytes += bytes.size();
        return Active();
    }
    bool WriteMessage(std::string_view head, std::string_view body) override
    {
        ++Messages;
        Bytes += head.size() + body.size();
        return Active();
    }
    long Messages = 0;
    std::size_t Bytes = 0;
};

struct HotPathCase {
    const char* name;
    std::string ini;
    const char* heard;
    // The traffic view is wired, and its output has failed: the view is off.
    bool viewStopped = false;
    // Every feed has information of its own (heard plus a number): its first copy is repeated and
    // the two after it are refused as duplicates. The warm-up fills the duplicate table, so the
    // counted feeds also replace its oldest entries.
    bool numbered = false;
    // The traffic view is on, its lines going to a file as a service's standard output does, and
    // the loop turns between reads as it does when the node runs.
    bool viewToFile = false;
};

void PrintTo(const HotPathCase& c, std::ostream* out)
{
    *out << c.name;
}

class HotPath : public ::testing::TestWithParam<HotPathCase> {};

TEST_P(HotPath, ARepeatedFrameAllocatesNothing)
{
    const HotPathCase& c = GetParam();
    auto socket = std::make_unique<DiscardingSocket>();
    DiscardingSocket* engine = socket.get();
    std::signal(SIGPIPE, SIG_IGN);
    OutputPipe view;
    view.CloseReader();
    const std::string viewFile = ::testing::TempDir() + "hot_path_view.txt";
    const int viewFd = c.viewToFile ? ::open(viewFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    ASSERT_TRUE(!c.viewToFile || viewFd >= 0);
    HostFixture host(&c.ini, "KESTREL.INI", std::move(socket),
                     c.viewStopped ? view.Writer() : (c.viewToFile ? viewFd : -1));
    host.form->Start();
    engine->Accept();
    // Two frames in one read and one frame cut over two reads, as a busy engine delivers them.
    const int warmUp = c.numbered ? static_cast<int>(RecentFrames::Capacity) + 50 : 50;
    std::vector<std::string> frames;
    std::vector<std::string> pairs;
    for (int i = 0; i < (c.numbered ? warmUp + 1000 : 1); ++i) {
        frames.push_back(AgwMessage('K', 0, RawFrame(c.numbered ? c.heard + std::to_string(i) : c.heard)));
        pairs.push_back(frames.back() + frames.back());
    }
    int fed = 0;
    auto feed = [&] {
        const std::size_t at = c.numbered ? static_cast<std::size_t>(fed++) : 0;
        const std::string_view frame = frames[at];
        const std::size_t cut = frame.size() / 2;
        engine->Feed(pairs[at]);
        engine->Feed(frame.substr(0, cut));
        engine->Feed(frame.substr(cut));
        if (c.viewToFile)
            host.loop.Poll();
    };
    for (int i = 0; i < warmUp; ++i)
        feed();
    if (c.viewStopped) {
        // The view's first write finds the reader gone.
        host.loop.Poll();
        ASSERT_NE(host.form->View(), nullptr);
        ASSERT_FALSE(host.form->View()->On());
    }
    const long sentBefore = engine->Messages;
    const long before = allocations.load();
    for (int i = 0; i < 1000; ++i)
        feed();
    const long counted = allocations.load() - before;
    EXPECT_EQ(engine->Messages - sentBefore, c.numbered ? 1000 : 3000) << "every frame must have been repeated";
    EXPECT_EQ(counted, 0) << counted / 3000.0 << " allocations per frame";
    if (c.viewToFile) {
        host.loop.Poll();
        EXPECT_TRUE(host.form->View()->On());
        ::close(viewFd);
        std::ifstream lines(viewFile);
        std::string line;
        int sent = 0;
        while (std::getline(lines, line))
            sent += line.find("] sent    ") != std::string::npos;
        EXPECT_EQ(sent, (warmUp + 1000) * 3) << "every frame sent has its line";
    }
}

const std::string listeners = "[LISTENER]\nRELAY=1,2,RELAY\nW22=1,2,WIDE2-2,APRS\n";

const HotPathCase hotPathCases[] = {
    {"PlainListenerAtTraceOne", "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n" + listeners,
     "N0CALL>APRS,WIDE1-1*,RELAY,WIDE2-1:hello there"},
    {"CountedAliasRewrittenAtTraceOne",
     "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n[APRS]\nWIDEN-N=YES\nUI_ONLY=YES\n" + listeners,
     "N0CALL>APRS,WIDE2-2:!4903.50N/07201.75W-"},
    {"LoggingOff", "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=NOT\nTRACE=5\n" + listeners, "N0CALL>APRS,RELAY:hi"},
    {"AllowAndDenyListsAsked",
     "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\nALLOW=N0CALL,APRS\nDENY=XX0XX\n" + listeners,
     "N0CALL-7>APRS,RELAY:hi"},
    {"TrafficViewStopped", "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n" + listeners,
     "N0CALL>APRS,WIDE1-1*,RELAY,WIDE2-1:hello there", true},
    {"TrafficViewToAFile", "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n" + listeners,
     "N0CALL>APRS,WIDE1-1*,RELAY,WIDE2-1:hello there", false, false, true},
    {"LastHopTakesTheNodeCall",
     "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n[APRS]\nWIDEN-N=YES\nUI_ONLY=YES\nCALL_ON_LAST_HOP=YES\n"
     "DROP_OWN=YES\n" +
         listeners + "W11=1,2,WIDE1-1,APRS\n",
     "N0CALL>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-"},
    {"DuplicatesRefused",
     "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\n[APRS]\nWIDEN-N=YES\nUI_ONLY=YES\nDUPE_SECONDS=30\n" + listeners,
     "N0CALL>APRS,WIDE2-2:!4903.50N/07201.75W-", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPath, ::testing::ValuesIn(hotPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mode SMART: a circuit set up through the node (STA on port 1 calls STB on port 2 through RELAY),
// then I-frames both ways, each acknowledged by its station with an RR, one frame outstanding at a
// time. Each step is one frame heard; the node's answers to it are counted.
struct SmartCase {
    const char* name;
    std::string ini;
    // What the node sends for STA's I-frame, STB's RR, STB's I-frame and STA's RR.
    std::array<long, 4> sentPerStep;
};

void PrintTo(const SmartCase& c, std::ostream* out)
{
    *out << c.name;
}

// Mode BRUTUS keeps every frame it repeats and sends it again at each tick, KEEP (5) times. Each
// frame comes from a station of its own, so each is kept. Once the cache has turned over (its
// first entries gone, at the tick of their last send or for room), neither keeping a frame nor a
// tick allocates. The tick is run as its timer runs it, with the loop's clock left still: the
// other timers (the activity light's, the log's) are not this test's.
struct BrutusCase {
    const char* name;
    int perTick;  // frames heard between two ticks
};

void PrintTo(const BrutusCase& c, std::ostream* out)
{
    *out << c.name;
}

// A frame of the circuit, as the engine hands over what a station sent.
std::string CircuitMessage(int agwPort, const std::string& text, std::uint8_t control, Dir dir = Dir::Command)
{
    return AgwMessage('K', agwPort, Frame(text, control, dir));
}

class SmartHotPath : public ::testing::TestWithParam<SmartCase> {};

TEST_P(SmartHotPath, AnIFrameThroughACircuitAllocatesNothing)
{
    const SmartCase& c = GetParam();
    auto socket = std::make_unique<DiscardingSocket>();
    DiscardingSocket* engine = socket.get();
    HostFixture host(&c.ini, "KESTREL.INI", std::move(socket));
    host.form->Start();
    engine->Accept();
    auto sentFor = [&](std::string_view message) {
        const long before = engine->Messages;
        engine->Feed(message);
        return engine->Messages - before;
    };
    // The SABM and the UA are repeated; the UA opens the circuit.
    ASSERT_EQ(sentFor(CircuitMessage(0, "STA>STB,RELAY:", 0x3F)), 1);
    ASSERT_EQ(sentFor(CircuitMessage(1, "STB>STA,RELAY:", 0x73, Dir::Response)), 1);
    // Round k: STA's I-frame N(S)=k, STB's RR, STB's I-frame N(S)=k, STA's RR; numbers modulo 8.
    constexpr std::uint8_t RR = 0x01;
    std::array<std::array<std::string, 4>, 8> rounds;
    for (int k = 0; k < 8; ++k) {
        const int next = (k + 1) % 8;
        rounds[k] = {CircuitMessage(0, "STA>STB,RELAY:text from the calling station", IControl(k, k)),
                     CircuitMessage(1, "STB>STA,RELAY:", SControl(RR, next), Dir::Response),
                     CircuitMessage(1, "STB>STA,RELAY:and the called station's answer", IControl(k, next)),
                     CircuitMessage(0, "STA>STB,RELAY:", SControl(RR, next), Dir::Response)};
    }
    long wrongSteps = 0;
    auto round = [&](int k) {
        for (std::size_t step = 0; step < 4; ++step)
            wrongSteps += sentFor(rounds[k % 8][step]) != c.sentPerStep[step];
    };
    // The warm-up lets the queue entries, the timer heap and the send queue grow to their size.
    for (int k = 0; k < 50; ++k)
        round(k);
    ASSERT_EQ(wrongSteps, 0) << "the circuit must answer every frame itself";
    const long before = allocations.load();
    for (int k = 50; k < 1050; ++k)
        round(k);
    const long counted = allocations.load() - before;
    EXPECT_EQ(wrongSteps, 0) << "the circuit must answer every frame itself";
    EXPECT_EQ(counted, 0) << counted / 2000.0 << " allocations per I-frame";
}

const std::string smartNode =
    "[KESTREL]\nCALLSIGN=N0DIG\nMODE=SMART\nDEBUG=YES\nTRACE=1\n[LISTENER]\nRELAY=1,2,RELAY\n";

// Eager: the I-frame handed on and an RR to its sender, and every RR answered with one. AX.25: an
// RR is answered only when it polls.
const SmartCase smartCases[] = {
    {"EagerHandOver", smartNode, {2, 1, 2, 1}},
    {"Ax25HandOver", smartNode + "[SMART]\nHANDOVER=AX25\n", {2, 0, 2, 0}},
    {"LoggingOff",
     "[KESTREL]\nCALLSIGN=N0DIG\nMODE=SMART\nDEBUG=NOT\nTRACE=5\n[LISTENER]\nRELAY=1,2,RELAY\n",
     {2, 1, 2, 1}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmartHotPath, ::testing::ValuesIn(smartCases),
                         [](const auto& info) { return std::string(info.param.name); });

class HotPathBrutus : public ::testing::TestWithParam<BrutusCase> {};

TEST_P(HotPathBrutus, KeepingAFrameAndTheTicksResendsAllocateNothing)
{
    const BrutusCase& c = GetParam();
    const std::string ini =
        "[KESTREL]\nCALLSIGN=N0DIG\nDEBUG=YES\nTRACE=1\nMODE=BRUTUS\n[BRUTUS]\nTIMEOUT=1000\nKEEP=5\n" + listeners;
    constexpr int keep = 5;
    constexpr int warmUpTicks = 10;
    constexpr int countedTicks = 10;
    auto socket = std::make_unique<DiscardingSocket>();
    DiscardingSocket* engine = socket.get();
    HostFixture host(&ini, "KESTREL.INI", std::move(socket));
    host.form->Start();
    engine->Accept();
    BrutusCache& cache = *host.form->Brutus();
    std::vector<std::string> frames;
    for (int i = 0; i < (warmUpTicks + countedTicks) * c.perTick; ++i)
        frames.push_back(AgwMessage('K', 0, RawFrame("S" + std::to_string(i) + ">APRS,RELAY:hello there")));
    long keeping = 0;
    long ticking = 0;
    long repeated = 0;
    long resent = 0;
    std::size_t fed = 0;
    for (int tick = 0; tick < warmUpTicks + countedTicks; ++tick) {
        const bool counted = tick >= warmUpTicks;
        long sent = engine->Messages;
        long before = allocations.load();
        for (int i = 0; i < c.perTick; ++i)
            engine->Feed(frames[fed++]);
        if (counted) {
            keeping += allocations.load() - before;
            repeated += engine->Messages - sent;
        }
        sent = engine->Messages;
        before = allocations.load();
        cache.TickTimer()->OnTimer();
        host.loop.Poll();
        if (counted) {
            ticking += allocations.load() - before;
            resent += engine->Messages - sent;
        }
    }
    // At a tick the cache holds the last five ticks' frames, or as many of the newest as its bound.
    const long held = std::min<long>(static_cast<long>(cache.Limit()), keep * c.perTick);
    EXPECT_EQ(repeated, countedTicks * c.perTick) << "every frame must have been repeated";
    EXPECT_EQ(resent, countedTicks * held) << "every tick sends all the cache holds again";
    EXPECT_EQ(cache.Entries().size(), std::min<std::size_t>(cache.Limit(), (keep - 1) * c.perTick));
    EXPECT_EQ(keeping, 0) << keeping / static_cast<double>(repeated) << " allocations per frame kept";
    EXPECT_EQ(ticking, 0) << ticking / static_cast<double>(resent) << " allocations per frame sent again";
}

const BrutusCase brutusCases[] = {
    {"EntriesLeaveAtTheirLastSend", 100},
    {"TheOldestLeaveForRoom", 400},
};

INSTANTIATE_TEST_SUITE_P(Brutus, HotPathBrutus, ::testing::ValuesIn(brutusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test
