#pragma once
// Reading back what a Logger wrote, for tests that check log lines.
#include <string>
#include <vector>

namespace kestrel::test {

// Creates a new, empty file in the temporary directory and returns its path.
std::string TempLogFileName();

// The messages of the log file in order, each line without its CR LF and without the time stamp
// (the first two blank-separated fields). Hex dump lines carry no time stamp and are kept whole.
std::vector<std::string> LoggedMessages(const std::string& fileName);

// A temporary log file that is removed again when the test ends.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& FileName() const { return fileName_; }
    std::vector<std::string> Messages() const { return LoggedMessages(fileName_); }
    // The messages that begin with the prefix, in order.
    std::vector<std::string> MessagesStarting(const std::string& prefix) const;
    bool Logged(const std::string& message) const;

private:
    std::string fileName_;
};

}  // namespace kestrel::test
