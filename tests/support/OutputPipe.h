#pragma once
// A pipe standing in for standard output: the code under test writes to one end, the test reads
// the other without waiting.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrel::test {

class OutputPipe {
public:
    // capacity: the pipe's buffer in bytes (a page at least), so that a test can fill it.
    explicit OutputPipe(int capacity = 0)
    {
        if (pipe2(fds_, O_CLOEXEC) != 0)
            return;
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        if (capacity > 0)
            fcntl(fds_[1], F_SETPIPE_SZ, capacity);
    }
    ~OutputPipe()
    {
        CloseReader();
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    int Writer() const { return fds_[1]; }
    // Bytes written and not read yet; -1 once the reader is closed.
    int Waiting() const
    {
        int count = 0;
        return fds_[0] >= 0 && ioctl(fds_[0], FIONREAD, &count) == 0 ? count : -1;
    }
    std::string Read()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t count; fds_[0] >= 0 && (count = read(fds_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    // What was written since the last read, line by line.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        const std::string text = Read();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    // The writer's next write then fails, as when whoever read standard output has gone.
    void CloseReader()
    {
        if (fds_[0] >= 0)
            close(fds_[0]);
        fds_[0] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace kestrel::test
