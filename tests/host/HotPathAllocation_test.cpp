// A repeated frame costs no heap allocation on its way through the node once frames flow, as long
// as nothing is logged for it: an unattended node on a small box must not churn its memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/HostFixture.h"
#include "support/AgwBytes.h"
#include "support/FrameText.h"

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
    long Messages = 0;
    std::size_t Bytes = 0;
};

struct HotPathCase {
    const char* name;
    std::string ini;
    const char* heard;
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
    HostFixture host(&c.ini, "KESTREL.INI", std::move(socket));
    host.form->FormCreate();
    engine->Accept();
    // Two frames in one read and one frame cut over two reads, as a busy engine delivers them.
    const std::string frame = AgwMessage('K', 0, RawFrame(c.heard));
    const std::string pair = frame + frame;
    const std::size_t cut = frame.size() / 2;
    auto feed = [&] {
        engine->Feed(pair);
        engine->Feed(std::string_view(frame).substr(0, cut));
        engine->Feed(std::string_view(frame).substr(cut));
    };
    for (int i = 0; i < 50; ++i)
        feed();
    const long sentBefore = engine->Messages;
    const long before = allocations.load();
    for (int i = 0; i < 1000; ++i)
        feed();
    const long counted = allocations.load() - before;
    EXPECT_EQ(engine->Messages - sentBefore, 3000) << "every frame must have been repeated";
    EXPECT_EQ(counted, 0) << counted / 3000.0 << " allocations per frame";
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
};

INSTANTIATE_TEST_SUITE_P(Cases, HotPath, ::testing::ValuesIn(hotPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test
