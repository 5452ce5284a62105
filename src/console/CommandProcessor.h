#pragma once
// CommandProcessor: the node's command interpreter. It is handed the text one station has sent so far, cuts
// complete lines off it, answers help, bye and empty lines itself and passes every registered
// command to its owner through FOnCommand, collecting the answers into one reply. It knows nothing
// of AX.25 or of the users; the owner keeps each user's buffer.
#include <array>
#include <cstdint>
#include <string>

#include "log/Logger.h"
#include "platform/Event.h"

namespace kestrel {

class CommandProcessor {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    static constexpr int MaxCommands = 20;

    struct Command {
        std::string name;  // upper case; empty: a free entry
        std::string description;
        bool needsArgument = false;
        // The command runs on a port whose low 8 bits share a set bit with the mask.
        std::uint8_t mask = 0;
    };

    CommandProcessor();  // logging off until the owner copies its settings
    ~CommandProcessor();

    void Reset();
    bool Register(const std::string& name, const std::string& description, bool needsArgument, std::uint8_t mask);
    void SetActive(std::uint8_t flag);
    // Answers the complete lines of buffer; what is not consumed stays in it.
    void Process(int port, const std::string& call, std::string& buffer, std::string& reply);

    std::uint8_t Active = 0;  // only logged
    std::string OwnCall;
    std::string Welcome;
    std::string Goodbye;
    std::string Prompt;
    std::array<Command, MaxCommands> Commands{};

    // The bye command: (port, call).
    Event<int, const std::string&> FOnDisconnect;
    // A registered command: (port, call, command word, argument text, output).
    Event<int, const std::string&, const std::string&, const std::string&, std::string&> FOnCommand;

private:
    // One line of the buffer: adds its answer to reply; false when the rest waits for a later call.
    bool processLine(int port, const std::string& call, std::string& buffer, std::string& reply);
    const Command* find(const std::string& command) const;
    std::string help(int port) const;
};

}  // namespace kestrel
