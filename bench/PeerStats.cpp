#include "PeerStats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

namespace kestrel::bench {

namespace {

double ownCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

}  // namespace

long WatchedPeer::Pid()
{
    if (pid_ == 0 && !pidFile_.empty()) {
        std::ifstream file(pidFile_);
        file >> pid_;
    }
    return pid_;
}

long WatchedPeer::StatusKb(const std::string& name)
{
    const long pid = Pid();
    if (pid <= 0)
        return -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// The scheduler's run time per thread is exact to the nanosecond; the tick counts of
// /proc/PID/stat (10 ms each) stand in for it on kernels without it, and would be too coarse for
// a run that lasts a fraction of a second.
double WatchedPeer::CpuSeconds()
{
    const long pid = Pid();
    if (pid <= 0)
        return -1;
    const std::string base = "/proc/" + std::to_string(pid);
    if (access((base + "/schedstat").c_str(), R_OK) == 0) {
        DIR* tasks = opendir((base + "/task").c_str());
        if (tasks == nullptr)
            return -1;
        double totalNs = 0;
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            // A thread that ended between the listing and the read has nothing more to add.
            std::ifstream schedstat(base + "/task/" + entry->d_name + "/schedstat");
            double runNs = 0;
            if (schedstat >> runNs)
                totalNs += runNs;
        }
        closedir(tasks);
        return totalNs * 1e-9;
    }
    std::ifstream stat(base + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name is in parentheses and may hold spaces; utime and stime are the 12th and
    // 13th fields after it.
    const auto name = text.rfind(')');
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::atof(field.c_str());
    return fields ? ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) : -1;
}

CpuMark MarkCpu(std::span<WatchedPeer> peers, double now, long frames)
{
    CpuMark mark;
    mark.taken = true;
    mark.at = now;
    mark.own = ownCpuSeconds();
    mark.peers = std::min(peers.size(), MaxPeers);
    for (std::size_t i = 0; i < mark.peers; ++i)
        mark.peer[i] = peers[i].CpuSeconds();
    mark.frames = frames;
    return mark;
}

void PrintCpuFigures(const CpuMark& from, const CpuMark& to)
{
    const long frames = to.frames - from.frames;
    const double wall = to.at - from.at;
    if (!from.taken || !to.taken || frames <= 0 || wall <= 0)
        return;
    std::array<double, MaxPeers> peerUsed{};
    bool readable = from.peers > 0 && from.peers == to.peers;
    for (std::size_t i = 0; i < to.peers; ++i) {
        readable = readable && from.peer[i] >= 0 && to.peer[i] >= 0;
        peerUsed[i] = to.peer[i] - from.peer[i];
    }
    if (readable) {
        const std::span<const double> each(peerUsed.data(), to.peers);
        const double total = std::accumulate(each.begin(), each.end(), 0.0);
        std::printf("cpu_us_per_frame %.3f\n", total * 1e6 / static_cast<double>(frames));
        std::printf("cpu_pct %.1f\n", *std::max_element(each.begin(), each.end()) * 100 / wall);
        if (to.peers == 2) {
            std::printf("cpu_pct_a %.1f\n", peerUsed[0] * 100 / wall);
            std::printf("cpu_pct_b %.1f\n", peerUsed[1] * 100 / wall);
        }
    }
    const double used = to.own - from.own;
    std::printf("gen_cpu_us_per_frame %.3f\n", used * 1e6 / static_cast<double>(frames));
    std::printf("gen_cpu_pct %.1f\n", used * 100 / wall);
}

}  // namespace kestrel::bench
