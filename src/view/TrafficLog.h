#pragma once
// TrafficLog: the traffic view's lines in a file, the record of the air a service keeps while
// nobody watches its standard output. The file is held open as the log files are (Logger's
// AppendToLogFile): only a regular file, appended to, its name looked at again at most once a
// second so a file moved away (logrotate) or deleted is followed by a new one; a turn's lines
// leave in one write at the turn's end, and a turn that writes more than 64 KiB writes it at once.
// A regular file never holds the node up, and takes every line.
//
// A name holding strftime's conversions (traffic-%Y-%m-%d.log) gives a file per day, as Dire
// Wolf's daily log does: the name is made again from the local time whenever the second changes,
// and the file of the name left behind is closed.
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

class TrafficLog {
public:
    explicit TrafficLog(std::string name);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Appends one line (the new-line is added). A line that cannot be written is lost (said once
    // on standard error); the view never counts it, as it would a screen's.
    bool Line(std::string_view text);

    // The name the next line goes to.
    const std::string& FileName();

    // The clock of a dated name; when not set, the wall clock.
    std::function<std::time_t()> Now;

    // The name made from a dated pattern for a local time; the pattern itself when it holds no '%'.
    static std::string DatedName(const std::string& pattern, std::time_t at);

private:
    std::string pattern_;
    bool dated_ = false;
    std::string name_;
    std::time_t namedAt_ = -1;
    // The line with its new-line, its room kept from line to line.
    std::string line_;
};

}  // namespace kestrel
