#pragma once
// Every value the node reads from KESTREL.INI, and the lists and tables built from it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

constexpr const char* NodeVersion = "0.97A Beta";
constexpr int MaxListeners = 100;
constexpr int MaxListEntries = 20;

struct Listener {
    std::int32_t inPort = 0;  // 0: free entry
    std::int32_t outPort = 0;
    std::string call;
    std::string alias;
    std::uint8_t aprs = 0;
    std::uint8_t router = 0;
    std::uint8_t tcp = 0;
    std::int32_t tcpPort = 0;
    std::uint8_t auth = 255;
};

struct AliasPair {
    std::string alias;
    std::string replacement;
};

using CallList = std::array<std::string, MaxListEntries>;

// The values as read; the column "without the file" is what they hold before reading.
struct Settings {
    std::string ipAddress;
    int tcpPort = 0;
    std::string debug;
    int trace = 0;
    std::string logFile;
    std::string mode;
    std::string callsign;
    std::string deny;
    std::string allow;
    bool reconnect = false;
    std::string welcome;
    std::string goodbye;
    std::string prompt;
    int cliTimeout = 0;
    bool cliActive = false;
    std::string beaconId;
    int beaconEvery = 0;
    std::string beaconText;
    bool beaconVerbose = false;
    int wormTimeout = 0;
    bool wormAutosave = false;
    bool wormDynamic = false;
    std::string aprsAlias;
    std::string uiFlood;
    std::string uiTrace;
    bool uiOnly = false;
    bool subAlias = false;
    bool widenN = false;
    bool tracenN = false;
    int brutusTimeout = 0;
    int brutusKeep = 0;
    std::vector<std::string> listenerLines;
    std::vector<std::string> routeLines;
    std::vector<std::string> aliasLines;
};

}  // namespace kestrel
