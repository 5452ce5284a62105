#pragma once
// CommandProcessor: the node's command interpreter. It is handed the text one station has sent
// so far, cuts complete lines off it, answers help, bye and empty lines itself and hands every
// registered command to the command handler, collecting the answers into one reply. It knows
// nothing of AX.25 or of the users; the caller keeps each user's buffer.
#include <array>
#include <cstdint>
#include <string>

#include "log/Logger.h"

namespace kestrel {

// Where a registered command a station typed goes; output is its answer.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual void OnCommand(int port, const std::string& call, const std::string& command, const std::string& argument,
                           std::string& output) = 0;
};

// Who ends the session of a station that said bye.
class ByeHandler {
public:
    virtual ~ByeHandler() = default;
    virtual void OnBye(int port, const std::string& call) = 0;
};

class CommandProcessor {
public:
    static constexpr int MaxCommands = 20;

    struct Command {
        std::string name;  // upper case; empty: a free entry
        std::string description;
        bool needsArgument = false;
        // The command runs on a port whose low 8 bits share a set bit with the mask.
        std::uint8_t mask = 0;
    };

    explicit CommandProcessor(CommandHandler& commands);
    ~CommandProcessor();
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    void Reset();
    bool Register(const std::string& name, const std::string& description, bool needsArgument, std::uint8_t mask);
    void SetActive(std::uint8_t flag);
    // Answers the complete lines of buffer; what is not consumed stays in it. Without a bye
    // handler, a bye is a command like any other.
    void Process(int port, const std::string& call, std::string& buffer, std::string& reply, ByeHandler* bye);

    std::uint8_t Active = 0;  // only logged
    std::string OwnCall;
    std::string Welcome;
    std::string Goodbye;
    std::string Prompt;
    std::array<Command, MaxCommands> Commands{};

private:
    // One line of the buffer: adds its answer to reply; false when the rest waits for a later call.
    bool processLine(int port, const std::string& call, std::string& buffer, std::string& reply, ByeHandler* bye);
    const Command* find(const std::string& command) const;
    std::string help(int port) const;

    Logger log_;
    CommandHandler& commands_;
};

}  // namespace kestrel
