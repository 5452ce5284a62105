#pragma once
// The console as the host wires it: a link whose engine the test plays, the command processor with
// the node's commands, the user table, the sessions and the commands, on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agw/LinkFixture.h"
#include "console/ConsoleSessions.h"
#include "console/CommandProcessor.h"
#include "console/NodeCommands.h"
#include "digi/BrutusCache.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"

namespace kestrel::test {

constexpr const char* NodeCall = "N0DE-1";

class ConsoleFixture : public LinkFixture {
public:
    explicit ConsoleFixture(ConsoleSessions::Options sessionOptions = {.active = true, .timeoutMs = 60000},
                            std::vector<std::string> sysops = {})
        : brutus(loop, *link), commands(link->Log(), link->Ports(), tables, users, brutus, nullptr, nullptr,
                                        NodeCommands::Options{"1.0", "A notice", std::move(sysops)})
    {
        tables.NodeCall = NodeCall;
        cli.Log().CopySettings(link->Log());
        cli.Welcome = "** WELCOME\r";
        cli.Goodbye = "** GOODBYE!\r";
        cli.Prompt = "KESTREL:";
        NodeCommands::RegisterAll(cli);
        sessions = std::make_unique<ConsoleSessions>(loop, link->Log(), *link, cli, users, sessionOptions);
        hooks.connect = [this](int port, const std::string& call, const std::string& line) {
            sessions->OnConnect(port, call, line);
        };
        hooks.disconnect = [this](int port, const std::string& call, const std::string& line) {
            sessions->OnDisconnect(port, call, line);
        };
        hooks.outstanding = [this](int port, const std::string& call, int frames) {
            sessions->OnOutstanding(port, call, frames);
        };
        hooks.data = [this](int port, const std::string& from, const std::string& to, std::uint8_t pid,
                            const std::string& data) { sessions->OnData(port, from, to, pid, data); };
        Connect(NodeCall);
        // Two radio ports, as Dire Wolf with two channels lists them.
        Engine(AgwMessage('G', 0, std::string("2;Port1 left;Port2 right;") + '\0'));
        socket->TakeWritten();
    }

    // The station connects (1-based port) and what the node wrote is forgotten.
    void Connects(const std::string& call, int port = 1) { StationConnects(call, port - 1); }
    void Sends(const std::string& call, const std::string& text, int port = 1)
    {
        Engine(AgwMessage('D', port - 1, text, call, NodeCall, 0xF0));
    }
    void Leaves(const std::string& call, int port = 1)
    {
        std::string text = "*** DISCONNECTED From Station " + call + "\r";
        text += '\0';
        Engine(AgwMessage('d', port - 1, text, call, NodeCall));
    }
    // The engine's answer to the question how many frames for the station it still holds.
    void Holds(const std::string& call, std::uint32_t frames, int port = 1)
    {
        std::string count(4, '\0');
        for (std::size_t at = 0; at < 4; ++at)
            count[at] = static_cast<char>((frames >> (8 * at)) & 0xFF);
        Engine(AgwMessage('Y', port - 1, count, call, NodeCall));
    }
    // What the station got back for one line: the data of the messages the node wrote, all of kind
    // D (a long reply goes out in pieces).
    std::string Reply(const std::string& call, const std::string& text, int port = 1)
    {
        Sends(call, text, port);
        std::string data;
        const auto sent = Sent();
        EXPECT_FALSE(sent.empty()) << text;
        for (const AgwWire& message : sent) {
            EXPECT_EQ(message.kind, 'D') << text;
            EXPECT_EQ(message.pid, 0xF0);
            EXPECT_EQ(message.to, call);
            data += message.data;
        }
        return data;
    }
    int UsersConnected() const
    {
        int count = 0;
        for (const ConsoleUser& user : users)
            count += user.port != 0;
        return count;
    }

    NodeTables tables;
    ConsoleUsers users{};
    BrutusCache brutus;
    NodeCommands commands;
    CommandProcessor cli{commands};
    std::unique_ptr<ConsoleSessions> sessions;
};

}  // namespace kestrel::test
