#pragma once
// Plays the packet engine for one peer (the node, or the echo relay): answers its opening
// requests, then offers raw frames heard on port 1 and counts the ones that come back, which
// must come once each and in the order sent. Two ways of offering: as fast as the peer takes them
// with a bounded number in flight (throughput), or at a fixed rate (latency from send to return).
// Bounded in frame count and in time. Also tells the CPU time both sides spent per frame between
// the end of the warm-up and the last return, so that a harness slower than its subject shows as
// such.
//
// Against a node in mode BRUTUS a frame comes back more than once: the node sends the frames it
// repeated again at each tick of its cache. Up to `resends` copies after the first are counted
// apart (resends_per_frame), and beyond that as duplicates; the first copy alone counts as the
// frame's return. A tick shows as a burst of copies, and the frames still in flight when one
// begins are the ones the tick may hold up: their latency is reported apart (tick_p99_us).
//
// For a tunnel it plays two engines: the near one, whose peer hears the frames, and the far one,
// whose peer must transmit them. The peers are the two nodes of a worm tunnel, or the two relay
// processes that carry the same frames over one TCP connection.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AgwWire.h"
#include "PeerStats.h"

namespace kestrel::bench {

class LoadGenerator {
public:
    enum class Mode { Max, Rate };
    // Digi: a frame must come back on port 2 with the relay address marked repeated (through a
    // tunnel: on the far engine's port 1 with LA and LB marked). Echo: it must come back exactly
    // as sent (through a tunnel: on the far engine).
    enum class Expect { Digi, Echo };

    struct Options {
        Mode mode = Mode::Max;
        Expect expect = Expect::Digi;
        int port = 0;          // 0: any free port
        std::string portFile;  // receives the port once listening
        long count = 200000;   // Max: frames to offer
        int window = 64;       // Max: frames offered and not yet returned
        int rate = 1000;       // Rate: frames per second
        double seconds = 5;    // Rate: how long to offer
        double limit = 60;     // Max: the most time spent offering
        long warmup = 200;     // first frames left out of the figures
        double connectTimeout = 30;
        double drainTimeout = 3;   // wait for the last frames after the offering ends
        std::string watchPidFile;  // the peer's pid, for its memory and CPU figures
        double startDelay = 0.2;   // from the (last) request for raw frames to the first frame
        int resends = 0;           // copies of a frame after the first that may come back
        // Frames come from this many stations in turn (the source call's last four characters
        // tell which), so that a node sees that many station pairs; 1: all from N0CALL-7.
        long stations = 1;
        // A tunnel: a second engine, the far one, listens on a free port (written to farPortFile
        // when given); frames heard on the near one with the path LA,LB must leave it.
        bool tunnel = false;
        std::string farPortFile;
        std::string farPidFile;  // the far peer's pid
    };

    explicit LoadGenerator(Options options);
    // Listens for the peers, then runs on their connections.
    int Run();
    // Runs on connected peers (the near engine's, then the far one's for a tunnel) and closes the
    // connections. Prints "name value" lines on standard output; 0 when every frame came back
    // intact, once and in order.
    int RunOn(std::span<const int> fds);

private:
    bool serve();
    void handle(const MessageView& message, std::size_t engine, double now);
    void received(const MessageView& message, std::size_t engine, double now);
    void offer(double now);
    void appendFrame(long sequence, double now);
    bool fromItsStation(std::string_view data, long sequence) const;
    void resent(double now);
    void sampleMemory(bool atEnd);
    void report() const;

    Options options_;
    std::string frame_;     // the template; the sequence number is its last 8 characters
    std::string message_;   // the template as a K message heard on port 1
    std::string expected_;  // the template as it must come back
    std::uint8_t returnPort_ = 0;
    long total_ = 0;
    // The near engine first; frames must leave the last one.
    std::vector<AgwConnection> engines_;
    std::array<bool, MaxConnections> rawAsked_{};
    bool started_ = false;
    double startAt_ = 0;
    double nextAt_ = 0;
    double offerEnds_ = 0;
    long sent_ = 0;
    long returned_ = 0;
    long bad_ = 0;
    long duplicates_ = 0;
    long outOfOrder_ = 0;
    long highest_ = -1;       // the highest sequence number come back
    double countedFrom_ = 0;  // when the last warm-up frame came back
    double lastReturn_ = 0;
    std::vector<std::uint8_t> seen_;  // how many copies of each frame came back
    // The copies a node in mode BRUTUS sends again.
    long resends_ = 0;
    long ticks_ = 0;                    // bursts of copies
    double lastResend_ = -1;            // when the last copy came
    long oldestInFlight_ = 0;           // every frame before it has come back
    std::vector<std::uint8_t> atTick_;  // in flight when a burst of copies began
    std::vector<double> tickLatencyUs_;
    std::vector<double> sentAt_;
    std::vector<double> latencyUs_;
    std::vector<WatchedPeer> peers_;  // the near peer first
    long rssAtTenth_ = -1;
    long rssAtEnd_ = -1;
    std::array<long, MaxPeers> peakRss_{-1, -1};
    CpuMark cpuFrom_;
    CpuMark cpuTo_;
};

}  // namespace kestrel::bench
