#pragma once
// Every value the node reads from KESTREL.INI, as read.
#include <string>
#include <vector>

#include "node/NodeTables.h"

namespace kestrel {

constexpr const char* NodeVersion = "0.97A Beta";

// The values as read; the column "without the file" is what they hold before reading. What the
// node's tables keep as a whole is read into the tables' own struct.
struct Settings {
    std::string ipAddress;
    int tcpPort = 0;
    std::string debug;
    int trace = 0;
    std::string logFile;
    int logKeep = 0;         // the logs of earlier runs kept as LOGFILE.1 ...; 0: the log is emptied
    std::string trafficLog;  // the file the traffic view's lines go to as well; empty: none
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
    std::string sysop;  // the calls that may change the node from the console; empty: every station
    std::string beaconId;
    int beaconEvery = 0;
    std::string beaconText;
    bool beaconVerbose = false;
    int wormTimeout = 0;
    bool wormAutosave = false;
    bool wormDynamic = false;
    std::string wormBind;   // the local address of worm servers and clients; empty: all
    std::string wormAllow;  // the peer addresses worm servers accept; empty: every peer
    std::string aprsAlias;
    AprsRules aprs;  // handed to the tables as it is
    int brutusTimeout = 0;
    int brutusKeep = 0;
    std::string smartHandOver;  // EAGER or AX25
    std::vector<std::string> listenerLines;
    std::vector<std::string> routeLines;
    std::vector<std::string> aliasLines;
};

}  // namespace kestrel
