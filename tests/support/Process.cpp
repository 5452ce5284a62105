/*
 * Starts a program as a child process with its output in files, then signals it and collects its
 * exit status. status_ stays -1 until Running reaps the child; Signal, Wait and the destructor all
 * rely on that. The free functions poll for a condition, read facts about a process from /proc, or
 * find the program to start.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrel::test {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& outputDir)
    : stdoutPath_(outputDir + "/stdout.txt"), stderrPath_(outputDir + "/stderr.txt")
{
    // A failed fork leaves -1 here. Running and Signal check for it, as kill with -1 would reach
    // every process the user may signal.
    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // The copies on 0 to 2 have to be made before close_range, which closes the descriptors
        // just opened.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The program must not hold the test's sockets: a listening one it inherited would keep
        // accepting connections for an engine the test has ended.
        close_range(3, ~0U, 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and static destructors the
        // child copied from the test.
        _exit(127);
    }
}

Process::~Process()
{
    // Killing alone would leave a zombie; Wait reaps the child.
    if (Running()) {
        Signal(SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

bool Process::Running()
{
    // Once reaped, the pid may be given to another process, so it is neither waited for nor
    // signalled again.
    if (pid_ <= 0 || status_ != -1)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

void Process::Signal(int signal)
{
    if (pid_ > 0 && status_ == -1)
        kill(pid_, signal);
}

int Process::Wait(std::chrono::milliseconds limit)
{
    WaitFor([this] { return !Running(); }, limit);
    // This is the raw status: exit code 3 arrives as 3 * 256 = 768, to be unpacked with
    // WEXITSTATUS.
    return status_;
}

std::string Process::Stdout() const
{
    return readFile(stdoutPath_);
}

std::string Process::Stderr() const
{
    return readFile(stderrPath_);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so even a zero limit checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool SpinFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
        if (std::chrono::steady_clock::now() >= end)
            return false;
    return true;
}

std::optional<std::uint64_t> BlockedSignals(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("SigBlk:"))
            return std::stoull(line.substr(7), nullptr, 16);
    return std::nullopt;
}

std::string WorkingDirectory(pid_t pid)
{
    std::error_code error;
    // With the error argument a vanished process gives an empty path instead of an exception.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
}

std::string BuiltProgram(const char* variable)
{
    if (const char* path = std::getenv(variable))
        return path;
    // Run by hand rather than by ctest: the node sits in the build tree beside the tests.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || std::string_view(variable) != "KESTREL_BIN")
        return "";
    // The first parent_path drops the test's file name, the second its directory: build/tests/x
    // leads to build/src/kestrel.
    const auto node = self.parent_path().parent_path() / "src" / "kestrel";
    return std::filesystem::exists(node, error) ? node.string() : "";
}

}  // namespace kestrel::test
