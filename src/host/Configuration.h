#pragma once
// Configuration: reads KESTREL.INI into the settings and builds the node's tables from them,
// writing the configuration lines of the log through the host's logger as it goes. What it finds
// wrong in the file on the way (a name it does not know, a value or a line it cannot use) it also
// keeps as findings with their line, for the operator's standard error and for kestrel --check.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/Settings.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

class IniFile;
class TunnelRouter;

class Configuration {
public:
    Configuration(const Logger& log, NodeTables& tables);

    // An INI file that is there but could not be read, and why.
    struct Unreadable {
        std::string path;
        std::string reason;
    };

    // Something in the file the operator should hear about. An error: the node does not do what the
    // line says (a name it does not know, a value refused, a line ignored). A warning: it does, but
    // perhaps not what was meant (a key given twice, a switch not written YES, a line without effect).
    struct Finding {
        std::size_t line = 0;  // 0: the file as a whole
        bool error = true;
        std::string text;
        // Written on standard error by ShowFindings; the refused values reach it with Errors(), and
        // what the log says as its own warning stays there.
        bool notice = true;
        // "line 3: unknown key ...", "line 9: warning: ...", with control characters made visible.
        std::string Describe() const;
    };

    // Reads the INI file given, or the one of the directory (ending in "/") found in any case;
    // without one the values without the file stand. Logs nothing: the log is not known before.
    // True when a file was read.
    bool Read(const std::string& workingDirectory, const std::string& iniFile = {});
    // The file read, or the one that could not be; empty when none was found.
    const std::string& IniPath() const { return iniPath_; }
    // Set when Read found the file but could not read it.
    const std::optional<Unreadable>& UnreadableIni() const { return unreadable_; }
    // The lists, the modes and the APRS rules, and the configuration block.
    void BuildTables();
    // The TCP listeners and the [ROUTES] lines go to the tunnel router; without one they make nothing.
    void LoadListeners(TunnelRouter* router = nullptr);
    void LoadRoutes(TunnelRouter* router = nullptr);
    void LoadAprsAliases();
    void LoadAliasSubstitutions();

    // The conflict rule of the listener table: true when the line must be ignored.
    bool DigiExists(const std::string& inPortText, const std::string& outPortText, const std::string& call,
                    std::uint8_t tcpFlag, std::int32_t tcpPort) const;

    const Settings& Values() const { return settings_; }
    // Lines about values that could not be used, for the log and standard error.
    const std::vector<std::string>& Errors() const { return errors_; }
    // Everything found so far, in line order, the file as a whole last.
    std::vector<Finding> Findings() const;
    // The findings not on standard error yet, one "Configuration: ..." line each, each handed to
    // alsoTo as well when it is given (the traffic view).
    void ShowFindings(const std::function<void(std::string_view)>& alsoTo = {}) const;
    // The line the key is on in the file read, 0 when it is not there.
    std::size_t LineOf(std::string_view section, std::string_view key) const { return keyLine(section, key); }

    // Why the file cannot be read (a directory, a FIFO, missing, no permission), or nothing.
    static std::optional<std::string> UnreadableReason(const std::string& path);

private:
    void readSettings(const IniFile* ini);
    // The calls, the engine's address, the log file and the lists the settings name (SettingChecks.cpp).
    void checkSettings(const IniFile& ini);
    void checkCallList(const std::string& list, const char* section, const char* key);
    void loadCallList(const std::string& value, CallList& list, const char* name, const char* logText,
                      std::size_t line);
    std::string findIniFile() const;
    // 0 when the listener may be added; -1 when a port is missing or 0; else the number of the
    // listener it conflicts with.
    int conflictOf(std::int32_t in, std::int32_t out, const std::string& call, std::int32_t tcpPort) const;
    void addFinding(std::size_t line, bool error, std::string text, bool notice = true);
    // The line a key of the settings table is on, 0 when the file does not give it.
    std::size_t keyLine(std::string_view section, std::string_view key) const;
    // The line of the entry at that index of a section read whole.
    std::size_t entryLine(const std::vector<std::string> Settings::*lines, std::size_t index) const;

    const Logger& log_;
    NodeTables& tables_;
    std::string workingDirectory_;
    Settings settings_;
    std::vector<std::string> errors_;
    std::optional<Unreadable> unreadable_;
    std::string iniPath_;
    std::vector<Finding> findings_;
    std::vector<std::size_t> keyLines_;                 // by row of the settings table
    std::vector<std::vector<std::size_t>> entryLines_;  // by row of the sections table, by entry
    int aprsTokens_ = 0;
};

}  // namespace kestrel
