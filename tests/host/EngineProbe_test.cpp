// --check --probe: what answers at the engine's address, played by the test on loopback.
#include "host/EngineProbe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "agw/MessageCodec.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using ::testing::HasSubstr;

// A version reply: a header of kind R announcing 8 data bytes, then those bytes. The length is
// passed to the string explicitly because the data holds zero bytes, which would otherwise cut it
// short.
std::string versionAnswer()
{
    char header[agw::HeaderSize];
    agw::PutHeader(header, 0, 'R', 0, {}, {}, 8);
    return std::string(header, sizeof header) + std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8);
}

struct ProbeCase {
    const char* name;
    // What the peer does once it has read the probe's request: nothing written is silence.
    std::string answer;
    // Whether the peer drops the connection after reading the request and writing its answer, if
    // it has one.
    bool closes;
    // Empty: no problem found.
    std::string problem;
};

void PrintTo(const ProbeCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineProbeAnswers : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(EngineProbeAnswers, TellWhatAnswersThere)
{
    const ProbeCase& c = GetParam();
    // The clock moves only when the test advances it, so the probe's waiting time costs no real
    // time and cannot run out early on a slow machine.
    EventLoop loop(EventLoop::Clock::Manual);
    // Port 0 lets the system pick a free port; the probe is given the one actually assigned.
    tcp::acceptor acceptor(loop.Context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket peer(loop.Context());
    // Sized to one header, so the read below completes only when the whole request has arrived.
    std::string request(agw::HeaderSize, '\0');
    bool requested = false;
    acceptor.async_accept(peer, [&](const std::error_code& error) {
        if (error)
            return;
        asio::async_read(peer, asio::buffer(request), [&](const std::error_code& e, std::size_t) {
            requested = !e;
            if (!c.answer.empty())
                asio::write(peer, asio::buffer(c.answer));
            if (c.closes)
                peer.close();
        });
    });
    EngineProbe probe(loop, "127.0.0.1", acceptor.local_endpoint().port());
    probe.Start();
    // A silent peer never brings the probe to an end while the clock stands still, so for that
    // case the wait is over once the request has been read. The other cases wait for the probe
    // itself. The 5 s limit keeps a failure from hanging the test.
    ASSERT_TRUE(loop.RunUntil([&] { return probe.Done() || (requested && c.answer.empty() && !c.closes); }, 5s));
    EXPECT_EQ(agw::DecodeHeader(request).kind, 'R') << "the probe asks for the version";
    // Silence is told once the probe's wait is over, on the loop's clock.
    loop.AdvanceMs(EngineProbe::DefaultWaitMs);
    ASSERT_TRUE(probe.Done());
    if (c.problem.empty())
        EXPECT_EQ(probe.Problem(), std::nullopt);
    else
        EXPECT_THAT(probe.Problem().value_or(""), HasSubstr(c.problem));
}

// The KISS answer gives its length of 5 because of the zero byte inside it. The silent case
// expects a text with 3 s in it, which ties it to the probe's default wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineProbeAnswers,
    ::testing::Values(ProbeCase{"AnAgwpeEngine", versionAnswer(), false, ""},
                      ProbeCase{"AKissPortThatAnswers", std::string("\xC0\x00\x82\xA0\xC0", 5), false, "KISS frame"},
                      ProbeCase{"AKissPortThatIsSilent", "", false, "does not answer the version request within 3 s"},
                      ProbeCase{"SomethingElse", std::string(40, 'x'), false, "answers, but not as an AGWPE engine"},
                      ProbeCase{"APeerThatCloses", "", true, "closes the connection without answering"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineProbe, NothingListeningIsRefused)
{
    EventLoop loop(EventLoop::Clock::Manual);
    // A port bound and not listening: a connection there is refused.
    tcp::socket holder(loop.Context());
    holder.open(tcp::v4());
    // Staying bound for the whole test keeps the port from being given to another program that
    // might listen on it.
    holder.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    EngineProbe probe(loop, "127.0.0.1", holder.local_endpoint().port());
    probe.Start();
    ASSERT_TRUE(loop.RunUntil([&] { return probe.Done(); }, 5s));
    // The port number differs from run to run, so the expected text ends at the colon.
    EXPECT_THAT(probe.Problem().value_or(""), HasSubstr("cannot reach the engine at 127.0.0.1:"));
    EXPECT_THAT(probe.Problem().value_or(""), HasSubstr("Connection refused"));
}

}  // namespace
}  // namespace kestrel::test
