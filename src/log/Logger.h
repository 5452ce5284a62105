#pragma once
// The logging settings and routines every logging object carries: a debug switch, a trace level
// and a log file name. The file is opened for each line and closed again, so the operator may
// read, rename or delete it while the node runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrel {

class Logger {
public:
    Logger() = default;
    Logger(std::string debug, int trace, std::string fileName)
        : Debug(std::move(debug)), Trace(trace), LogFileName(std::move(fileName))
    {
    }

    std::string Debug;
    int Trace = 1;
    std::string LogFileName;

    // The level is checked here, in the caller: most calls on a frame's way are above the trace level.
    [[gnu::always_inline]] void PutLog(std::uint8_t level, std::string_view message) const
    {
        if (Logs(level))
            writeLine(level, message);
    }
    // A line given in parts (texts, characters and numbers) is put together only when it is
    // written, so a line above the trace level costs no text building, and out of the caller's way:
    // the frame's path stays as lean as if the line were not there.
    template <typename First, typename Second, typename... Rest>
    void PutLog(std::uint8_t level, const First& first, const Second& second, const Rest&... rest) const
    {
        if (Logs(level)) [[unlikely]]
            putParts(level, first, second, rest...);
    }

    [[gnu::always_inline]] void DumpHex(std::uint8_t level, std::string_view data) const
    {
        if (Logs(level) && !data.empty())
            writeDump(data);
    }

    // A line of the node's own that holds control characters on purpose (the console texts of
    // the configuration block end in CR): written as it is, where every other line shows them.
    void PutLogAsIs(std::uint8_t level, std::string_view message) const
    {
        if (Logs(level))
            writeLine(level, message, false);
    }

    // Whether a line of this level would be written; lets callers skip building costly texts.
    // The level first: most lines of a frame are above the usual trace level, and that test is cheapest.
    [[gnu::always_inline]] bool Logs(std::uint8_t level) const
    {
        return level <= Trace && Debug.size() == 3 && Debug[0] == 'Y' && Debug[1] == 'E' && Debug[2] == 'S';
    }

    // Runs an operation that must not let a failure out of its object: what it throws is caught
    // and written as the failure line at level 1 ("{L2} Exception on module Write"), and the
    // operation then gives the fallback.
    template <typename Body>
    void Guard(std::string_view failureLine, Body&& body) const
    {
        try {
            body();
        } catch (...) {
            PutLog(1, failureLine);
        }
    }
    template <typename Result, typename Body>
    Result Guard(std::string_view failureLine, Result fallback, Body&& body) const
    {
        try {
            return body();
        } catch (...) {
            PutLog(1, failureLine);
            return fallback;
        }
    }

    // Takes the three settings of another object, as objects do from their creator.
    void CopySettings(const Logger& from);

    // Creates the file, or empties it when it exists.
    static void Truncate(const std::string& fileName);

    // False when the name is a FIFO, a device, a directory or anything else but a regular file: the
    // log is only ever a regular file, and such a name is never opened.
    static bool MayHoldLog(const std::string& fileName);

private:
    template <typename... Parts>
    [[gnu::noinline, gnu::cold]] void putParts(std::uint8_t level, const Parts&... parts) const
    {
        std::string line;
        (appendPart(line, parts), ...);
        writeLine(level, line);
    }

    template <typename Part>
    static void appendPart(std::string& line, const Part& part)
    {
        if constexpr (std::is_same_v<Part, char>)
            line += part;
        else if constexpr (std::is_integral_v<Part>)
            line += std::to_string(part);
        else
            line += std::string_view(part);
    }

    void writeLine(std::uint8_t level, std::string_view message, bool escape = true) const;
    void writeDump(std::string_view data) const;
};

// The text as a log line shows it: control characters in a visible form ("<0x0d>"), so text from
// outside can neither end a line nor start a false one.
std::string EscapedLogText(std::string_view text);

// The dump lines of data, each 67 characters, without line ends.
std::string HexDumpLine(std::string_view bytes);

// The time stamp source of log lines; tests replace it to get stable lines.
using TimeStampSource = std::function<std::string()>;
void SetTimeStampSource(TimeStampSource source);
std::string CurrentTimeStamp();

}  // namespace kestrel
