#pragma once
// Configuration: reads KESTREL.INI into the settings and builds the node's tables from them,
// writing the configuration lines of the log through the host's logger as it goes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/Settings.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

class IniFile;

class Configuration {
public:
    Configuration(const Logger& log, NodeTables& tables);

    // An INI file that is there but could not be read, and why.
    struct Unreadable {
        std::string path;
        std::string reason;
    };

    // Reads the INI file of the directory (ending in "/"); without one the values without the file
    // stand. Logs nothing: the log is not known before. True when a file was read.
    bool Read(const std::string& workingDirectory);
    // Set when Read found the file but could not read it.
    const std::optional<Unreadable>& UnreadableIni() const { return unreadable_; }
    // The lists, the modes and the APRS rules, and the configuration block.
    void BuildTables();
    void LoadListeners();
    void LoadRoutes();
    void LoadAprsAliases();
    void LoadAliasSubstitutions();

    // The conflict rule of the listener table: true when the line must be ignored.
    bool DigiExists(const std::string& inPortText, const std::string& outPortText, const std::string& call,
                    std::uint8_t tcpFlag, std::int32_t tcpPort) const;

    // Where the TCP listeners and the [ROUTES] lines go (the worm router); unset, they make nothing.
    std::function<bool(int port, const std::string& call, int tcpPort, std::uint8_t auth)> AddListenerRoute;
    std::function<bool(const std::string& call, const std::string& host, int tcpPort)> AddClientRoute;

    const Settings& Values() const { return settings_; }
    // Lines about values that could not be used, for the log and standard error.
    const std::vector<std::string>& Errors() const { return errors_; }

private:
    void readSettings(const IniFile* ini);
    void loadCallList(const std::string& value, CallList& list, const char* name, const char* logText);
    void writeConfigurationBlock();
    std::string findIniFile() const;

    const Logger& log_;
    NodeTables& tables_;
    std::string workingDirectory_;
    Settings settings_;
    std::vector<std::string> errors_;
    std::optional<Unreadable> unreadable_;
    int aprsTokens_ = 0;
};

}  // namespace kestrel
