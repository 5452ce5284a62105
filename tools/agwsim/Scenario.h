#pragma once
// A scenario file for the simulator program: one timed step a line,
//   <seconds> frame <port> SRC>DST,PATH:info
//   <seconds> connect <port> STATION TOCALL
//   <seconds> send <port> STATION TOCALL text
//   <seconds> disconnect <port> STATION TOCALL
// Seconds count from the first registration; blank lines and lines starting with '#' are skipped.
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::sim {

struct ScenarioStep {
    enum class Action { Frame, Connect, Send, Disconnect };

    double seconds = 0;
    Action action = Action::Frame;
    int port = 1;
    std::string frame;  // Frame: the AX.25 frame
    std::string station;
    std::string toCall;
    std::string text;  // Send: the station's line, CR-terminated as a terminal sends it
    int line = 0;
};

// One line; nullopt with error set for a line that is not a step, nullopt with error empty for a
// blank or comment line.
std::optional<ScenarioStep> ParseScenarioLine(std::string_view line, std::string& error);

// All steps, sorted by time (steps at the same time keep their order). Each bad line adds
// "line N: why" to errors; the good lines are still returned.
std::vector<ScenarioStep> ParseScenario(std::istream& in, std::vector<std::string>& errors);

}  // namespace kestrel::sim
