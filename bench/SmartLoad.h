#pragma once
// Plays the packet engine and both stations of N connections through the node's RELAY listener
// in mode SMART: A1..AN on port 1 call B1..BN on port 2. Every circuit is set up (SABM, UA), then
// I-frames flow both ways, each station keeping at most `window` of its own unacknowledged and
// acknowledging what it receives with one RR per read, as a station with a short response delay
// does. The node acknowledges each hop itself, so a station's frame counts as taken when the node
// says so (RR, or the N(R) of a frame it hands on); against the echo relay a frame is delivered,
// and taken, when it comes back. Every frame's text must reach the far station whole, once and in
// order; the copies that the node's go-back-N sends again are counted apart.
//
// With fill set, the run then has every called station refuse (RNR) while the calling stations
// go on sending until the node refuses them, reads the node's memory with every circuit's queue
// full, and lets the called stations take everything (RR) before it ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AgwWire.h"
#include "PeerStats.h"
#include "SmartStation.h"

namespace kestrel::bench {

class SmartLoad {
public:
    struct Options {
        bool echo = false;  // the peer is the echo relay
        int port = 0;       // 0: any free port
        std::string portFile;
        int circuits = 1;
        long count = 20000;  // I-frames delivered in the flow, both ways and all circuits together
        int window = 1;      // a station's unacknowledged I-frames at most, 1 to 7
        bool fill = false;
        double limit = 60;  // seconds for the whole run at most
        long warmup = 200;  // first frames delivered left out of the figures
        double connectTimeout = 30;
        double stallTimeout = 3;  // seconds without progress that make a circuit stuck
        double startDelay = 0.2;  // from the request for raw frames to the first call
        std::string watchPidFile;
    };

    explicit SmartLoad(Options options);
    // Listens for the peer, then runs on its connection.
    int Run();
    // Runs on a connected peer and closes the connection. Prints "name value" lines on standard
    // output; 0 when every frame arrived once, whole and in order. A lost, reordered or changed
    // frame ends the run at once.
    int RunOn(int fd);

private:
    enum class Phase { Opening, Setup, Flow, Fill, Drain, Done };

    bool serve(int fd);
    void handle(const MessageView& message, double now);
    void frame(const MessageView& message, double now);
    void iFrame(std::size_t index, std::string_view frame, bool poll, double now);
    void supervisory(std::size_t index, std::uint8_t control, bool poll);
    void serveStations();
    void advance(double now);
    void enter(Phase phase, double now);
    void touch(std::size_t index);
    int stationFor(std::string_view frame) const;
    // One fault, at the station it reached (if any).
    void problem(std::size_t index, const char* what, long value = -1);
    void dumpCircuits(const char* why) const;
    void report() const;

    Options options_;
    WatchedPeer peer_;
    std::vector<Station> stations_;  // A1, B1, A2, B2, ...: a calling station's index is even
    std::vector<std::size_t> dirty_;
    std::string out_;
    Phase phase_ = Phase::Opening;
    double startAt_ = -1;  // when the circuits are set up, a moment after the raw frames are asked for
    double setupAt_ = 0;
    double setupMs_ = -1;
    double lastProgress_ = 0;
    long perStation_ = 0;
    long flowTotal_ = 0;
    long drainTotal_ = 0;
    long warmup_ = 0;
    long connected_ = 0;
    long delivered_ = 0;
    long duplicates_ = 0;
    long bad_ = 0;
    long outOfOrder_ = 0;
    long refusals_ = 0;
    long rejects_ = 0;
    long discarded_ = 0;
    long refusedCircuits_ = 0;
    long framesIn_ = 0;
    long framesOut_ = 0;
    long problemsShown_ = 0;
    long queuedAtFull_ = 0;
    long peakRss_ = -1;
    long flowRss_ = -1;
    long fullRss_ = -1;
    long fullPeakRss_ = -1;
    // The counts that the figures per frame divide, at both ends of the measured interval.
    struct Tally {
        long duplicates = 0;
        long framesIn = 0;
        long framesOut = 0;
    };
    void mark(CpuMark& cpu, Tally& tally, double now);
    CpuMark cpuFrom_;
    CpuMark cpuTo_;
    Tally from_;
    Tally to_;
};

}  // namespace kestrel::bench
