#pragma once
// The node's tables and modes, built from the configuration by the host and read by the objects
// that decide what the node does with a frame or a command. Plain values; the host owns them.
#include <array>
#include <cstdint>
#include <string>

namespace kestrel {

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

// Entries are filled from the front; the first empty one ends the list.
using CallList = std::array<std::string, MaxListEntries>;
using ListenerTable = std::array<Listener, MaxListeners>;
using AliasSubstTable = std::array<AliasPair, MaxListEntries>;

// The APRS rules of listeners marked APRS.
struct AprsRules {
    std::string uiFlood;  // the WIDEn-N word, compared on its first four characters
    std::string uiTrace;  // the TRACEn-N word, compared on its first five characters
    bool uiOnly = false;
    bool subAlias = false;
    bool widenN = false;
    bool tracenN = false;
    // A counted alias whose last hop this node uses leaves as the node's call, marked repeated.
    bool callOnLastHop = false;
    // A frame whose source is the node's call is never repeated, on any listener.
    bool dropOwn = false;
    // A frame on the APRS road repeated less than this many seconds ago is not repeated; 0: off.
    int dupeSeconds = 0;

    bool operator==(const AprsRules&) const = default;
};

struct NodeTables {
    std::string NodeCall;
    ListenerTable Listeners{};
    CallList AllowList{};
    CallList DenyList{};
    CallList AliasList{};
    AliasSubstTable AliasSubst{};
    AprsRules Aprs;
    // The modes; the console may change them while the node runs.
    bool Brutus = false;
    bool Smart = false;
};

}  // namespace kestrel
