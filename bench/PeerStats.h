#pragma once
// What the load generator reads of the peer it measures (the node or the echo relay) and of
// itself: memory from /proc/PID/status, CPU time of every thread, and the CPU figures of a
// measured interval. The harness names the peer by a pid file written once the peer is started.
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

// Both sides' CPU seconds at one instant of a measured interval, with the frames counted by then.
struct CpuMark {
    bool taken = false;
    double at = 0;
    double own = 0;
    double peer = -1;  // -1: the peer's figures could not be read
    long frames = 0;
};

CpuMark MarkCpu(WatchedPeer& peer, double now, long frames);

// cpu_us_per_frame and cpu_pct of the peer, gen_cpu_us_per_frame and gen_cpu_pct of the
// generator, between two marks; nothing when the interval holds no frame.
void PrintCpuFigures(const CpuMark& from, const CpuMark& to);

}  // namespace kestrel::bench
