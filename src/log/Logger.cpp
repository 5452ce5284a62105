#include "log/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/LogFloodGuard.h"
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

// One notice per process: a log that cannot be written must not flood standard error.
bool firstNotice()
{
    static bool reported = false;
    const bool first = !reported;
    reported = true;
    return first;
}

void reportWriteFailure(const std::string& fileName)
{
    if (firstNotice())
        PrintWithoutWaiting(2, "Kestrel: cannot write the log file %s; log lines are lost\n", fileName.c_str());
}

void reportNotRegular(const std::string& fileName)
{
    if (firstNotice())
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

void appendToFile(const std::string& fileName, const std::string& text)
{
    const int fd = openLog(fileName, O_APPEND);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, text);
    if (::close(fd) != 0 || !written)
        reportWriteFailure(fileName);
}

}  // namespace

void SetTimeStampSource(TimeStampSource source)
{
    timeStampSource() = std::move(source);
}

std::string CurrentTimeStamp()
{
    if (timeStampSource())
        return timeStampSource()();
    return LocalDateTimeText();
}

std::string HexDumpLine(std::string_view bytes)
{
    std::string hex;
    std::string chars;
    for (unsigned char byte : bytes) {
        hex += ByteToHex(byte);
        hex += ' ';
        chars += (byte >= 32 && byte <= 122) ? static_cast<char>(byte) : '.';
    }
    for (std::size_t i = bytes.size(); i < 16; ++i) {
        hex += "-- ";
        chars += ' ';
    }
    return " |" + hex + "|" + chars;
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
    const std::string escaped = escape && hasControl(message) ? EscapedLogText(message) : std::string();
    if (!escaped.empty())
        message = escaped;
    std::string stamp = CurrentTimeStamp();
    // A flood of one error (a broken engine, a station sending rubbish) writes the line once a
    // second, then how many copies the second held.
    RepeatedLine& last = lastErrorLine();
    const auto repeatsLast = [&] {
        return level == 1 && last.message == message && last.stamp == stamp && last.fileName == LogFileName;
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
    std::string text;
    if (again) {
        ++last.copies;
    } else {
        if (last.more > 0 && last.fileName == LogFileName)
            text = stamp + " " + last.message + " (repeated " + std::to_string(last.more) + " more times)\r\n";
        last.more = 0;
        last.copies = 1;
        last.fileName = LogFileName;
        last.stamp = stamp;
        last.message.assign(level == 1 ? message : std::string_view());
    }
    text += stamp;
    text += ' ';
    text += message;
    text += "\r\n";
    appendToFile(LogFileName, text);
}

void Logger::writeDump(std::string_view data) const
{
    std::string text;
    for (std::size_t at = 0; at < data.size(); at += 16) {
        text += HexDumpLine(data.substr(at, 16));
        text += "\r\n";
    }
    appendToFile(LogFileName, text);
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
