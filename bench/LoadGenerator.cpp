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
// The same report into the tunnel: LA is the near node's TCP listener, LB the far one's.
constexpr const char* TunnelFrameText = "N0CALL-7>APRS,LA,LB:!4903.50N/07201.75W-Kestrel 00000000";
// The SSID byte of the first digipeater address (RELAY, LA): leading byte, destination, source,
// then 6 call bytes; the second one's (LB) is an address further.
constexpr std::size_t RelaySsidAt = 1 + 7 + 7 + 6;
constexpr std::size_t SecondSsidAt = RelaySsidAt + 7;
constexpr std::uint8_t RepeatedBit = 0x80;
// Rate mode: frames in flight beyond this are not offered, so a stalled peer cannot bloat memory.
constexpr long RateModeInFlightCap = 20000;
// With several stations the source call's last four characters name the frame's station, in
// base 36: N0CALL-7 becomes N00000-7, N00001-7 and on.
constexpr std::size_t StationAt = 1 + 7 + 2;
constexpr std::size_t StationChars = 4;
// Copies further apart than this belong to different ticks (a node's BRUTUS ticks are 200 ms
// apart at least, and one tick's copies leave in one write).
constexpr double TickGapS = 0.05;

void putStation(char* at, long station)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t i = StationChars; i-- > 0; station /= 36)
        at[i] = static_cast<char>(digits[station % 36] << 1);
}

double percentile(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

LoadGenerator::LoadGenerator(Options options) : options_(std::move(options))
{
    peers_.emplace_back(options_.watchPidFile);
    if (options_.tunnel)
        peers_.emplace_back(options_.farPidFile);
    frame_ = test::RawFrame(options_.tunnel ? TunnelFrameText : FrameText);
    message_ = Message(0, 'K', {}, frame_);
    // What must come back, but for the sequence number: the node marks the relay address
    // repeated and sends on port 2; through a tunnel the near node marks LA and the far one LB
    // as it sends on its port 1; the relays change nothing.
    expected_ = frame_;
    if (options_.expect == Expect::Digi) {
        expected_[RelaySsidAt] = static_cast<char>(expected_[RelaySsidAt] | RepeatedBit);
        if (options_.tunnel)
            expected_[SecondSsidAt] = static_cast<char>(expected_[SecondSsidAt] | RepeatedBit);
    }
    returnPort_ = options_.expect == Expect::Digi && !options_.tunnel ? 1 : 0;
    total_ = options_.mode == Mode::Max ? options_.count : std::lround(options_.rate * options_.seconds);
    seen_.assign(static_cast<std::size_t>(std::max(total_, 0L)), 0);
    if (options_.mode == Mode::Rate)
        sentAt_.assign(seen_.size(), 0);
    if (options_.resends > 0)
        atTick_.assign(seen_.size(), 0);
}

int LoadGenerator::Run()
{
    std::vector<std::string> portFiles{options_.portFile};
    if (options_.tunnel)
        portFiles.push_back(options_.farPortFile);
    const std::vector<int> fds = AcceptPeers(options_.port, portFiles, options_.connectTimeout);
    return fds.empty() ? 2 : RunOn(fds);
}

int LoadGenerator::RunOn(std::span<const int> fds)
{
    engines_.resize(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i)
        engines_[i].fd = fds[i];
    const bool served = engines_.size() == peers_.size() && serve();
    if (!cpuTo_.taken)
        cpuTo_ = MarkCpu(peers_, Now(), returned_);
    sampleMemory(true);
    for (const int fd : fds)
        close(fd);
    report();
    if (!served)
        return 1;
    return (bad_ == 0 && duplicates_ == 0 && outOfOrder_ == 0 && returned_ == sent_ && sent_ == total_) ? 0 : 1;
}

bool LoadGenerator::serve()
{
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
        const auto handled = [&](const MessageView& message, std::size_t engine, double at) {
            handle(message, engine, at);
        };
        if (ExchangeAll(engines_, wait, handled) < 0) {
            std::fprintf(stderr, "loadgen: the peer closed the connection\n");
            return false;
        }
    }
}

void LoadGenerator::handle(const MessageView& message, std::size_t engine, double now)
{
    if (AnswerOpening(message, engines_[engine].out))
        return;
    switch (message.kind) {
    case 'K':
        received(message, engine, now);
        break;
    case 'k':
        rawAsked_[engine] = true;
        if (!started_ && std::count(rawAsked_.begin(), rawAsked_.end(), true) == std::ssize(engines_)) {
            // Frames flow a moment after the (last) request, once the rest of the opening is answered.
            started_ = true;
            startAt_ = now + options_.startDelay;
            nextAt_ = startAt_;
            offerEnds_ = startAt_ + (options_.mode == Mode::Rate ? options_.seconds : options_.limit);
            countedFrom_ = startAt_;
        }
        break;
    default:
        break;
    }
}

void LoadGenerator::received(const MessageView& message, std::size_t engine, double now)
{
    const std::string_view data = message.data;
    const std::size_t tail = expected_.size() - SequenceDigits;
    // With several stations the station's characters are checked once the frame's number is known.
    const std::size_t skip = options_.stations > 1 ? StationChars : 0;
    const std::size_t head = skip != 0 ? StationAt : tail;
    // Through a tunnel a frame that leaves the near engine did not cross.
    const bool intact = engine + 1 == engines_.size() && data.size() == expected_.size() &&
                        message.agwPort == returnPort_ && std::memcmp(data.data(), expected_.data(), head) == 0 &&
                        std::memcmp(data.data() + head + skip, expected_.data() + head + skip, tail - head - skip) == 0;
    const long sequence = intact ? ReadSequence(data.data() + tail) : -1;
    if (sequence < 0 || sequence >= sent_ || !fromItsStation(data, sequence)) {
        ++bad_;
        return;
    }
    std::uint8_t& copies = seen_[static_cast<std::size_t>(sequence)];
    if (copies != 0) {
        if (copies <= options_.resends) {
            ++resends_;
            resent(now);
        } else {
            ++duplicates_;
        }
        if (copies < UINT8_MAX)
            ++copies;
        return;
    }
    copies = 1;
    if (sequence < highest_)
        ++outOfOrder_;
    highest_ = std::max(highest_, sequence);
    ++returned_;
    lastReturn_ = now;
    if (returned_ == options_.warmup) {
        countedFrom_ = now;
        cpuFrom_ = MarkCpu(peers_, now, returned_);
    }
    if (returned_ == total_)
        cpuTo_ = MarkCpu(peers_, now, returned_);
    if (options_.mode == Mode::Rate && sequence >= options_.warmup) {
        const double latency = (now - sentAt_[static_cast<std::size_t>(sequence)]) * 1e6;
        latencyUs_.push_back(latency);
        if (!atTick_.empty() && atTick_[static_cast<std::size_t>(sequence)] != 0)
            tickLatencyUs_.push_back(latency);
    }
    if (returned_ == total_ / 10)
        sampleMemory(false);
}

bool LoadGenerator::fromItsStation(std::string_view data, long sequence) const
{
    if (options_.stations <= 1)
        return true;
    char station[StationChars];
    putStation(station, sequence % options_.stations);
    return std::memcmp(data.data() + StationAt, station, StationChars) == 0;
}

void LoadGenerator::resent(double now)
{
    const bool burst = lastResend_ < 0 || now - lastResend_ > TickGapS;
    lastResend_ = now;
    if (!burst)
        return;
    ++ticks_;
    // Every frame not yet back when the tick's copies begin to arrive was held up by it, or not.
    while (oldestInFlight_ < sent_ && seen_[static_cast<std::size_t>(oldestInFlight_)] != 0)
        ++oldestInFlight_;
    for (long sequence = oldestInFlight_; sequence < sent_; ++sequence)
        if (seen_[static_cast<std::size_t>(sequence)] == 0)
            atTick_[static_cast<std::size_t>(sequence)] = 1;
}

void LoadGenerator::offer(double now)
{
    // At a fixed rate every frame is due before the end: one whose wake-up came late goes late
    // rather than not at all, which would fail the run on a busy machine.
    if (now < startAt_ || (options_.mode == Mode::Max && now > offerEnds_))
        return;
    if (!cpuFrom_.taken && options_.warmup <= 0)
        cpuFrom_ = MarkCpu(peers_, now, returned_);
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
    std::string& out = engines_.front().out;
    out += message_;
    PutSequence(out.data() + out.size() - SequenceDigits, sequence);
    if (options_.stations > 1)
        putStation(out.data() + out.size() - frame_.size() + StationAt, sequence % options_.stations);
    if (!sentAt_.empty())
        sentAt_[static_cast<std::size_t>(sequence)] = now;
}

void LoadGenerator::sampleMemory(bool atEnd)
{
    if (!atEnd) {
        rssAtTenth_ = peers_.front().StatusKb("VmRSS");
        return;
    }
    rssAtEnd_ = peers_.front().StatusKb("VmRSS");
    for (std::size_t i = 0; i < peers_.size(); ++i)
        peakRss_[i] = peers_[i].StatusKb("VmHWM");
}

void LoadGenerator::report() const
{
    std::printf("frames_sent %ld\n", sent_);
    std::printf("frames_returned %ld\n", returned_);
    std::printf("frames_bad %ld\n", bad_ + duplicates_);
    std::printf("frames_out_of_order %ld\n", outOfOrder_);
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
    if (options_.resends > 0) {
        std::printf("frames_resent %ld\n", resends_);
        std::printf("resends_per_frame %.2f\n", returned_ > 0 ? static_cast<double>(resends_) / returned_ : 0.0);
        std::printf("ticks %ld\n", ticks_);
    }
    if (options_.resends > 0 && options_.mode == Mode::Rate) {
        std::vector<double> sorted = tickLatencyUs_;
        std::sort(sorted.begin(), sorted.end());
        std::printf("tick_frames %zu\n", sorted.size());
        std::printf("tick_p50_us %.0f\n", percentile(sorted, 0.50));
        std::printf("tick_p99_us %.0f\n", percentile(sorted, 0.99));
        std::printf("tick_max_us %.0f\n", sorted.empty() ? 0.0 : sorted.back());
    }
    if (options_.tunnel) {
        // Each end's own, the near one first.
        for (std::size_t i = 0; i < peers_.size(); ++i)
            if (peakRss_[i] >= 0)
                std::printf("peak_rss_kb_%c %ld\n", static_cast<char>('a' + i), peakRss_[i]);
    } else if (peakRss_[0] >= 0) {
        std::printf("peak_rss_kb %ld\n", peakRss_[0]);
    }
    if (!options_.tunnel && rssAtTenth_ >= 0 && rssAtEnd_ >= 0) {
        std::printf("rss_kb_at_10pct %ld\n", rssAtTenth_);
        std::printf("rss_kb_at_end %ld\n", rssAtEnd_);
        std::printf("rss_growth_kb %ld\n", rssAtEnd_ - rssAtTenth_);
    }
    // CPU per frame, and the share of one core each side kept busy, over the same interval.
    PrintCpuFigures(cpuFrom_, cpuTo_);
    std::fflush(stdout);
}

}  // namespace kestrel::bench
