/*
 * Turns scenario text into timed steps. ParseScenario reads line by line and hands each to
 * ParseScenarioLine, which takes words off the front with nextWord and leaves the remainder for
 * rest, so frame info and sent text may contain spaces. The error string tells a bad line from a
 * blank or comment line. Bad lines are collected with their numbers, and the good steps are sorted
 * by time at the end.
 */
#include "agwsim/Scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "agwsim/FrameText.h"

namespace kestrel::sim {

namespace {

bool blank(char c)
{
    // CR counts as blank so that files with CRLF line ends parse the same.
    return c == ' ' || c == '\t' || c == '\r';
}

// Takes the next blank-separated word off text.
std::string_view nextWord(std::string_view& text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !blank(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::string_view rest(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool parseSeconds(std::string_view word, double& seconds)
{
    if (word.empty() || word.size() > 32)
        return false;
    // strtod needs a terminated string, which a view does not promise.
    const std::string text(word);
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // The whole word must be used up, so "1.5x" fails; isfinite turns away "inf" and "nan", which
    // strtod accepts.
    return end == text.c_str() + text.size() && std::isfinite(seconds) && seconds >= 0;
}

bool parsePort(std::string_view word, int& port)
{
    // Three digits keep the value at 999 or less; whether the simulator has such a port is not
    // checked here.
    if (word.empty() || word.size() > 3)
        return false;
    port = 0;
    for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1;
}

}  // namespace

std::optional<ScenarioStep> ParseScenarioLine(std::string_view line, std::string& error)
{
    // ParseScenario passes the same string for each line, so an old error must not survive into a
    // blank line.
    error.clear();
    std::string_view text = line;
    const std::string_view first = nextWord(text);
    if (first.empty() || first.front() == '#')
        return std::nullopt;

    ScenarioStep step;
    if (!parseSeconds(first, step.seconds)) {
        error = "bad time \"" + std::string(first) + "\"";
        return std::nullopt;
    }
    const std::string_view action = nextWord(text);
    const std::string_view port = nextWord(text);
    // The port is checked before the action, so a line wrong in both reports the port.
    if (!parsePort(port, step.port)) {
        error = "bad port \"" + std::string(port) + "\"";
        return std::nullopt;
    }
    if (action == "frame") {
        step.action = ScenarioStep::Action::Frame;
        const auto frame = FrameFromText(rest(text));
        if (!frame) {
            error = "bad frame \"" + std::string(rest(text)) + "\"";
            return std::nullopt;
        }
        step.frame = *frame;
        return step;
    }
    if (action == "connect")
        step.action = ScenarioStep::Action::Connect;
    else if (action == "send")
        step.action = ScenarioStep::Action::Send;
    else if (action == "disconnect")
        step.action = ScenarioStep::Action::Disconnect;
    else {
        error = "unknown action \"" + std::string(action) + "\"";
        return std::nullopt;
    }
    step.station = nextWord(text);
    step.toCall = nextWord(text);
    if (step.station.empty() || step.toCall.empty()) {
        error = "station and call expected";
        return std::nullopt;
    }
    if (step.action == ScenarioStep::Action::Send) {
        // Blanks around the text are dropped, those inside it stay. With no text at all the
        // station sends a lone CR.
        step.text = std::string(rest(text)) + "\r";
    } else if (!rest(text).empty()) {
        error = "unexpected \"" + std::string(rest(text)) + "\"";
        return std::nullopt;
    }
    return step;
}

std::vector<ScenarioStep> ParseScenario(std::istream& in, std::vector<std::string>& errors)
{
    std::vector<ScenarioStep> steps;
    std::string line;
    std::string error;
    // Blank and comment lines count too, so the number matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto step = ParseScenarioLine(line, error)) {
            step->line = number;
            steps.push_back(std::move(*step));
        } else if (!error.empty()) {
            errors.push_back("line " + std::to_string(number) + ": " + error);
        }
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const ScenarioStep& a, const ScenarioStep& b) { return a.seconds < b.seconds; });
    return steps;
}

}  // namespace kestrel::sim
