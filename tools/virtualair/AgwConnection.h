#pragma once
// One blocking AGW client connection to an engine on 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace air {

struct AgwMessage {
    int port = 0;  // AGW port, 0-based
    char kind = 0;
    int pid = 0;
    std::string from;
    std::string to;
    std::string data;
};

class AgwConnection {
public:
    using Clock = std::chrono::steady_clock;

    AgwConnection() = default;
    AgwConnection(const AgwConnection&) = delete;
    AgwConnection& operator=(const AgwConnection&) = delete;
    ~AgwConnection();

    // Connects to 127.0.0.1:port; false with *why filled on failure.
    bool open(int port, std::string* why);

    // False when the engine closed the connection or the write failed.
    bool send(const AgwMessage& m);

    // Reads whatever arrives until the deadline and appends complete messages to inbox; returns
    // early once at least one new message is there. False when the connection is gone.
    bool pump(Clock::time_point deadline);

    std::deque<AgwMessage> inbox;

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace air
