#include "log/LogFloodGuard.h"

#include <algorithm>
#include <limits>

namespace kestrel {

namespace {

constexpr std::int64_t SecondMs = 1000;

}  // namespace

LogFloodGuard::LogFloodGuard(EventLoop& loop) : loop_(loop), countTimer_(loop, SecondMs, false)
{
    countTimer_.OnTimer = [this] { writeEndedCounts(); };
}

bool LogFloodGuard::Admit(LineSource key, const std::string& fileName, std::string_view line)
{
    if (!running_)
        return true;
    const std::int64_t now = loop_.NowMs();
    Source& source = find(key);
    if (now - source.secondStartMs >= SecondMs) {
        if (source.leftOut > 0)
            writeCount(source);
        source.secondStartMs = now;
        source.written = 0;
    }
    if (source.written < LinesPerSecond) {
        ++source.written;
        return true;
    }
    ++source.leftOut;
    source.lastLine.assign(line);
    source.fileName.assign(fileName);
    if (!countTimer_.Enabled())
        scheduleCounts();
    return false;
}

void LogFloodGuard::Flush()
{
    for (Source& source : sources_)
        if (source.leftOut > 0)
            writeCount(source);
    countTimer_.SetEnabled(false);
}

// A tiny table looked through in turn: found, a free row, or the row used longest ago, whose
// count is written before the row is given to the new source.
LogFloodGuard::Source& LogFloodGuard::find(LineSource key)
{
    Source* oldest = &sources_[0];
    for (Source& source : sources_) {
        if (source.key == key) {
            source.lastUse = ++uses_;
            return source;
        }
        if (source.lastUse < oldest->lastUse)
            oldest = &source;
    }
    if (oldest->leftOut > 0)
        writeCount(*oldest);
    oldest->key = key;
    oldest->lastUse = ++uses_;
    oldest->secondStartMs = std::numeric_limits<std::int64_t>::min() / 2;
    oldest->written = 0;
    return *oldest;
}

void LogFloodGuard::writeCount(Source& source)
{
    const std::string line = source.lastLine + " (" + std::to_string(source.leftOut) + " more lines like it left out)";
    source.leftOut = 0;
    // Written past the guard, but through the identical-line merge like every other line.
    const Logger plain("YES", 1, source.fileName);
    plain.PutLog(1, line);
}

void LogFloodGuard::writeEndedCounts()
{
    const std::int64_t now = loop_.NowMs();
    for (Source& source : sources_)
        if (source.leftOut > 0 && now - source.secondStartMs >= SecondMs)
            writeCount(source);
    scheduleCounts();
}

// The timer is set for the end of the earliest second that holds a count.
void LogFloodGuard::scheduleCounts()
{
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const Source& source : sources_)
        if (source.leftOut > 0)
            earliest = std::min(earliest, source.secondStartMs + SecondMs);
    if (earliest == std::numeric_limits<std::int64_t>::max()) {
        countTimer_.SetEnabled(false);
        return;
    }
    const std::int64_t wait = std::max<std::int64_t>(1, earliest - loop_.NowMs());
    countTimer_.SetInterval(static_cast<int>(wait));
    countTimer_.SetEnabled(true);
}

}  // namespace kestrel
