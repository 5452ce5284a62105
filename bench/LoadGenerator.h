#pragma once
// Plays the packet engine for one peer (the node, or the echo relay): answers its opening
// requests, then offers raw frames heard on port 1 and counts the ones that come back. Two ways
// of offering: as fast as the peer takes them with a bounded number in flight (throughput), or
// at a fixed rate (latency from send to return). Bounded in frame count and in time. Also tells
// the CPU time both sides spent per frame between the end of the warm-up and the last return, so
// that a harness slower than its subject shows as such.
#include <cstdint>
#include <string>
#include <vector>

#include "AgwWire.h"
#include "PeerStats.h"

namespace kestrel::bench {

class LoadGenerator {
public:
    enum class Mode { Max, Rate };
    // Digi: a frame must come back on port 2 with the relay address marked repeated.
    // Echo: it must come back exactly as sent.
    enum class Expect { Digi, Echo };

    struct Options {
        Mode mode = Mode::Max;
        Expect expect = Expect::Digi;
        int port = 0;            // 0: any free port
        std::string portFile;    // receives the port once listening
        long count = 200000;     // Max: frames to offer
        int window = 64;         // Max: frames offered and not yet returned
        int rate = 1000;         // Rate: frames per second
        double seconds = 5;      // Rate: how long to offer
        double limit = 60;       // Max: the most time spent offering
        long warmup = 200;       // first frames left out of the figures
        double connectTimeout = 30;
        double drainTimeout = 3;    // wait for the last frames after the offering ends
        std::string watchPidFile;   // the peer's pid, for its memory and CPU figures
    };

    explicit LoadGenerator(Options options);
    // Prints "name value" lines on standard output; 0 when every frame came back intact.
    int Run();

private:
    bool serve(int fd);
    void handle(const MessageView& message, double now);
    void received(const MessageView& message, double now);
    void offer(double now);
    void appendFrame(long sequence, double now);
    void sampleMemory(bool atEnd);
    void report() const;

    Options options_;
    std::string frame_;    // the template; the sequence number is its last 8 characters
    std::string message_;  // the template as a K message heard on port 1
    std::string expected_; // the template as it must come back
    std::uint8_t returnPort_ = 0;
    long total_ = 0;
    std::string out_;
    bool started_ = false;
    double startAt_ = 0;
    double nextAt_ = 0;
    double offerEnds_ = 0;
    long sent_ = 0;
    long returned_ = 0;
    long bad_ = 0;
    long duplicates_ = 0;
    double countedFrom_ = 0;  // when the last warm-up frame came back
    double lastReturn_ = 0;
    std::vector<std::uint8_t> seen_;
    std::vector<double> sentAt_;
    std::vector<double> latencyUs_;
    WatchedPeer peer_;
    long rssAtTenth_ = -1;
    long rssAtEnd_ = -1;
    long peakRss_ = -1;
    CpuMark cpuFrom_;
    CpuMark cpuTo_;
};

}  // namespace kestrel::bench
