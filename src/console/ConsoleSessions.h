#pragma once
// ConsoleSessions: the stations connected to the node callsign. It takes a station into the user
// table on its connection and greets it, feeds what it sends to the command processor and sends the
// reply back, and ends a user who stays silent for the user time-out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agw/EngineLink.h"
#include "console/CommandProcessor.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class ConsoleSessions {
public:
    // What a station may send without a line end; past it what it sent is dropped, with a reply.
    static constexpr std::size_t MaxInput = 4096;
    static constexpr std::uint8_t TextPid = 240;

    struct Options {
        bool active = false;  // connections are accepted
        int timeoutMs = 120000;  // the user time-out; 0 or less never ends a user
    };

    ConsoleSessions(EventLoop& loop, const Logger& log, EngineLink& link, CommandProcessor& cli, ConsoleUsers& users, Options options);

    void OnConnect(EngineLink& sender, int port, const std::string& call, const std::string& line);
    void OnData(EngineLink& sender, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                const std::string& data);
    void OnDisconnect(EngineLink& sender, int port, const std::string& call, const std::string& line);
    void OnTimerLink(Timer& timer);
    void OnCLIDisconnect(int port, const std::string& call);

private:
    ConsoleUser* find(int port, const std::string& call);
    void restartTimer(ConsoleUser& user);
    static void release(ConsoleUser& user);

    EventLoop& loop_;
    const Logger& log_;
    EngineLink& link_;
    CommandProcessor& cli_;
    ConsoleUsers& users_;
    Options options_;
};

}  // namespace kestrel
