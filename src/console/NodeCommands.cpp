#include "console/NodeCommands.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "text/TextHelpers.h"

namespace kestrel {

const NodeCommand NodeCommandTable[13] = {
    {"L", "List of Hop-To-Hop Connections", false, 255},
    {"A", "AX.25 Parameters of Port ", true, 255},
    {"P", "List of Ports", false, 255},
    {"J", "Stations Heard on Port", true, 255},
    {"I", "Digipeater Info", false, 255},
    {"W", "TCP Listeners", false, 255},
    {"K", "Brutus Keep Alive", true, 255},
    {"T", "Brutus TimeOut", true, 255},
    {"FRACK", "FRACK of Virtual TNC (mSecs)", false, 255},
    {"T3", "T3 of Virtual TNC (mSecs)", false, 255},
    {"MAXFRAME", "MaxFrame of Virtual TNC", false, 255},
    {"MODE", "Mode of Digipeater", false, 255},
    {"RESET", "Reset a Hop-To-Hop into NORMAL", true, 255},
};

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
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::string number(long long value)
{
    return std::to_string(value);
}

}  // namespace

NodeCommands::NodeCommands(const Logger& log, EngineLink& link, NodeTables& tables, const ConsoleUsers& users, Digipeater& digi,
                           Options options)
    : log_(log), link_(link), tables_(tables), users_(users), digi_(digi), options_(std::move(options))
{
}

std::vector<std::string> NodeCommands::ParseCallList(const std::string& text)
{
    std::vector<std::string> calls = SplitList(text);
    for (std::string& call : calls)
        call = UpperCase(call);
    return calls;
}

bool NodeCommands::mayChange(const std::string& call) const
{
    const auto& sysops = options_.sysops;
    return sysops.empty() || std::find(sysops.begin(), sysops.end(), UpperCase(call)) != sysops.end();
}

void NodeCommands::OnCLICommand(int, const std::string& call, const std::string& command, const std::string& argument,
                                std::string& output)
{
    const bool changes = command == "K" || command == "T" || command == "RESET" || (command == "MODE" && !argument.empty());
    if (changes && !mayChange(call)) {
        log_.PutLog(1, "{KESTREL} Command ", command, " from <", call, "> refused, not a sysop");
        output = "*** ERROR, not authorized\r";
        return;
    }
    if (command == "J")
        output = ProcessHeard(argument);
    else if (command == "A")
        output = ProcessAX25(argument);
    else if (command == "L")
        output = ListCircuits();
    else if (command == "I")
        output = ProcessInfo();
    else if (command == "W")
        output = ProcessWorm();
    else if (command == "P")
        output = ProcessPort();
    else if (command == "RESET")
        output = reset(argument);
    else if (command == "K")
        output = brutusValue(argument, true);
    else if (command == "T")
        output = brutusValue(argument, false);
    else if (command == "MODE")
        output = mode(argument);
}

std::string NodeCommands::reset(const std::string& argument)
{
    if (argument.empty())
        return "*** ERROR, no connection informed\r";
    const std::optional<int> circuit = numberOf(argument);
    if (!circuit)
        return "*** ERROR, invalid connection number\r";
    FOnResetCircuit(*circuit);
    return "*** Connection #" + argument + " terminated\r";
}

std::string NodeCommands::brutusValue(const std::string& argument, bool keep)
{
    std::string rest = argument;
    const std::optional<int> value = numberOf(NextWord(rest));
    if (!value || (keep ? *value > MaxKeep : *value < MinTimeOut))
        return "*** ERROR, Invalid parameter\r";
    if (keep) {
        digi_.KeepCount = *value;
        return "Brutus Keep Alive is now " + number(*value) + " mSec\r";
    }
    digi_.TimeOut = *value;
    return "Brutus TimeOut is now " + number(*value) + " mSec\r";
}

std::string NodeCommands::mode(const std::string& argument)
{
    if (argument.empty()) {
        if (tables_.Brutus)
            return "MODE is BRUTUS\r";
        return tables_.Smart ? "MODE is SMART\r" : "MODE is NORMAL\r";
    }
    std::string rest = argument;
    const bool brutus = UpperCase(NextWord(rest)) == "B";
    tables_.Brutus = brutus;
    tables_.Smart = false;
    return brutus ? "MODE now BRUTUS\r" : "MODE now NORMAL\r";
}

std::string NodeCommands::ProcessPort() const
{
    log_.PutLog(3, "{KESTREL} <ProcessPort> command");
    return link_.ListPort();
}

std::string NodeCommands::portReport(const std::string& argument, const char* nonNumeric, const char* invalid,
                                     std::string (EngineLink::*listing)(int) const) const
{
    std::string rest = argument;
    const std::string word = NextWord(rest);
    if (!IsNumeric(word)) {
        log_.PutLog(3, nonNumeric);
        return "ERROR Non numeric port <" + word + "> provided\r";
    }
    // A number past 32 bits names no port either.
    const std::optional<int> port = numberOf(word);
    if (!port || link_.GetPort(*port).empty()) {
        log_.PutLog(3, invalid);
        return "ERROR Port <" + word + "> not defined, use P to see valid ports \r";
    }
    return (link_.*listing)(*port);
}

std::string NodeCommands::ProcessHeard(const std::string& argument) const
{
    log_.PutLog(4, "{KESTREL} <ProcessHeard> command");
    return portReport(argument, "{KESTREL} Non numeric port provided", "{KESTREL} Invalid Port", &EngineLink::ListHeard);
}

std::string NodeCommands::ProcessAX25(const std::string& argument) const
{
    log_.PutLog(3, "{CLI} ProcessAX25 command");
    return portReport(argument, "{CLI} Non numeric port provided", "{CLI} Invalid Port", &EngineLink::ListParm);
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
        return " Mode: BRUTUS T(" + number(digi_.TimeOut) + ") Keep(" + number(digi_.KeepCount) + ")\r";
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
        if (!listed)
            text += "Worm TCP Listeners Configured\r";
        listed = true;
        text += number(listener.inPort) + ":" + listener.call + " listening at TCP(*:" + number(listener.tcpPort) + ")\r";
    }
    if (!listed)
        return "No TCP Listeners active\r";
    text += "Remote Digipeaters Routes\r";
    std::string routes;
    FOnListRoutes(routes);
    return text + routes;
}

std::string NodeCommands::ListCircuits() const
{
    std::string text;
    FOnListCircuits(text);
    return text;
}

}  // namespace kestrel
