#pragma once
// NodeCommands: what the node's console commands do and the listings they answer with. The command
// processor hands over each registered command a station typed; the output is what it receives.
// One table row per command: its word, its help line, its argument, who may give it and what it does.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agw/PortTable.h"
#include "console/CommandProcessor.h"
#include "digi/BrutusCache.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/Listings.h"
#include "node/NodeTables.h"

namespace kestrel {

class NodeCommands;

struct NodeCommand {
    // Which uses of a command change the node, and so are for the sysops only.
    enum class Change { Never, Always, WithArgument };

    const char* name;
    const char* description;
    bool needsArgument;
    std::uint8_t mask;  // the ports it may run on
    Change change;
    // The answer; none: the command answers nothing.
    std::string (*run)(NodeCommands& commands, const std::string& argument);
};

class NodeCommands : public CommandHandler {
public:
    struct Options {
        std::string version;  // the node's version, as the about box shows it
        std::string notice;   // the about box's notice, ending the first line of I
        // The calls that may change the node (MODE with an argument, K, T, RESET); empty: every station.
        std::vector<std::string> sysops;
    };

    // circuits and routes: none when the node has none.
    NodeCommands(const Logger& log, const PortTable& ports, NodeTables& tables, const ConsoleUsers& users,
                 BrutusCache& cache, CircuitListing* circuits, const RouteListing* routes, Options options);

    // The commands in the order help lists them.
    static std::span<const NodeCommand> Table();
    // Registers every command of the table with the processor.
    static void RegisterAll(CommandProcessor& processor);

    void OnCommand(int port, const std::string& call, const std::string& command, const std::string& argument,
                   std::string& output) override;

    std::string ProcessInfo() const;
    std::string OnList() const;
    std::string OnDigiList() const;
    std::string OnModeList() const;
    std::string ProcessWorm() const;
    std::string ProcessPort() const;
    std::string ProcessHeard(const std::string& argument) const;
    std::string ProcessAX25(const std::string& argument) const;
    std::string ListCircuits() const;

    // Splits a comma-separated list of calls, upper-cased, blanks around them dropped.
    static std::vector<std::string> ParseCallList(const std::string& text);

private:
    bool mayChange(const std::string& call) const;
    std::string reset(const std::string& argument);
    std::string brutusValue(const std::string& argument, bool keep);
    std::string mode(const std::string& argument);
    // port reports: J and A share their checks and differ in their log lines and listing
    std::string portReport(const std::string& argument, const char* nonNumeric, const char* invalid,
                           std::string (PortTable::*listing)(int) const) const;

    const Logger& log_;
    const PortTable& ports_;
    NodeTables& tables_;
    const ConsoleUsers& users_;
    BrutusCache& cache_;
    CircuitListing* circuits_;
    const RouteListing* routes_;
    Options options_;
};

}  // namespace kestrel
