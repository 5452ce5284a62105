// Drives the console as the host wires it (sessions, command processor, node commands) with what
// stations do: connect, type text cut at random into several data messages, give commands, leave,
// fall silent while the manual clock runs, and what the engine does: answer how much it still
// holds for a station, lose the connection. The first byte picks the user time-out and whether a
// sysop list guards the changes; each following byte is one step. Whatever they do, the user table
// stays consistent and bounded, data goes only to stations on the console, and the node ends the
// link of a station still on the console only after that station's goodbye.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agw/PortTable.h"
#include "agw/Senders.h"
#include "console/CommandProcessor.h"
#include "console/ConsoleSessions.h"
#include "console/NodeCommands.h"
#include "digi/BrutusCache.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"
#include "platform/EventLoop.h"

namespace {

using namespace kestrel;

const char* const stations[] = {"ST1", "ST2-1", "ST3-15", "ST4", "ST5-2", "ST6", "ST7-7", "ST8"};

// Lines a station may type, well formed and not: every command of the table, its arguments, bye.
const char* const lines[] = {
    "?\r",          "H\r",     "P\r",   "I\r",       "L\r",       "W\r",      "J 1\r",        "J 9\r",
    "J x\r",        "A 2\r",   "A\r",   "MODE\r",    "MODE B\r",  "MODE S\r", "MODE N\r",     "K 7\r",
    "K x\r",        "T 300\r", "T 0\r", "RESET 1\r", "RESET\r",   "FRACK\r",  "FRACK 3000\r", "T3 9000\r",
    "MAXFRAME 4\r", "BYE\r",   "\r",    " \r",       "XYZ 1 2\r", "\r\n",     "b\r",          "MODE\r\nP\r\nBYE\r\n",
};

bool onConsole(const ConsoleUsers& users, int port, const std::string& call)
{
    return std::any_of(users.begin(), users.end(),
                       [&](const ConsoleUser& user) { return user.port == port && user.call == call; });
}

// What the sessions send, checked as it is sent; only the last message is kept.
class Sent : public StationSender, public FrameSender {
public:
    explicit Sent(const ConsoleUsers& users) : users_(users) {}

    void SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data) override
    {
        if (pid != ConsoleSessions::TextPid || !onConsole(users_, port, to))
            __builtin_trap();  // data for a station that is not on the console
        if (data.size() > 64 * 1024)
            __builtin_trap();  // no reply grows without bound
        if (data.find(Goodbye) != std::string_view::npos)
            saidGoodbye_.insert({port, to});
    }
    void Disconnect(int port, const std::string& to) override
    {
        // A station still in the table is ended only after its goodbye went out.
        if (onConsole(users_, port, to) && saidGoodbye_.count({port, to}) == 0)
            __builtin_trap();
        saidGoodbye_.erase({port, to});
    }
    void AskOutstanding(int port, const std::string& to) override
    {
        if (saidGoodbye_.count({port, to}) == 0)
            __builtin_trap();  // the engine is asked only for a station that said bye
    }
    void Connected(int port, const std::string& call) { saidGoodbye_.erase({port, call}); }

    static constexpr std::string_view Goodbye = "** GOODBYE!\r";
    void SendFrame(int, std::string_view) override {}
    const std::string& LinkCall() const override { return call_; }

private:
    const ConsoleUsers& users_;
    std::set<std::pair<int, std::string>> saidGoodbye_;
    std::string call_ = "N0DE-1";
};

void checkTable(const ConsoleUsers& users)
{
    for (std::size_t at = 0; at < users.size(); ++at) {
        const ConsoleUser& user = users[at];
        if (user.input.size() > ConsoleSessions::MaxInput)
            __builtin_trap();  // what waits for a line end is bounded
        if (user.port == 0) {
            if (user.timer || !user.call.empty() || !user.input.empty())
                __builtin_trap();  // a free entry holds nothing
            continue;
        }
        if (!user.timer)
            __builtin_trap();
        for (std::size_t other = at + 1; other < users.size(); ++other)
            if (users[other].port == user.port && users[other].call == user.call)
                __builtin_trap();  // one entry per station
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t options = data[0];
    std::string_view steps(reinterpret_cast<const char*>(data) + 1, size - 1);

    EventLoop loop(EventLoop::Clock::Manual);
    Logger quiet("NOT", 1, "");
    ConsoleUsers users{};
    Sent sent(users);
    PortTable ports(quiet, loop);
    ports.ReadPortList("2;Port1 left;Port2 right;");
    NodeTables tables;
    tables.NodeCall = "N0DE-1";
    BrutusCache cache(loop, sent);
    cache.Log().Debug = "NOT";
    std::vector<std::string> sysops;
    if ((options & 2) != 0)
        sysops = {"ST1"};
    NodeCommands commands(quiet, ports, tables, users, cache, nullptr, nullptr,
                          NodeCommands::Options{"1.0", "A notice", sysops});
    CommandProcessor cli(commands);
    cli.Welcome = "** WELCOME";
    cli.Goodbye = std::string(Sent::Goodbye);
    cli.Prompt = "KESTREL:";
    NodeCommands::RegisterAll(cli);
    ConsoleSessions sessions(loop, quiet, sent, cli, users,
                             {.active = true, .timeoutMs = (options & 1) != 0 ? 3000 : 0});

    // A station's text in pieces, the way an engine may hand it over.
    auto type = [&](int port, const std::string& call, std::string_view text, std::uint8_t cut) {
        while (!text.empty()) {
            const std::size_t piece = std::min<std::size_t>(text.size(), 1 + cut % 32);
            sessions.OnData(port, call, tables.NodeCall, ConsoleSessions::TextPid, std::string(text.substr(0, piece)));
            text.remove_prefix(piece);
            cut = static_cast<std::uint8_t>(cut * 37 + 11);
        }
    };

    while (!steps.empty()) {
        const auto step = static_cast<std::uint8_t>(steps[0]);
        steps.remove_prefix(1);
        const int port = 1 + ((step >> 6) & 1);
        const std::string call = stations[(step >> 3) & 7];
        switch (step & 7) {
        case 0:
            // A station that connects again starts over: its goodbye of before is past.
            sent.Connected(port, call);
            sessions.OnConnect(port, call, "*** CONNECTED To Station " + call);
            break;
        case 1:
            sessions.OnDisconnect(port, call, "*** DISCONNECTED From Station " + call);
            break;
        case 2: {
            // Free text: a length byte, a cut byte, then the text.
            if (steps.size() < 2)
                return 0;
            const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(steps[0]), steps.size() - 2);
            const auto cut = static_cast<std::uint8_t>(steps[1]);
            type(port, call, steps.substr(2, length), cut);
            steps.remove_prefix(2 + length);
            break;
        }
        case 3:
        case 4: {
            if (steps.empty())
                return 0;
            const auto pick = static_cast<std::uint8_t>(steps[0]);
            steps.remove_prefix(1);
            type(port, call, lines[pick % std::size(lines)], static_cast<std::uint8_t>(pick >> 3));
            break;
        }
        case 5:
            // A line that never ends, past what the console keeps for it.
            type(port, call, std::string(ConsoleSessions::MaxInput / 3, 'x'), 255);
            break;
        case 6:
            loop.AdvanceMs(250 * ((step >> 3) + 1));
            break;
        case 7:
            if ((step & 0xF8) == 0xF8)
                sessions.EndAll();
            else
                sessions.OnOutstanding(port, call, (step >> 7) & 1);
            break;
        }
        checkTable(users);
    }
    return 0;
}
