#pragma once
// The logging settings and routines every logging object carries: a debug switch, a trace level
// and a log file name. The file is held open and its name looked at again once a second, so the
// operator may read, rename (logrotate) or delete it while the node runs. The lines a turn of the
// loop writes leave in one write when the turn ends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrel {

class LogFloodGuard;

// Where a line comes from, for the flood guard: the address of the literal its text begins with,
// or, for a line built whole, a hash of its text (TextSource). Lines of one place share their source
// whatever values they name; 0 stands for "the line's text".
using LineSource = std::uintptr_t;

LineSource TextSource(std::string_view text);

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
    // A literal line is its own source.
    template <std::size_t Size>
    [[gnu::always_inline]] void PutLog(std::uint8_t level, const char (&message)[Size]) const
    {
        if (Logs(level))
            writeLine(level, message, true, reinterpret_cast<LineSource>(&message[0]));
    }
    // A line given in parts (texts, characters and numbers) is put together only when it is
    // written, so a line above the trace level costs no text building, and out of the caller's way:
    // the frame's path stays as lean as if the line were not there. A line whose first part is a
    // literal has that literal as its source, whatever the later parts say.
    template <typename First, typename Second, typename... Rest>
    void PutLog(std::uint8_t level, const First& first, const Second& second, const Rest&... rest) const
    {
        if (Logs(level)) [[unlikely]]
            putParts(level, sourceOf(first), first, second, rest...);
    }

    [[gnu::always_inline]] void DumpHex(std::uint8_t level, std::string_view data) const
    {
        if (Logs(level) && !data.empty())
            writeDump(data, {});
    }
    // The dump of the two pieces one after the other, as of one piece.
    [[gnu::always_inline]] void DumpHex(std::uint8_t level, std::string_view head, std::string_view tail) const
    {
        if (Logs(level) && (!head.empty() || !tail.empty()))
            writeDump(head, tail);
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

    // Takes the three settings and the flood guard of another object, as objects do from their creator.
    void CopySettings(const Logger& from);

    // The guard that bounds this logger's level-1 lines once the node runs; none: only identical
    // lines are merged.
    void SetFloodGuard(LogFloodGuard* guard) { floodGuard_ = guard; }
    LogFloodGuard* FloodGuard() const { return floodGuard_; }

    // Creates the file, or empties it when it exists.
    static void Truncate(const std::string& fileName);

    // False when the name is a FIFO, a device, a directory or anything else but a regular file: the
    // log is only ever a regular file, and such a name is never opened.
    static bool MayHoldLog(const std::string& fileName);

private:
    template <typename Part>
    static LineSource sourceOf(const Part& part)
    {
        if constexpr (std::is_array_v<Part>)
            return reinterpret_cast<LineSource>(&part[0]);
        else
            return 0;
    }

    // A line's text built in a buffer kept from line to line; one per depth, as writing a line may
    // write another (the flood guard's count).
    class LineBuffer {
    public:
        LineBuffer();
        ~LineBuffer();
        LineBuffer(const LineBuffer&) = delete;
        LineBuffer& operator=(const LineBuffer&) = delete;

    private:
        // Used when lines nest deeper than the kept buffers go.
        std::string own_;

    public:
        std::string& text;
    };

    template <typename... Parts>
    [[gnu::noinline, gnu::cold]] void putParts(std::uint8_t level, LineSource source, const Parts&... parts) const
    {
        LineBuffer line;
        (appendPart(line.text, parts), ...);
        writeLine(level, line.text, true, source);
    }

    template <typename Part>
    static void appendPart(std::string& line, const Part& part)
    {
        if constexpr (std::is_same_v<Part, char>)
            line += part;
        else if constexpr (std::is_integral_v<Part> && std::is_unsigned_v<Part>)
            appendNumber(line, static_cast<unsigned long long>(part));
        else if constexpr (std::is_integral_v<Part>)
            appendNumber(line, static_cast<long long>(part));
        else
            line += std::string_view(part);
    }
    static void appendNumber(std::string& line, long long number);
    static void appendNumber(std::string& line, unsigned long long number);

    void writeLine(std::uint8_t level, std::string_view message, bool escape = true, LineSource source = 0) const;
    void writeDump(std::string_view head, std::string_view tail) const;

    LogFloodGuard* floodGuard_ = nullptr;
};

// The text as a log line shows it: control characters in a visible form ("<0x0d>"), so text from
// outside can neither end a line nor start a false one.
std::string EscapedLogText(std::string_view text);

// The dump line of up to 16 bytes (more are not shown), 67 characters, without its line end.
std::string HexDumpLine(std::string_view bytes);
void AppendHexDumpLine(std::string& out, std::string_view bytes);

// The time stamp source of log lines; tests replace it to get stable lines.
using TimeStampSource = std::function<std::string()>;
void SetTimeStampSource(TimeStampSource source);
std::string CurrentTimeStamp();

// Log files stay open from line to line; their names are looked at again at most once a second on
// this clock (milliseconds, steady), which tests replace to move it by hand.
using LogCheckClock = std::function<std::int64_t()>;
void SetLogCheckClock(LogCheckClock clock);
// Closes the log files held open (the next line opens its file again).
void CloseLogFiles();
// Closes the one file held open under this name, what waits for it written first.
void CloseLogFile(const std::string& fileName);
// Appends text as it is (whole lines, their ends included) to a file held open as the log files
// are: only a regular file, its name looked at again once a second, a turn's text written at the
// turn's end. False when the file cannot be written (said once on standard error).
bool AppendToLogFile(const std::string& fileName, std::string_view text);
// Writes now the lines that wait for the end of the loop's turn.
void WriteWaitingLogLines();

}  // namespace kestrel
