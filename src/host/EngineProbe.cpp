/*
 * Finds out whether the program at a host and port speaks AGWPE. Start arms the wait and opens the
 * socket, and once connected a version request goes out. The bytes that come back, a closed or
 * failed connection and the end of the wait all lead to finish, which keeps the first result.
 * ProbeEngine runs this on an event loop of its own and blocks until it ends.
 */
#include "host/EngineProbe.h"

#include <cstring>

#include "agw/MessageCodec.h"

namespace kestrel {

namespace {

// The cast keeps comparisons with a char right where char is signed: the bare 0xC0 is the int 192
// and would never match there.
constexpr char KissFrameEnd = static_cast<char>(0xC0);

}  // namespace

EngineProbe::EngineProbe(EventLoop& loop, std::string host, int port, int waitMs)
    : host_(std::move(host)), port_(port), socket_(loop), wait_(loop, waitMs, false)
{
    wait_.OnTimer = [this] {
        finish(answer_.empty() ? where() + " takes the connection but does not answer the version request within " +
                                     std::to_string(wait_.Interval() / 1000) +
                                     " s: not an AGWPE engine (a KISS TCP port is silent so)"
                               : where() + " answers, but not as an AGWPE engine");
    };
    socket_.OnConnect = [this] { connected(); };
    socket_.OnRead = [this](std::string_view bytes) { read(bytes); };
    socket_.OnDisconnect = [this] { finish(where() + " closes the connection without answering"); };
    socket_.OnError = [this](int& code) {
        finish("cannot reach the engine at " + host_ + ":" + std::to_string(port_) + ": " + std::strerror(code));
        code = 0;
    };
}

void EngineProbe::Start()
{
    wait_.SetEnabled(true);
    socket_.Open(host_, port_);
}

std::string EngineProbe::where() const
{
    return "the engine's address " + host_ + ":" + std::to_string(port_);
}

void EngineProbe::connected()
{
    char request[agw::HeaderSize];
    agw::PutHeader(request, 0, 'R', 0, {}, {}, 0);
    socket_.Write(std::string_view(request, sizeof request));
}

void EngineProbe::read(std::string_view bytes)
{
    if (done_)
        return;
    answer_.append(bytes);
    if (answer_.front() == KissFrameEnd) {
        finish(where() + " answers with a KISS frame: a KISS TCP port, not the AGWPE one (Dire Wolf's is 8000)");
        return;
    }
    // A header may arrive in pieces, so a short answer is kept until it is whole or the wait runs
    // out.
    if (answer_.size() < agw::HeaderSize)
        return;
    if (agw::DecodeHeader(answer_).kind == 'R')
        finish(std::nullopt);
    else
        finish(where() + " answers, but not as an AGWPE engine");
}

void EngineProbe::finish(std::optional<std::string> problem)
{
    if (done_)
        return;
    // Set before the socket is closed, so an event raised by closing cannot replace the result.
    done_ = true;
    problem_ = std::move(problem);
    wait_.SetEnabled(false);
    socket_.Close();
}

std::optional<std::string> ProbeEngine(const std::string& host, int port, int waitMs)
{
    EventLoop loop;
    EngineProbe probe(loop, host, port, waitMs);
    probe.Start();
    // The probe's own wait ends it; the limit only guards against a loop that never wakes.
    loop.RunUntil([&] { return probe.Done(); }, std::chrono::milliseconds(waitMs + 2000));
    if (!probe.Done())
        return "the engine's address " + host + ":" + std::to_string(port) + " gave no result";
    return probe.Problem();
}

}  // namespace kestrel
