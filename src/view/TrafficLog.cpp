#include "view/TrafficLog.h"

#include <utility>

#include "log/Logger.h"

namespace kestrel {

TrafficLog::TrafficLog(std::string name) : pattern_(std::move(name)), dated_(pattern_.find('%') != std::string::npos)
{
    if (!dated_)
        name_ = pattern_;
}

TrafficLog::~TrafficLog()
{
    if (!name_.empty())
        CloseLogFile(name_);
}

std::string TrafficLog::DatedName(const std::string& pattern, std::time_t at)
{
    if (pattern.find('%') == std::string::npos)
        return pattern;
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr)
        return pattern;
    // strftime says 0 both for a name too long and for an empty one: the room grows until it fits.
    std::string made(pattern.size() + 64, '\0');
    for (int tries = 0; tries < 4; ++tries) {
        const std::size_t length = std::strftime(made.data(), made.size(), pattern.c_str(), &local);
        if (length > 0) {
            made.resize(length);
            return made;
        }
        made.resize(made.size() * 4);
    }
    return pattern;
}

const std::string& TrafficLog::FileName()
{
    if (!dated_)
        return name_;
    const std::time_t now = Now ? Now() : std::time(nullptr);
    if (now == namedAt_)
        return name_;
    namedAt_ = now;
    std::string named = DatedName(pattern_, now);
    if (named != name_) {
        // Yesterday's file is done with: it is not held open until another file takes its place.
        if (!name_.empty())
            CloseLogFile(name_);
        name_ = std::move(named);
    }
    return name_;
}

bool TrafficLog::Line(std::string_view text)
{
    line_.assign(text);
    line_ += '\n';
    AppendToLogFile(FileName(), line_);
    return true;
}

}  // namespace kestrel
