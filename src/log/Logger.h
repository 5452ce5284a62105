#pragma once
// The logging settings and routines every logging object carries: a debug switch, a trace level
// and a log file name. The file is opened for each line and closed again, so the operator may
// read, rename or delete it while the node runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

class Logger {
public:
    Logger() = default;
    Logger(std::string debug, int trace, std::string fileName)
        : Debug(std::move(debug)), Trace(trace), LogFileName(std::move(fileName)) {}

    std::string Debug;
    int Trace = 1;
    std::string LogFileName;

    void PutLog(std::uint8_t level, std::string_view message) const;
    void DumpHex(std::uint8_t level, std::string_view data) const;

    // Whether a line of this level would be written; lets callers skip building costly texts.
    // The level first: most lines of a frame are above the usual trace level, and that test is cheapest.
    bool Logs(std::uint8_t level) const { return level <= Trace && Debug == "YES"; }

    // Takes the three settings of another object, as objects do from their creator.
    void CopySettings(const Logger& from);

    // Creates the file, or empties it when it exists.
    static void Truncate(const std::string& fileName);
};

// The dump lines of data, each 67 characters, without line ends.
std::string HexDumpLine(std::string_view bytes);

// The time stamp source of log lines; tests replace it to get stable lines.
using TimeStampSource = std::function<std::string()>;
void SetTimeStampSource(TimeStampSource source);
std::string CurrentTimeStamp();

}  // namespace kestrel
