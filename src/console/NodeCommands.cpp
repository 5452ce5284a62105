/*
 * Carries out the node's own commands and words their answers. One static table drives both ends:
 * RegisterAll loads it into the command processor, and OnCommand later finds the same entry by
 * name, checks whether the caller may change settings and runs the entry's function. Reports are
 * put together from the port table, the node's tables, the users and the Brutus cache, while K, T,
 * MODE and RESET act on the cache, the mode flags or the circuits.
 */
#include "console/NodeCommands.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// The same bounds the configuration puts on [BRUTUS] KEEP and TIMEOUT: a frame re-sent at most 100
// times, at most five times a second.
constexpr long long MaxKeep = 100;
constexpr long long MinTimeOut = 200;

// The value of an all-digit text that fits a 32-bit signed number; none otherwise.
std::optional<int> numberOf(const std::string& text)
{
    if (!IsNumeric(text))
        return std::nullopt;
    const long long value = DigitsValue(text);
    // The bound is checked in the wider type before the cast: 2147483647 passes and 2147483648
    // gives none.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::string number(long long value)
{
    return std::to_string(value);
}

}  // namespace

NodeCommands::NodeCommands(const Logger& log, const PortTable& ports, NodeTables& tables, const ConsoleUsers& users,
                           BrutusCache& cache, CircuitListing* circuits, const RouteListing* routes, Options options)
    : log_(log), ports_(ports), tables_(tables), users_(users), cache_(cache), circuits_(circuits), routes_(routes),
      options_(std::move(options))
{
}

// Names must be in upper case, because OnCommand compares them exactly with the word the processor
// has upper-cased. A name starting with ? or H would not get here, as the processor answers those
// itself, and one starting with B only without a bye handler. The 13 entries must fit the
// processor's MaxCommands of 20.
std::span<const NodeCommand> NodeCommands::Table()
{
    using Change = NodeCommand::Change;
    using Arg = const std::string&;
    static const NodeCommand table[] = {
        {"L", "List of Hop-To-Hop Connections", false, 255, Change::Never,
         [](NodeCommands& c, Arg) { return c.ListCircuits(); }},
        {"A", "AX.25 Parameters of Port ", true, 255, Change::Never,
         [](NodeCommands& c, Arg argument) { return c.ProcessAX25(argument); }},
        {"P", "List of Ports", false, 255, Change::Never, [](NodeCommands& c, Arg) { return c.ProcessPort(); }},
        {"J", "Stations Heard on Port", true, 255, Change::Never,
         [](NodeCommands& c, Arg argument) { return c.ProcessHeard(argument); }},
        {"I", "Digipeater Info", false, 255, Change::Never, [](NodeCommands& c, Arg) { return c.ProcessInfo(); }},
        {"W", "TCP Listeners", false, 255, Change::Never, [](NodeCommands& c, Arg) { return c.ProcessWorm(); }},
        {"K", "Brutus Keep Alive", true, 255, Change::Always,
         [](NodeCommands& c, Arg argument) { return c.brutusValue(argument, true); }},
        {"T", "Brutus TimeOut", true, 255, Change::Always,
         [](NodeCommands& c, Arg argument) { return c.brutusValue(argument, false); }},
        {"FRACK", "FRACK of Virtual TNC (mSecs)", false, 255, Change::Never, nullptr},
        {"T3", "T3 of Virtual TNC (mSecs)", false, 255, Change::Never, nullptr},
        {"MAXFRAME", "MaxFrame of Virtual TNC", false, 255, Change::Never, nullptr},
        {"MODE", "Mode of Digipeater", false, 255, Change::WithArgument,
         [](NodeCommands& c, Arg argument) { return c.mode(argument); }},
        {"RESET", "Reset a Hop-To-Hop into NORMAL", true, 255, Change::Always,
         [](NodeCommands& c, Arg argument) { return c.reset(argument); }},
    };
    return table;
}

// Register fills entries from the front, so help lists the commands in table order. A processor
// already loaded needs a Reset first, or names are entered a second time.
void NodeCommands::RegisterAll(CommandProcessor& processor)
{
    for (const NodeCommand& command : Table())
        processor.Register(command.name, command.description, command.needsArgument, command.mask);
}

// Upper case is needed here because mayChange converts only the caller's call, not the list.
std::vector<std::string> NodeCommands::ParseCallList(const std::string& text)
{
    std::vector<std::string> calls = SplitList(text);
    for (std::string& call : calls)
        call = UpperCase(call);
    return calls;
}

// An empty list lets every station make changes. Otherwise the whole call must match, SSID
// included: with N0CALL listed, n0call passes and N0CALL-7 does not.
bool NodeCommands::mayChange(const std::string& call) const
{
    const auto& sysops = options_.sysops;
    return sysops.empty() || std::find(sysops.begin(), sysops.end(), UpperCase(call)) != sysops.end();
}

void NodeCommands::OnCommand(int, const std::string& call, const std::string& command, const std::string& argument,
                             std::string& output)
{
    for (const NodeCommand& entry : Table()) {
        if (command != entry.name)
            continue;
        using Change = NodeCommand::Change;
        // MODE alone shows the mode and is open to all stations, while MODE B counts as a change.
        // The test comes before the run, so a refused command has altered nothing.
        const bool changes =
            entry.change == Change::Always || (entry.change == Change::WithArgument && !argument.empty());
        if (changes && !mayChange(call)) {
            log_.PutLog(1, "{KESTREL} Command ", command, " from <", call, "> refused, not a sysop");
            output = "*** ERROR, not authorized\r";
            return;
        }
        if (entry.run)
            output = entry.run(*this, argument);
        return;
    }
}

std::string NodeCommands::reset(const std::string& argument)
{
    if (argument.empty())
        return "*** ERROR, no connection informed\r";
    // The whole argument must be digits, so "12" is accepted and "12 x" refused; brutusValue and
    // portReport read just the first word.
    const std::optional<int> circuit = numberOf(argument);
    if (!circuit)
        return "*** ERROR, invalid connection number\r";
    if (circuits_)
        circuits_->Reset(*circuit);
    return "*** Connection #" + argument + " terminated\r";
}

std::string NodeCommands::brutusValue(const std::string& argument, bool keep)
{
    std::string rest = argument;
    const std::optional<int> value = numberOf(NextWord(rest));
    // K takes 0 to 100, so 101 is refused; T takes 200 upwards, so 199 is refused. A refused value
    // leaves the cache as it was.
    if (!value || (keep ? *value > MaxKeep : *value < MinTimeOut))
        return "*** ERROR, Invalid parameter\r";
    if (keep) {
        cache_.SetKeepCount(*value);
        return "Brutus Keep Alive is now " + number(*value) + " mSec\r";
    }
    cache_.SetTimeOut(*value);
    return "Brutus TimeOut is now " + number(*value) + " mSec\r";
}

std::string NodeCommands::mode(const std::string& argument)
{
    if (argument.empty()) {
        // Brutus is looked at first, here and in OnModeList, so it hides Smart when both flags are
        // set.
        if (tables_.Brutus)
            return "MODE is BRUTUS\r";
        return tables_.Smart ? "MODE is SMART\r" : "MODE is NORMAL\r";
    }
    std::string rest = argument;
    // Both "b" and "B 5" select BRUTUS; any other first word selects NORMAL, and Smart is cleared
    // either way.
    const bool brutus = UpperCase(NextWord(rest)) == "B";
    tables_.Brutus = brutus;
    tables_.Smart = false;
    return brutus ? "MODE now BRUTUS\r" : "MODE now NORMAL\r";
}

std::string NodeCommands::ProcessPort() const
{
    log_.PutLog(3, "{KESTREL} <ProcessPort> command");
    return ports_.ListPort();
}

// Shared by J and A, which differ in their log texts and in the PortTable listing passed as a
// member pointer.
std::string NodeCommands::portReport(const std::string& argument, const char* nonNumeric, const char* invalid,
                                     std::string (PortTable::*listing)(int) const) const
{
    std::string rest = argument;
    const std::string word = NextWord(rest);
    if (!IsNumeric(word)) {
        log_.PutLog(3, nonNumeric);
        return "ERROR Non numeric port <" + word + "> provided\r";
    }
    // A number past 32 bits names no port either.
    const std::optional<int> port = numberOf(word);
    // The test for a missing value must come first, since GetPort needs the number. An empty
    // result from GetPort counts as an undefined port, so "99999999999" and an unused number get
    // the same answer.
    if (!port || ports_.GetPort(*port).empty()) {
        log_.PutLog(3, invalid);
        return "ERROR Port <" + word + "> not defined, use P to see valid ports \r";
    }
    return (ports_.*listing)(*port);
}

std::string NodeCommands::ProcessHeard(const std::string& argument) const
{
    log_.PutLog(4, "{KESTREL} <ProcessHeard> command");
    return portReport(argument, "{KESTREL} Non numeric port provided", "{KESTREL} Invalid Port", &PortTable::ListHeard);
}

std::string NodeCommands::ProcessAX25(const std::string& argument) const
{
    log_.PutLog(3, "{CLI} ProcessAX25 command");
    return portReport(argument, "{CLI} Non numeric port provided", "{CLI} Invalid Port", &PortTable::ListParm);
}

std::string NodeCommands::ProcessInfo() const
{
    std::string text = "KESTREL Version " + options_.version + " Build(03) " + options_.notice + "\r";
    text += "Digipeater Node(" + tables_.NodeCall + ")\r";
    text += "Current Logged Users\r" + OnList();
    text += "Current Defined Listeners\r" + OnDigiList();
    text += "Current Operating Mode\r" + OnModeList();
    return text;
}

std::string NodeCommands::OnList() const
{
    std::string text;
    // ConsoleSessions can free an entry anywhere in the table by setting its port to 0, so free
    // ones are skipped rather than taken as the end.
    for (const ConsoleUser& user : users_)
        if (user.port != 0)
            text += "Port(" + number(user.port) + ") Call(" + user.call + ")\r";
    return text;
}

std::string NodeCommands::OnDigiList() const
{
    std::string text;
    for (const Listener& listener : tables_.Listeners) {
        if (listener.inPort == 0)
            continue;
        text += " Ports(" + number(listener.inPort) + ":" + number(listener.outPort) + ") Call(" + listener.call +
                ") APRS(" + BoolToText(listener.aprs) + ") Route(" + BoolToText(listener.router) + ") TCP(" +
                BoolToText(listener.tcp) + ":" + number(listener.tcpPort) + ")\r";
    }
    return text;
}

std::string NodeCommands::OnModeList() const
{
    if (tables_.Brutus)
        return " Mode: BRUTUS T(" + number(cache_.TimeOut()) + ") Keep(" + number(cache_.KeepCount()) + ")\r";
    return tables_.Smart ? " Mode: SMART\r" : " Mode: NORMAL\r";
}

std::string NodeCommands::ProcessWorm() const
{
    std::string text;
    bool listed = false;
    for (const Listener& listener : tables_.Listeners) {
        if (listener.inPort == 0)
            break;
        if (!listener.tcp)
            continue;
        // The heading waits for the first TCP listener; without one, listed stays false and the
        // routes are not asked for.
        if (!listed)
            text += "Worm TCP Listeners Configured\r";
        listed = true;
        text +=
            number(listener.inPort) + ":" + listener.call + " listening at TCP(*:" + number(listener.tcpPort) + ")\r";
    }
    if (!listed)
        return "No TCP Listeners active\r";
    text += "Remote Digipeaters Routes\r";
    std::string routes;
    // Without a route source the routes heading goes out with nothing below it.
    if (routes_)
        routes_->ListRoutes(routes);
    return text + routes;
}

std::string NodeCommands::ListCircuits() const
{
    return circuits_ ? circuits_->List() : std::string();
}

}  // namespace kestrel
