#pragma once
// NodeCommands: what the node's console commands do and the listings they answer with. The command
// processor hands over each registered command a station typed; the output is what it receives.
#include <cstdint>
#include <string>
#include <vector>

#include "agw/EngineLink.h"
#include "digi/Digipeater.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"
#include "platform/Event.h"

namespace kestrel {

// One node command: its word, its help line, whether it needs an argument, the ports it may run on.
struct NodeCommand {
    const char* name;
    const char* description;
    bool needsArgument;
    std::uint8_t mask;
};

// The commands in the order help lists them.
extern const NodeCommand NodeCommandTable[13];

class NodeCommands {
public:
    struct Options {
        std::string version;  // the node's version, as the about box shows it
        std::string notice;   // the about box's notice, ending the first line of I
        // The calls that may change the node (MODE with an argument, K, T, RESET); empty: every station.
        std::vector<std::string> sysops;
    };

    NodeCommands(const Logger& log, EngineLink& link, NodeTables& tables, const ConsoleUsers& users, Digipeater& digi,
                 Options options);

    void OnCLICommand(int port, const std::string& call, const std::string& command, const std::string& argument,
                      std::string& output);

    std::string ProcessInfo() const;
    std::string OnList() const;
    std::string OnDigiList() const;
    std::string OnModeList() const;
    std::string ProcessWorm() const;
    std::string ProcessPort() const;
    std::string ProcessHeard(const std::string& argument) const;
    std::string ProcessAX25(const std::string& argument) const;
    std::string ListCircuits() const;

    // The hop-to-hop circuits and the worm routes live elsewhere; unset, there are none.
    Event<std::string&> FOnListCircuits;
    Event<int> FOnResetCircuit;
    Event<std::string&> FOnListRoutes;

    // Splits a comma-separated list of calls, upper-cased, blanks around them dropped.
    static std::vector<std::string> ParseCallList(const std::string& text);

private:
    bool mayChange(const std::string& call) const;
    std::string reset(const std::string& argument);
    std::string brutusValue(const std::string& argument, bool keep);
    std::string mode(const std::string& argument);
    // port reports: J and A share their checks and differ in their log lines and listing
    std::string portReport(const std::string& argument, const char* nonNumeric, const char* invalid,
                           std::string (EngineLink::*listing)(int) const) const;

    const Logger& log_;
    EngineLink& link_;
    NodeTables& tables_;
    const ConsoleUsers& users_;
    Digipeater& digi_;
    Options options_;
};

}  // namespace kestrel
