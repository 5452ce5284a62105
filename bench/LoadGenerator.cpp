#include "LoadGenerator.h"

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BenchSocket.h"
#include "support/FrameText.h"

namespace kestrel::bench {

namespace {

// A realistic APRS position report through the relay: 60 bytes with the engine's leading byte.
constexpr const char* FrameText = "N0CALL-7>APRS,RELAY:!4903.50N/07201.75W-Kestrel 00000000";
constexpr std::size_t SequenceDigits = 8;
// The SSID byte of the relay address: leading byte, destination, source, then 6 call bytes.
constexpr std::size_t RelaySsidAt = 1 + 7 + 7 + 6;
constexpr std::uint8_t RepeatedBit = 0x80;
// Rate mode: frames in flight beyond this are not offered, so a stalled peer cannot bloat memory.
constexpr long RateModeInFlightCap = 20000;

void putSequence(char* at, long sequence)
{
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = SequenceDigits; i-- > 0; sequence >>= 4)
        at[i] = digits[sequence & 0xF];
}

// The 8 hex digits, or -1. Branch-free: it runs for every frame that comes back.
long readSequence(const char* at)
{
    static const auto values = [] {
        std::array<std::int8_t, 256> table{};
        table.fill(-1);
        for (int c = 0; c < 16; ++c)
            table[static_cast<unsigned char>("0123456789ABCDEF"[c])] = static_cast<std::int8_t>(c);
        return table;
    }();
    long value = 0;
    int invalid = 0;
    for (std::size_t i = 0; i < SequenceDigits; ++i) {
        const int digit = values[static_cast<unsigned char>(at[i])];
        invalid |= digit;
        value = (value << 4) | (digit & 0xF);
    }
    return invalid < 0 ? -1 : value;
}

long statusField(long pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// User plus system CPU seconds of every thread of pid, or -1. The scheduler's run time per thread
// is exact to the nanosecond; the tick counts of /proc/PID/stat (10 ms each) stand in for it on
// kernels without it, and would be too coarse for a run that lasts a fraction of a second.
double processCpuSeconds(long pid)
{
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

double ownCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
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
    int port = 0;
    const int listener = ListenLoopback(options_.port, port);
    if (listener < 0) {
        std::fprintf(stderr, "loadgen: cannot listen on 127.0.0.1:%d\n", options_.port);
        return 2;
    }
    if (!options_.portFile.empty()) {
        const std::string temporary = options_.portFile + ".tmp";
        std::ofstream(temporary) << port << "\n";
        std::rename(temporary.c_str(), options_.portFile.c_str());
    }
    const int fd = AcceptOne(listener, static_cast<int>(options_.connectTimeout * 1000));
    close(listener);
    if (fd < 0) {
        std::fprintf(stderr, "loadgen: no peer connected within %.0f s\n", options_.connectTimeout);
        return 2;
    }
    const bool served = serve(fd);
    if (!cpuTo_.taken)
        markCpu(cpuTo_, Now());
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
        if (!out_.empty() && !FlushSome(fd, out_)) {
            std::fprintf(stderr, "loadgen: the peer closed the connection\n");
            return false;
        }

        // Sleep until there is something to read, room to write, or the next frame is due.
        double wait = 0.1;
        if (started_ && options_.mode == Mode::Rate && sent_ < total_)
            wait = std::clamp(nextAt_ - Now(), 0.0, 0.1);
        const timespec timeout{0, static_cast<long>(wait * 1e9)};
        pollfd waited{fd, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        if (ppoll(&waited, 1, &timeout, nullptr) < 0 && errno != EINTR)
            return false;
        if (!(waited.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char* room = in.Reserve(262144);
        const ssize_t count = read(fd, room, 262144);
        const double readAt = Now();
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            std::fprintf(stderr, "loadgen: the peer closed the connection\n");
            return false;
        }
        if (count < 0)
            continue;
        in.Commit(static_cast<std::size_t>(count));
        in.Drain([&](const MessageView& message) { handle(message, readAt); });
    }
}

void LoadGenerator::handle(const MessageView& message, double now)
{
    switch (message.kind) {
    case 'K':
        received(message, now);
        break;
    case 'X':
        out_ += Message(0, 'X', message.from, std::string_view("\x01", 1));
        break;
    case 'G':
        out_ += Message(0, 'G', {}, std::string_view("2;Port1 bench in;Port2 bench out;\0", 34));
        break;
    case 'R':
        out_ += Message(0, 'R', {}, std::string_view("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8));
        break;
    case 'g':
        out_ += Message(message.agwPort, 'g', {}, std::string_view("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12));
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
    const long sequence = intact ? readSequence(data.data() + tail) : -1;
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
        markCpu(cpuFrom_, now);
    }
    if (returned_ == total_)
        markCpu(cpuTo_, now);
    if (options_.mode == Mode::Rate && sequence >= options_.warmup)
        latencyUs_.push_back((now - sentAt_[static_cast<std::size_t>(sequence)]) * 1e6);
    if (returned_ == total_ / 10)
        sampleMemory(false);
}

void LoadGenerator::offer(double now)
{
    if (now < startAt_ || now > offerEnds_)
        return;
    if (!cpuFrom_.taken && options_.warmup <= 0)
        markCpu(cpuFrom_, now);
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
    putSequence(out_.data() + out_.size() - SequenceDigits, sequence);
    if (!sentAt_.empty())
        sentAt_[static_cast<std::size_t>(sequence)] = now;
}

long LoadGenerator::watchedPid()
{
    if (pid_ == 0 && !options_.watchPidFile.empty()) {
        std::ifstream file(options_.watchPidFile);
        file >> pid_;
    }
    return pid_;
}

void LoadGenerator::sampleMemory(bool atEnd)
{
    const long pid = watchedPid();
    if (pid <= 0)
        return;
    if (!atEnd) {
        rssAtTenth_ = statusField(pid, "VmRSS");
        return;
    }
    rssAtEnd_ = statusField(pid, "VmRSS");
    peakRss_ = statusField(pid, "VmHWM");
}

void LoadGenerator::markCpu(CpuMark& mark, double now)
{
    mark.taken = true;
    mark.at = now;
    mark.own = ownCpuSeconds();
    const long pid = watchedPid();
    mark.peer = pid > 0 ? processCpuSeconds(pid) : -1;
    mark.returned = returned_;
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
    const long frames = cpuTo_.returned - cpuFrom_.returned;
    const double wall = cpuTo_.at - cpuFrom_.at;
    if (cpuFrom_.taken && cpuTo_.taken && frames > 0 && wall > 0) {
        if (cpuFrom_.peer >= 0 && cpuTo_.peer >= 0) {
            const double used = cpuTo_.peer - cpuFrom_.peer;
            std::printf("cpu_us_per_frame %.3f\n", used * 1e6 / static_cast<double>(frames));
            std::printf("cpu_pct %.1f\n", used * 100 / wall);
        }
        const double used = cpuTo_.own - cpuFrom_.own;
        std::printf("gen_cpu_us_per_frame %.3f\n", used * 1e6 / static_cast<double>(frames));
        std::printf("gen_cpu_pct %.1f\n", used * 100 / wall);
    }
    std::fflush(stdout);
}

}  // namespace kestrel::bench
