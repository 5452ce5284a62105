/*
 * Makes temporary log files and reads them back as messages without time stamps. MessagesStarting
 * and Logged go through LoggedMessages, which reads the whole file anew on each call, so lines
 * added since the last call are seen.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include "log/Logger.h"

namespace kestrel::test {

std::string TempLogFileName()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX.log").string();
    // mkstemps replaces the six X's in place; 4 is the length of ".log" and has to change with the
    // suffix.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot create a temporary log file");
    close(fd);
    return pattern;
}

std::vector<std::string> LoggedMessages(const std::string& fileName)
{
    // A test that reads in the middle of a turn sees the lines written so far.
    WriteWaitingLogLines();
    std::ifstream file(fileName, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find("\r\n", start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // After a last line without CR LF this lands two past the end, which also ends the loop.
        start = end + 2;
        // Text after the second blank is kept: "D T a b" gives "a b". A line with fewer than two
        // blanks becomes an empty message but keeps its place.
        if (line.rfind(" |", 0) != 0) {
            const auto dateEnd = line.find(' ');
            const auto timeEnd = dateEnd == std::string::npos ? std::string::npos : line.find(' ', dateEnd + 1);
            line = timeEnd == std::string::npos ? std::string() : line.substr(timeEnd + 1);
        }
        messages.push_back(std::move(line));
    }
    return messages;
}

LogCapture::LogCapture() : fileName_(TempLogFileName()) {}

LogCapture::~LogCapture()
{
    std::remove(fileName_.c_str());
}

std::vector<std::string> LogCapture::MessagesStarting(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& line : Messages())
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

bool LogCapture::Logged(const std::string& message) const
{
    const auto lines = Messages();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

}  // namespace kestrel::test
