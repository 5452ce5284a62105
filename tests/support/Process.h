#pragma once
// A child process for integration tests: started with its output sent to files, signalled, waited
// for with a bound.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

class Process {
public:
    // Starts program with args; stdout and stderr go to files in outputDir.
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& outputDir);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // The exit status (as from waitpid), or -1 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit);
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string stdoutPath_;
    std::string stderrPath_;
};

// Polls until done() is true or the limit passes; for waiting on another process, not on the node's clock.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Polls done() without pausing, for a state of another process that may last only microseconds.
bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The signals a process blocks, as /proc shows them (bit n-1 stands for signal n); nothing once it is gone.
std::optional<std::uint64_t> BlockedSignals(pid_t pid);

// The current directory of a process, or "" once it is gone.
std::string WorkingDirectory(pid_t pid);

// The path of a built program named by an environment variable set by the test runner.
std::string BuiltProgram(const char* variable);

}  // namespace kestrel::test
