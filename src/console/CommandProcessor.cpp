/*
 * Turns the text a station has typed into one reply. Process repeats processLine, which takes a
 * line off the caller's buffer, answers bye, help and empty lines, and looks other words up in the
 * table that Register fills. A command found there goes to the command handler if its argument is
 * present and its mask admits the port. The caller must keep the buffer between calls, since
 * unread text stays in it.
 */
#include "console/CommandProcessor.h"

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

bool allowedOn(int port, std::uint8_t mask)
{
    // The bits of the port number itself are compared: port 3 (binary 11) passes mask 2, while
    // port 4 (binary 100) fails mask 3.
    return (static_cast<unsigned>(port) & 0xFFu & mask) != 0;
}

}  // namespace

CommandProcessor::CommandProcessor(CommandHandler& commands) : log_("NOT", 1, ""), commands_(commands) {}

CommandProcessor::~CommandProcessor()
{
    Reset();
    log_.PutLog(1, "{L2CLI} Command Processor Object Destroyed");
}

void CommandProcessor::Reset()
{
    Commands.fill(Command{});
    log_.PutLog(1, "{L2CLI} Command Processor Instruction Set Reset");
}

bool CommandProcessor::Register(const std::string& name, const std::string& description, bool needsArgument,
                                std::uint8_t mask)
{
    auto line = [&](const char* prefix, const std::string& shown) {
        log_.PutLog(1, prefix, shown, "> Args(", BoolToText(needsArgument), ") Auth(", static_cast<int>(mask), ") ",
                    description);
    };
    // An empty name is the mark of a free entry, so a command stored under one could not be found.
    if (name.empty()) {
        line("{L2CLI} Command NOT Loaded invalid command <", name);
        return false;
    }
    if (mask == 0) {
        line("{L2CLI} Command NOT Loaded invalid authorization <", name);
        return false;
    }
    for (Command& entry : Commands) {
        if (!entry.name.empty())
            continue;
        // The first free entry is taken and duplicates are not looked for: find returns the
        // earlier of two equal names, while help lists both.
        entry = Command{UpperCase(name), description, needsArgument, mask};
        line("{L2CLI} Command Loaded <", entry.name);
        return true;
    }
    line("{L2CLI} Command NOT Loaded <", name);
    return false;
}

void CommandProcessor::SetActive(std::uint8_t flag)
{
    Active = flag;
    log_.PutLog(1, flag != 0 ? "{L2CLI} Command Processor Active" : "{L2CLI} Command Processor Inactive");
}

const CommandProcessor::Command* CommandProcessor::find(const std::string& command) const
{
    // The used entries run unbroken from the first; the first free one ends the walk.
    for (const Command& entry : Commands) {
        if (entry.name.empty())
            return nullptr;
        if (entry.name == command)
            return &entry;
    }
    return nullptr;
}

std::string CommandProcessor::help(int port) const
{
    std::string text = "\r";
    for (const Command& entry : Commands)
        if (!entry.name.empty() && allowedOn(port, entry.mask))
            text += entry.name + " " + entry.description + "\r";
    return text;
}

void CommandProcessor::Process(int port, const std::string& call, std::string& buffer, std::string& reply,
                               ByeHandler* bye)
{
    reply.clear();
    // Each complete line in turn, as long as the answer to one lets the next follow.
    log_.Guard("{L2CLI} Exception on module Process", [&] {
        while (processLine(port, call, buffer, reply, bye)) {
        }
    });
}

bool CommandProcessor::processLine(int port, const std::string& call, std::string& buffer, std::string& reply,
                                   ByeHandler* bye)
{
    log_.PutLog(4, "{L2CLI} Node Command Processor");
    log_.DumpHex(5, buffer);
    if (buffer.empty()) {
        log_.PutLog(1, "{L2CLI} Empty buffer, ignored");
        return false;
    }
    if (buffer.find('\r') == std::string::npos) {
        log_.PutLog(1, "{L2CLI} Incomplete buffer, ignored");
        return false;
    }
    std::string line = GetLine(buffer);
    if (line.empty()) {
        reply += Welcome + "\r";
        return true;
    }
    log_.PutLog(4, "{L2CLI} Command->", line);
    std::string argument = line;
    const std::string command = UpperCase(NextWord(argument));
    if (command.empty()) {
        reply += Prompt + "\r";
        return false;
    }
    // The first letter alone decides, ahead of the table, so a registered name starting with B is
    // reached only when bye is null.
    if (command[0] == 'B' && bye) {
        bye->OnBye(port, call);
        reply += "\r" + Goodbye;
        return true;
    }
    if (command[0] == '?' || command[0] == 'H') {
        reply += help(port) + "\r";
        return true;
    }
    const Command* entry = find(command);
    if (!entry) {
        reply += "*** Error, command " + command + " not valid, type ? for help\r";
        // Returning false leaves any further complete lines in the buffer until the next Process
        // call.
        return false;
    }
    // When the mask bars the port, output stays empty and the station gets no text for this line.
    std::string output;
    if (entry->needsArgument && argument.empty())
        output = "*** Invalid or missing argument\r";
    else if (allowedOn(port, entry->mask))
        commands_.OnCommand(port, call, command, argument, output);
    reply += output;
    // Stopping on an empty buffer spares another pass that would only log it as ignored.
    return !buffer.empty();
}

}  // namespace kestrel
