#pragma once
// What the load generator reads of the peers it measures (the node or the echo relay; the two
// ends of a tunnel) and of itself: memory from /proc/PID/status, CPU time of every thread, and the
// CPU figures of a measured interval. The harness names each peer by a pid file written once the
// peer is started.
#include <array>
#include <span>
#include <string>

namespace kestrel::bench {

class WatchedPeer {
public:
    explicit WatchedPeer(std::string pidFile) : pidFile_(std::move(pidFile)) {}

    // 0 while the pid file is not there (or none was given).
    long Pid();
    // A "Name: value kB" field of the peer's /proc/PID/status (VmRSS, VmHWM), or -1.
    long StatusKb(const std::string& name);
    // User plus system CPU seconds of all the peer's threads, or -1.
    double CpuSeconds();

private:
    std::string pidFile_;
    long pid_ = 0;
};

// A run watches one peer, or the two ends of a tunnel.
constexpr std::size_t MaxPeers = 2;

// Every side's CPU seconds at one instant of a measured interval, with the frames counted by then.
struct CpuMark {
    bool taken = false;
    double at = 0;
    double own = 0;
    std::size_t peers = 0;
    std::array<double, MaxPeers> peer{-1, -1};  // -1: that peer's figures could not be read
    long frames = 0;
};

CpuMark MarkCpu(std::span<WatchedPeer> peers, double now, long frames);
inline CpuMark MarkCpu(WatchedPeer& peer, double now, long frames)
{
    return MarkCpu(std::span<WatchedPeer>(&peer, 1), now, frames);
}

// Between two marks: cpu_us_per_frame of the peers together and cpu_pct, the share of a core
// kept busy by the busiest of them (each is one process on a core of its own, so the busiest is
// the one that can pace the run), with cpu_pct_a and cpu_pct_b for each end of a tunnel;
// gen_cpu_us_per_frame and gen_cpu_pct of the generator. Nothing when the interval holds no frame.
void PrintCpuFigures(const CpuMark& from, const CpuMark& to);

}  // namespace kestrel::bench
