#pragma once
// ConsoleSessions: the stations connected to the node callsign. It takes a station into the user
// table on its connection and greets it, feeds what it sends to the command processor and sends the
// reply back, and ends a user who stays silent for the user time-out. A station whose link comes
// up again keeps its one entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agw/Receivers.h"
#include "agw/Senders.h"
#include "console/CommandProcessor.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class ConsoleSessions : public StationHandler, private ByeHandler {
public:
    // What a station may send without a line end; past it what it sent is dropped, with a reply.
    static constexpr std::size_t MaxInput = 4096;
    static constexpr std::uint8_t TextPid = 240;
    // After a bye the engine is asked every GoodbyePollMs whether it still holds frames for the
    // station, the goodbye among them; the link is ended once it holds none, when it leaves a
    // question unanswered (it does not tell), or after GoodbyePolls questions at the latest.
    static constexpr int GoodbyePollMs = 1000;
    static constexpr int GoodbyePolls = 30;

    struct Options {
        bool active = false;     // connections are accepted
        int timeoutMs = 120000;  // the user time-out; 0 or less never ends a user
    };

    ConsoleSessions(EventLoop& loop, const Logger& log, StationSender& link, CommandProcessor& cli, ConsoleUsers& users,
                    Options options);

    void OnConnect(int port, const std::string& call, const std::string& line) override;
    void OnData(int port, const std::string& from, const std::string& to, std::uint8_t pid,
                const std::string& data) override;
    void OnDisconnect(int port, const std::string& call, const std::string& line) override;
    void OnOutstanding(int port, const std::string& call, int frames) override;
    void OnTimerLink(Timer& timer);
    // The connection to the engine is gone, and every link with it: each entry is freed and its
    // timer stopped, nothing is sent.
    void EndAll();

private:
    // A station said bye: its link is ended once the reply that holds the goodbye has reached it.
    void OnBye(int port, const std::string& call) override;
    void askOutstanding(ConsoleUser& user);
    // The station that said bye is let go: the entry stays until the engine reports the end.
    void endLink(ConsoleUser& user);
    ConsoleUser* find(int port, const std::string& call);
    void restartTimer(ConsoleUser& user);
    static void release(ConsoleUser& user);

    EventLoop& loop_;
    const Logger& log_;
    StationSender& link_;
    CommandProcessor& cli_;
    ConsoleUsers& users_;
    Options options_;
    bool byeSaid_ = false;  // a BYE in the lines being answered
};

}  // namespace kestrel
