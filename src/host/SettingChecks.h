#pragma once
// The checks of what the settings name, besides their ranges: the calls (as AX.25 carries them),
// the engine's address, the log file's directory, the lists. Each gives what is wrong as the
// text of a finding, or nothing; the configuration adds the line.
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Why a call the configuration names cannot go on the air as it is written (in either case), or
// nothing: "is not an AX.25 call (...)".
std::optional<std::string> CallProblem(std::string_view call);

// N0CALL and NOCALL, with any SSID, are the calls of examples, never an operator's own: that the
// node would transmit under one, or nothing.
std::optional<std::string> PlaceholderProblem(std::string_view call);

// An IP address (4 or 6), or a host name with its domain as DNS writes one (labels of letters,
// digits and hyphens, not all digits at the end), or localhost. Nothing is looked up.
bool IsAddressOrHostName(std::string_view host);

// Why the node could not write its log at the path, or nothing: its directory missing or not
// writable, the file there but not writable.
std::optional<std::string> LogFileProblem(const std::string& path);

// A comma-separated list whose entry holds a blank ("N1ABC N1ABC-1"): that entry, or nothing.
std::optional<std::string> EntryWithBlank(std::string_view list);

}  // namespace kestrel
