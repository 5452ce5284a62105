#include "log/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "log/LogFloodGuard.h"
#include "platform/EventLoop.h"
#include "platform/LocalTime.h"
#include "platform/NonBlockingWriter.h"
#include "text/Hex.h"

namespace kestrel {

namespace {

TimeStampSource& timeStampSource()
{
    static TimeStampSource source;
    return source;
}

// One notice per file and process: a log that cannot be written must not flood standard error,
// nor keep the notice of another file (the traffic log beside KESTREL.LOG) from being said.
bool firstNotice(const std::string& fileName)
{
    constexpr std::size_t MaxNoticed = 16;
    static std::vector<std::string> noticed;
    if (std::find(noticed.begin(), noticed.end(), fileName) != noticed.end() || noticed.size() >= MaxNoticed)
        return false;
    noticed.push_back(fileName);
    return true;
}

void reportWriteFailure(const std::string& fileName)
{
    if (firstNotice(fileName))
        PrintWithoutWaiting(2, "Kestrel: cannot write the log file %s; log lines are lost\n", fileName.c_str());
}

void reportNotRegular(const std::string& fileName)
{
    if (firstNotice(fileName))
        PrintWithoutWaiting(2, "Kestrel: the log file %s is not a regular file; log lines are lost\n",
                            fileName.c_str());
}

// Opening a FIFO for writing waits for a reader, so the open does not wait, and the open file is
// checked again in case something else took the name after the first look.
int openLog(const std::string& fileName, int flags)
{
    if (!Logger::MayHoldLog(fileName)) {
        reportNotRegular(fileName);
        return -1;
    }
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, 0666);
    if (fd < 0) {
        reportWriteFailure(fileName);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reportNotRegular(fileName);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

LogCheckClock& logCheckClock()
{
    static LogCheckClock clock;
    return clock;
}

std::int64_t checkNowMs()
{
    if (logCheckClock())
        return logCheckClock()();
    // The loop reads the clock once a turn.
    if (const EventLoop* loop = EventLoop::Current())
        return loop->NowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A log file held open from line to line. Its name is looked at again at most once a second: a
// file moved away (logrotate), deleted or replaced is followed by the file now under the name. A
// file truncated in place needs nothing: it is written at its end (O_APPEND).
// While the loop runs handlers, a file's lines wait in its entry and leave in one write at the
// turn's end.
struct OpenLog {
    std::string name;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t checkedMs = 0;
    std::uint64_t used = 0;
    std::string waiting;
};

constexpr std::size_t MaxOpenLogs = 8;
constexpr std::int64_t CheckEveryMs = 1000;
// A turn that writes more than this writes it out at once.
constexpr std::size_t MaxWaiting = 64 * 1024;

void writeWaiting(OpenLog& log)
{
    if (log.waiting.empty())
        return;
    if (!writeAll(log.fd, log.waiting))
        reportWriteFailure(log.name);
    log.waiting.clear();
}

void closeLog(OpenLog& log)
{
    writeWaiting(log);
    ::close(log.fd);
}

// The files held open; what waits in them is written when the thread ends (std::exit included).
struct OpenLogs {
    std::vector<OpenLog> logs;
    OpenLogs() = default;
    OpenLogs(const OpenLogs&) = delete;
    OpenLogs& operator=(const OpenLogs&) = delete;
    ~OpenLogs()
    {
        for (OpenLog& log : logs)
            closeLog(log);
    }
};

std::vector<OpenLog>& openLogs()
{
    thread_local OpenLogs open;
    return open.logs;
}

void writeAllWaiting()
{
    for (OpenLog& log : openLogs())
        writeWaiting(log);
}

// The time stamp of a turn's lines, taken once a turn.
struct TurnStamp {
    std::string text;
    bool taken = false;
};

TurnStamp& turnStamp()
{
    thread_local TurnStamp stamp;
    return stamp;
}

void endOfTurn()
{
    writeAllWaiting();
    turnStamp().taken = false;
}

bool sameFile(const OpenLog& log)
{
    struct stat byName {};
    return ::stat(log.name.c_str(), &byName) == 0 && S_ISREG(byName.st_mode) && byName.st_dev == log.device &&
           byName.st_ino == log.inode;
}

OpenLog* openLogFor(const std::string& fileName)
{
    static std::uint64_t uses = 0;
    std::vector<OpenLog>& logs = openLogs();
    const std::int64_t now = checkNowMs();
    for (auto log = logs.begin(); log != logs.end(); ++log) {
        if (log->name != fileName)
            continue;
        log->used = ++uses;
        if (now - log->checkedMs < CheckEveryMs)
            return &*log;
        log->checkedMs = now;
        if (sameFile(*log))
            return &*log;
        // What waits was written before the name moved: it goes to the file it was written to.
        closeLog(*log);
        logs.erase(log);
        break;
    }
    const int fd = openLog(fileName, O_APPEND);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (logs.size() >= MaxOpenLogs) {
        const auto oldest = std::min_element(logs.begin(), logs.end(),
                                             [](const OpenLog& a, const OpenLog& b) { return a.used < b.used; });
        closeLog(*oldest);
        logs.erase(oldest);
    }
    logs.push_back({fileName, fd, info.st_dev, info.st_ino, now, ++uses, {}});
    return &logs.back();
}

// Whole lines only: O_APPEND keeps the lines of every writer of the file whole and in turn. In a
// handler of the loop they wait for the turn's end (a crash loses that turn's lines at most);
// elsewhere they are written at once. Lines are put straight into the waiting text.
void lineAppended(OpenLog& log)
{
    EventLoop* loop = EventLoop::Current();
    if (loop == nullptr || log.waiting.size() >= MaxWaiting)
        writeWaiting(log);
    else
        loop->AtTurnEnd(&endOfTurn);
}

std::string_view currentStamp()
{
    TurnStamp& stamp = turnStamp();
    if (timeStampSource()) {
        stamp.text = timeStampSource()();
        return stamp.text;
    }
    EventLoop* loop = EventLoop::Current();
    if (loop == nullptr)
        return LocalDateTimeView();
    if (!stamp.taken) {
        stamp.text.assign(LocalDateTimeView());
        stamp.taken = true;
        loop->AtTurnEnd(&endOfTurn);
    }
    return stamp.text;
}

}  // namespace

void SetLogCheckClock(LogCheckClock clock)
{
    logCheckClock() = std::move(clock);
}

void WriteWaitingLogLines()
{
    writeAllWaiting();
}

void CloseLogFiles()
{
    for (OpenLog& log : openLogs())
        closeLog(log);
    openLogs().clear();
}

void CloseLogFile(const std::string& fileName)
{
    std::vector<OpenLog>& logs = openLogs();
    const auto log = std::find_if(logs.begin(), logs.end(), [&](const OpenLog& open) { return open.name == fileName; });
    if (log == logs.end())
        return;
    closeLog(*log);
    logs.erase(log);
}

bool AppendToLogFile(const std::string& fileName, std::string_view text)
{
    OpenLog* log = openLogFor(fileName);
    if (log == nullptr)
        return false;
    log->waiting += text;
    lineAppended(*log);
    return true;
}

void SetTimeStampSource(TimeStampSource source)
{
    timeStampSource() = std::move(source);
}

std::string CurrentTimeStamp()
{
    return std::string(currentStamp());
}

std::string HexDumpLine(std::string_view bytes)
{
    std::string line;
    AppendHexDumpLine(line, bytes);
    return line;
}

void AppendHexDumpLine(std::string& out, std::string_view bytes)
{
    // The line of no bytes, then each byte put in its two places: built on the stack, added at once.
    static constexpr char empty[] = " |-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- |                ";
    static const char digits[] = "0123456789ABCDEF";
    constexpr std::size_t Width = 16;
    constexpr std::size_t HexAt = 2;
    constexpr std::size_t ShownAt = HexAt + 3 * Width + 1;
    char line[sizeof empty - 1];
    static_assert(sizeof line == ShownAt + Width);
    std::memcpy(line, empty, sizeof line);
    const std::size_t count = std::min(bytes.size(), Width);
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        line[HexAt + 3 * i] = digits[byte >> 4];
        line[HexAt + 3 * i + 1] = digits[byte & 0x0F];
        line[ShownAt + i] = (byte >= 32 && byte <= 122) ? static_cast<char>(byte) : '.';
    }
    out.append(line, sizeof line);
}

std::string EscapedLogText(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "<0x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
            out += '>';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// A few copies of one error line a second are written, as a correct peer may cause them; the
// rest of a flood is counted.
constexpr long CopiesWritten = 5;

// The last level-1 line written, how many copies of it its second held, and how many of those
// were only counted.
struct RepeatedLine {
    std::string fileName;
    std::string message;
    std::string stamp;
    long copies = 0;
    long more = 0;
};

RepeatedLine& lastErrorLine()
{
    static RepeatedLine line;
    return line;
}

bool hasControl(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

void Logger::writeLine(std::uint8_t level, std::string_view message, bool escape, LineSource source) const
{
    std::string escaped;
    if (escape && hasControl(message)) {
        escaped = EscapedLogText(message);
        message = escaped;
    }
    // A flood of one error (a broken engine, a station sending rubbish) writes the line once a
    // second, then how many copies the second held.
    RepeatedLine& last = lastErrorLine();
    const auto repeatsLast = [&] {
        return level == 1 && last.message == message && last.stamp == currentStamp() && last.fileName == LogFileName;
    };
    if (repeatsLast() && last.copies >= CopiesWritten) {
        ++last.copies;
        ++last.more;
        return;
    }
    // Varying lines of one source are bounded by the node's guard; it may write the count of the
    // source's last second first, so whether this line repeats the last one is asked again.
    if (level == 1 && floodGuard_ != nullptr && floodGuard_->Running() &&
        !floodGuard_->Admit(source != 0 ? source : TextSource(message), LogFileName, message))
        return;
    const bool again = repeatsLast();
    const std::string_view stamp = currentStamp();
    OpenLog* log = openLogFor(LogFileName);
    if (again) {
        ++last.copies;
    } else {
        if (last.more > 0 && last.fileName == LogFileName && log != nullptr) {
            std::string& out = log->waiting;
            out += stamp;
            out += ' ';
            out += last.message;
            out += " (repeated ";
            appendNumber(out, static_cast<long long>(last.more));
            out += " more times)\r\n";
        }
        last.more = 0;
        last.copies = 1;
        last.fileName = LogFileName;
        last.stamp = stamp;
        last.message.assign(level == 1 ? message : std::string_view());
    }
    if (log == nullptr)
        return;
    std::string& out = log->waiting;
    out += stamp;
    out += ' ';
    out += message;
    out += "\r\n";
    lineAppended(*log);
}

void Logger::writeDump(std::string_view head, std::string_view tail) const
{
    OpenLog* log = openLogFor(LogFileName);
    if (log == nullptr)
        return;
    std::string& out = log->waiting;
    // Sixteen bytes a line; a line may take its bytes from both pieces.
    char joined[16];
    while (!head.empty() || !tail.empty()) {
        std::string_view bytes;
        if (head.size() >= 16 || tail.empty()) {
            bytes = head.substr(0, 16);
            head.remove_prefix(bytes.size());
        } else if (head.empty()) {
            bytes = tail.substr(0, 16);
            tail.remove_prefix(bytes.size());
        } else {
            const std::size_t fromHead = head.size();
            const std::size_t fromTail = std::min<std::size_t>(16 - fromHead, tail.size());
            std::copy(head.begin(), head.end(), joined);
            std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(fromTail), joined + fromHead);
            bytes = std::string_view(joined, fromHead + fromTail);
            head = {};
            tail.remove_prefix(fromTail);
        }
        AppendHexDumpLine(out, bytes);
        out += "\r\n";
    }
    lineAppended(*log);
}

namespace {

constexpr std::size_t KeptLineBuffers = 4;

struct LineBuffers {
    std::array<std::string, KeptLineBuffers> kept;
    std::size_t depth = 0;
};

LineBuffers& lineBuffers()
{
    thread_local LineBuffers buffers;
    return buffers;
}

}  // namespace

Logger::LineBuffer::LineBuffer()
    : text(lineBuffers().depth < KeptLineBuffers ? lineBuffers().kept[lineBuffers().depth] : own_)
{
    ++lineBuffers().depth;
    text.clear();
}

Logger::LineBuffer::~LineBuffer()
{
    --lineBuffers().depth;
}

void Logger::appendNumber(std::string& line, long long number)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    line.append(digits, end);
}

void Logger::appendNumber(std::string& line, unsigned long long number)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    line.append(digits, end);
}

void Logger::CopySettings(const Logger& from)
{
    Debug = from.Debug;
    Trace = from.Trace;
    LogFileName = from.LogFileName;
    floodGuard_ = from.floodGuard_;
}

LineSource TextSource(std::string_view text)
{
    // FNV-1a; never 0, which stands for "no source given".
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash != 0 ? static_cast<LineSource>(hash) : 1;
}

void Logger::Truncate(const std::string& fileName)
{
    // A start that empties the log looks at the name afresh: a file held open may be one moved away.
    CloseLogFile(fileName);
    const int fd = openLog(fileName, O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

bool Logger::MayHoldLog(const std::string& fileName)
{
    // A name that cannot be looked at is left to the open, which says why it fails.
    struct stat info {};
    return ::stat(fileName.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

}  // namespace kestrel
