#include "LoadGenerator.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BenchSocket.h"
#include "PeerStats.h"
#include "support/FrameText.h"

namespace kestrel::bench {

namespace {

// A realistic APRS position report through the relay: 60 bytes with the engine's leading byte.
constexpr const char* FrameText = "N0CALL-7>APRS,RELAY:!4903.50N/07201.75W-Kestrel 00000000";
// The SSID byte of the relay address: leading byte, destination, source, then 6 call bytes.
constexpr std::size_t RelaySsidAt = 1 + 7 + 7 + 6;
constexpr std::uint8_t RepeatedBit = 0x80;
// Rate mode: frames in flight beyond this are not offered, so a stalled peer cannot bloat memory.
constexpr long RateModeInFlightCap = 20000;

double percentile(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

LoadGenerator::LoadGenerator(Options options) : options_(std::move(options)), peer_(options_.watchPidFile)
{
    frame_ = test::RawFrame(FrameText);
    message_ = Message(0, 'K', {}, frame_);
    // What must come back, but for the sequence number: the node marks the relay address
    // repeated and sends on port 2; the echo relay changes nothing.
    expected_ = frame_;
    if (options_.expect == Expect::Digi)
        expected_[RelaySsidAt] = static_cast<char>(expected_[RelaySsidAt] | RepeatedBit);
    returnPort_ = options_.expect == Expect::Digi ? 1 : 0;
    total_ = options_.mode == Mode::Max ? options_.count
                                        : std::lround(options_.rate * options_.seconds);
    seen_.assign(static_cast<std::size_t>(std::max(total_, 0L)), 0);
    if (options_.mode == Mode::Rate)
        sentAt_.assign(seen_.size(), 0);
}

int LoadGenerator::Run()
{
    const int fd = AcceptPeer(options_.port, options_.portFile, options_.connectTimeout);
    if (fd < 0)
        return 2;
    const bool served = serve(fd);
    if (!cpuTo_.taken)
        cpuTo_ = MarkCpu(peer_, Now(), returned_);
    sampleMemory(true);
    close(fd);
    report();
    if (!served)
        return 1;
    return (bad_ == 0 && duplicates_ == 0 && returned_ == sent_ && sent_ == total_) ? 0 : 1;
}

bool LoadGenerator::serve(int fd)
{
    Reassembler in;
    const double connectedAt = Now();
    for (;;) {
        const double now = Now();
        if (!started_ && now - connectedAt > options_.connectTimeout) {
            std::fprintf(stderr, "loadgen: the peer never asked for raw frames\n");
            return false;
        }
        if (started_ && sent_ == total_ && returned_ + bad_ >= sent_)
            return true;
        if (started_ && now > offerEnds_ + options_.drainTimeout) {
            std::fprintf(stderr, "loadgen: stopped at the time limit\n");
            return true;
        }
        if (started_)
            offer(now);
        // Sleep until there is something to read, room to write, or the next frame is due.
        double wait = 0.1;
        if (started_ && options_.mode == Mode::Rate && sent_ < total_)
            wait = std::clamp(nextAt_ - Now(), 0.0, 0.1);
        if (in.Exchange(fd, out_, wait, [&](const MessageView& message, double at) { handle(message, at); }) < 0)
            return false;
    }
}

void LoadGenerator::handle(const MessageView& message, double now)
{
    if (AnswerOpening(message, out_))
        return;
    switch (message.kind) {
    case 'K':
        received(message, now);
        break;
    case 'k':
        if (!started_) {
            // Frames flow a moment after the request, once the rest of the opening is answered.
            started_ = true;
            startAt_ = now + 0.2;
            nextAt_ = startAt_;
            offerEnds_ = startAt_ + (options_.mode == Mode::Rate ? options_.seconds : options_.limit);
            countedFrom_ = startAt_;
        }
        break;
    default:
        break;
    }
}

void LoadGenerator::received(const MessageView& message, double now)
{
    const std::string_view data = message.data;
    const std::size_t tail = expected_.size() - SequenceDigits;
    const bool intact = data.size() == expected_.size() && message.agwPort == returnPort_ &&
                        std::memcmp(data.data(), expected_.data(), tail) == 0;
    const long sequence = intact ? ReadSequence(data.data() + tail) : -1;
    if (sequence < 0 || sequence >= sent_) {
        ++bad_;
        return;
    }
    if (seen_[static_cast<std::size_t>(sequence)]++ != 0) {
        ++duplicates_;
        return;
    }
    ++returned_;
    lastReturn_ = now;
    if (returned_ == options_.warmup) {
        countedFrom_ = now;
        cpuFrom_ = MarkCpu(peer_, now, returned_);
    }
    if (returned_ == total_)
        cpuTo_ = MarkCpu(peer_, now, returned_);
    if (options_.mode == Mode::Rate && sequence >= options_.warmup)
        latencyUs_.push_back((now - sentAt_[static_cast<std::size_t>(sequence)]) * 1e6);
    if (returned_ == total_ / 10)
        sampleMemory(false);
}

void LoadGenerator::offer(double now)
{
    // At a fixed rate every frame is due before the end: one whose wake-up came late goes late
    // rather than not at all, which would fail the run on a busy machine.
    if (now < startAt_ || (options_.mode == Mode::Max && now > offerEnds_))
        return;
    if (!cpuFrom_.taken && options_.warmup <= 0)
        cpuFrom_ = MarkCpu(peer_, now, returned_);
    if (options_.mode == Mode::Max) {
        while (sent_ < total_ && sent_ - returned_ - bad_ < options_.window)
            appendFrame(sent_++, now);
        return;
    }
    while (sent_ < total_ && now >= nextAt_ && sent_ - returned_ - bad_ < RateModeInFlightCap) {
        appendFrame(sent_++, now);
        nextAt_ += 1.0 / options_.rate;
    }
}

void LoadGenerator::appendFrame(long sequence, double now)
{
    out_ += message_;
    PutSequence(out_.data() + out_.size() - SequenceDigits, sequence);
    if (!sentAt_.empty())
        sentAt_[static_cast<std::size_t>(sequence)] = now;
}

void LoadGenerator::sampleMemory(bool atEnd)
{
    if (!atEnd) {
        rssAtTenth_ = peer_.StatusKb("VmRSS");
        return;
    }
    rssAtEnd_ = peer_.StatusKb("VmRSS");
    peakRss_ = peer_.StatusKb("VmHWM");
}

void LoadGenerator::report() const
{
    std::printf("frames_sent %ld\n", sent_);
    std::printf("frames_returned %ld\n", returned_);
    std::printf("frames_bad %ld\n", bad_ + duplicates_);
    std::printf("frames_lost %ld\n", sent_ - returned_ - bad_);
    if (options_.mode == Mode::Max) {
        const double span = lastReturn_ - countedFrom_;
        const long counted = returned_ - options_.warmup;
        std::printf("frames_per_s %.0f\n", (counted > 0 && span > 0) ? counted / span : 0.0);
    } else {
        std::vector<double> sorted = latencyUs_;
        std::sort(sorted.begin(), sorted.end());
        std::printf("offered_per_s %d\n", options_.rate);
        std::printf("p50_us %.0f\n", percentile(sorted, 0.50));
        std::printf("p99_us %.0f\n", percentile(sorted, 0.99));
        std::printf("max_us %.0f\n", sorted.empty() ? 0.0 : sorted.back());
    }
    if (peakRss_ >= 0)
        std::printf("peak_rss_kb %ld\n", peakRss_);
    if (rssAtTenth_ >= 0 && rssAtEnd_ >= 0) {
        std::printf("rss_kb_at_10pct %ld\n", rssAtTenth_);
        std::printf("rss_kb_at_end %ld\n", rssAtEnd_);
        std::printf("rss_growth_kb %ld\n", rssAtEnd_ - rssAtTenth_);
    }
    // CPU per frame, and the share of one core each side kept busy, over the same interval.
    PrintCpuFigures(cpuFrom_, cpuTo_);
    std::fflush(stdout);
}

}  // namespace kestrel::bench
