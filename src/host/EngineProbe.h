#pragma once
// kestrel --check --probe: whether the engine's address answers as an AGWPE engine does. The probe
// connects, asks for the engine's version (an 'R' request) and waits a little for the answer: an
// AGWPE engine answers with an 'R' header, a KISS TCP port (Dire Wolf's 8001) stays silent or
// answers with a KISS frame, and nothing listening refuses the connection.
#include <memory>
#include <optional>
#include <string>

#include "platform/EventLoop.h"
#include "platform/TcpClientSocket.h"
#include "platform/Timer.h"

namespace kestrel {

class EngineProbe {
public:
    static constexpr int DefaultWaitMs = 3000;

    EngineProbe(EventLoop& loop, std::string host, int port, int waitMs = DefaultWaitMs);
    EngineProbe(const EngineProbe&) = delete;
    EngineProbe& operator=(const EngineProbe&) = delete;

    // Connects; the wait runs on the loop's clock from here.
    void Start();
    bool Done() const { return done_; }
    // Once done: nothing when the engine answered as AGWPE does, else what was found.
    const std::optional<std::string>& Problem() const { return problem_; }

private:
    void connected();
    void read(std::string_view bytes);
    void finish(std::optional<std::string> problem);
    std::string where() const;

    std::string host_;
    int port_;
    TcpClientSocket socket_;
    Timer wait_;
    std::string answer_;
    bool done_ = false;
    std::optional<std::string> problem_;
};

// Runs a probe on a loop of its own (real time) and gives what it found.
std::optional<std::string> ProbeEngine(const std::string& host, int port, int waitMs = EngineProbe::DefaultWaitMs);

}  // namespace kestrel
