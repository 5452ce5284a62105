#include "log/Logger.h"

#include <cstdio>

#include "platform/LocalTime.h"
#include "text/HexStr.h"

namespace kestrel {

namespace {

TimeStampSource& timeStampSource()
{
    static TimeStampSource source;
    return source;
}

// One notice per process: a log that cannot be written must not flood standard error.
void reportWriteFailure(const std::string& fileName)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "Kestrel: cannot write the log file %s; log lines are lost\n", fileName.c_str());
}

void appendToFile(const std::string& fileName, const std::string& text)
{
    std::FILE* file = std::fopen(fileName.c_str(), "ab");
    if (file == nullptr) {
        reportWriteFailure(fileName);
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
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

void Logger::writeLine(std::string_view message) const
{
    std::string line = CurrentTimeStamp();
    line += ' ';
    line += message;
    line += "\r\n";
    appendToFile(LogFileName, line);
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
}

void Logger::Truncate(const std::string& fileName)
{
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        reportWriteFailure(fileName);
        return;
    }
    std::fclose(file);
}

}  // namespace kestrel
