// virtualair: the radio path between Dire Wolf instances that have no sound card.
//
// Every instance writes its transmit audio (raw S16_LE at the common rate, one or two interleaved
// channels) into a FIFO through ALSA's file plugin. That plugin does not pace, so a whole transmission
// arrives at once; we queue it and play it out in real time. Every tick (10 ms) each instance gets one
// UDP datagram on 127.0.0.1 holding, per channel, the sum of what the OTHER instances transmit on that
// channel's frequency, scaled by the gain, or silence. An instance never hears itself, and the steady
// stream of silence keeps its carrier detect honest.
//
// virtualair [--rate HZ] [--gain G] [--tick-ms MS] [--ready PATH] [--quiet] [--trace]
//            --instance NAME FIFO UDPPORT FREQ[,FREQ] ...

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

struct Instance {
    std::string name;
    std::string fifoPath;
    int udpPort = 0;
    std::vector<std::string> freqs;  // one per channel, in interleave order
    int fd = -1;
    std::deque<std::int16_t> queued;  // transmit samples not yet played, interleaved
    std::string partial;              // a byte of a sample split across reads
    std::vector<std::int16_t> block;  // this tick's transmit samples, interleaved, zero padded
    int quietTicks = 0;               // ticks since the FIFO last gave us bytes
    bool transmitting = false;
    long txFrames = 0;
    bool sendErrorLogged = false;
    long droppedSamples = 0;

    int channels() const { return static_cast<int>(freqs.size()); }
};

struct Options {
    int rate = 48000;
    double gain = 0.25;
    int tickMs = 10;
    std::string readyPath;
    bool quiet = false;
    bool trace = false;
    std::vector<Instance> instances;
};

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool quietLog = false;
bool traceReads = false;

__attribute__((format(printf, 1, 2))) void logLine(const char* fmt, ...)
{
    if (quietLog)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // wall clock, to line up with the other programs' logs
    std::fprintf(stderr, "virtualair %ld.%03ld ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000000);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr,
                 "virtualair: %s\n"
                 "usage: virtualair [--rate HZ] [--gain G] [--tick-ms MS] [--ready PATH] [--quiet] [--trace]\n"
                 "                  --instance NAME FIFO UDPPORT FREQ[,FREQ] ...\n",
                 why.c_str());
    std::exit(2);
}

long parseLong(const std::string& text, long lo, long hi, const char* what)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        usage(std::string("bad ") + what + " '" + text + "'");
    return v;
}

std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return parts;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto need = [&](std::size_t n) {
            if (i + n >= args.size())
                usage(a + " needs " + std::to_string(n) + " argument(s)");
        };
        if (a == "--rate") {
            need(1);
            o.rate = static_cast<int>(parseLong(args[++i], 8000, 192000, "rate"));
        } else if (a == "--gain") {
            need(1);
            char* end = nullptr;
            o.gain = std::strtod(args[++i].c_str(), &end);
            if (*end != '\0' || !(o.gain >= 0.0 && o.gain <= 4.0))
                usage("bad gain '" + args[i] + "'");
        } else if (a == "--tick-ms") {
            need(1);
            o.tickMs = static_cast<int>(parseLong(args[++i], 1, 100, "tick"));
        } else if (a == "--ready") {
            need(1);
            o.readyPath = args[++i];
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--instance") {
            need(4);
            Instance in;
            in.name = args[++i];
            in.fifoPath = args[++i];
            in.udpPort = static_cast<int>(parseLong(args[++i], 1, 65535, "UDP port"));
            in.freqs = splitCommas(args[++i]);
            if (in.freqs.size() > 2 ||
                std::any_of(in.freqs.begin(), in.freqs.end(), [](const std::string& f) { return f.empty(); }))
                usage("instance " + in.name + ": give one or two frequencies");
            o.instances.push_back(std::move(in));
        } else {
            usage("unknown argument '" + a + "'");
        }
    }
    if (o.instances.empty())
        usage("no instances");
    for (const Instance& in : o.instances) {
        // A datagram must stay within what Dire Wolf reads in one go (2000 bytes).
        long bytes = static_cast<long>(o.rate) * o.tickMs / 1000 * in.channels() * 2;
        if (bytes > 2000)
            usage("instance " + in.name + ": " + std::to_string(bytes) +
                  " bytes per tick is more than one datagram can carry; use a shorter tick");
    }
    return o;
}

void openFifo(Instance& in)
{
    // Opened read-write so that we never see end-of-file when a writer goes away, and so that the
    // writer's open() does not block waiting for a reader.
    in.fd = ::open(in.fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) {
        std::fprintf(stderr, "virtualair: cannot open %s: %s\n", in.fifoPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    // A 1 MiB pipe holds several seconds of audio, so a writer rarely waits on us.
    (void)::fcntl(in.fd, F_SETPIPE_SZ, 1 << 20);
}

void drainFifo(Instance& in, long maxSamples)
{
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (traceReads)
            logLine("%s read %zd bytes", in.name.c_str(), n);
        in.quietTicks = 0;
        in.partial.append(buf, static_cast<std::size_t>(n));
        std::size_t whole = in.partial.size() & ~std::size_t{1};
        for (std::size_t k = 0; k < whole; k += 2) {
            auto lo = static_cast<std::uint8_t>(in.partial[k]);
            auto hi = static_cast<std::uint8_t>(in.partial[k + 1]);
            auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
            if (static_cast<long>(in.queued.size()) < maxSamples)
                in.queued.push_back(sample);
            else
                ++in.droppedSamples;
        }
        in.partial.erase(0, whole);
    }
}

// Takes this tick's samples from the queue; false when the instance is not transmitting.
bool takeBlock(Instance& in, int framesPerTick)
{
    std::size_t want = static_cast<std::size_t>(framesPerTick) * in.channels();
    in.block.assign(want, 0);
    std::size_t have = std::min(want, in.queued.size());
    // Keep channels aligned: only whole sample frames leave the queue.
    have -= have % static_cast<std::size_t>(in.channels());
    std::copy_n(in.queued.begin(), have, in.block.begin());
    in.queued.erase(in.queued.begin(), in.queued.begin() + static_cast<long>(have));
    // Less than a sample frame left over and nothing more coming: a writer died mid-write. Drop the
    // piece, or the next writer's channels would come out swapped.
    if (++in.quietTicks >= 2 && in.queued.size() < static_cast<std::size_t>(in.channels())) {
        in.queued.clear();
        in.partial.clear();
    }
    return have > 0;
}

void noteTransmitState(Instance& in, bool active, int framesPerTick, int rate)
{
    if (active && !in.transmitting) {
        in.transmitting = true;
        in.txFrames = 0;
        logLine("%s tx start", in.name.c_str());
    }
    if (active)
        in.txFrames += framesPerTick;
    if (!active && in.transmitting) {
        in.transmitting = false;
        logLine("%s tx end after %.3f s", in.name.c_str(), static_cast<double>(in.txFrames) / rate);
    }
    if (in.droppedSamples > 0) {
        logLine("%s queue full, dropped %ld samples", in.name.c_str(), in.droppedSamples);
        in.droppedSamples = 0;
    }
}

void mixFor(const std::vector<Instance>& all, std::size_t self, double gain, int framesPerTick,
            std::vector<std::uint8_t>& out)
{
    const Instance& me = all[self];
    int chans = me.channels();
    out.assign(static_cast<std::size_t>(framesPerTick) * chans * 2, 0);
    for (int c = 0; c < chans; ++c) {
        for (int f = 0; f < framesPerTick; ++f) {
            double sum = 0;
            for (std::size_t j = 0; j < all.size(); ++j) {
                if (j == self || !all[j].transmitting)
                    continue;
                for (int d = 0; d < all[j].channels(); ++d)
                    if (all[j].freqs[static_cast<std::size_t>(d)] == me.freqs[static_cast<std::size_t>(c)])
                        sum += all[j].block[static_cast<std::size_t>(f * all[j].channels() + d)];
            }
            long v = std::lround(sum * gain);
            v = std::clamp(v, -32768L, 32767L);
            auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            std::size_t at = static_cast<std::size_t>(f * chans + c) * 2;
            out[at] = static_cast<std::uint8_t>(u & 0xff);
            out[at + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
}

void sendTo(int sock, Instance& in, const std::vector<std::uint8_t>& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(in.udpPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never anywhere but this machine
    ssize_t n = ::sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0 && !in.sendErrorLogged) {
        in.sendErrorLogged = true;  // usually "connection refused" until the instance is up
        logLine("%s send: %s", in.name.c_str(), std::strerror(errno));
    }
}

void waitUntil(std::vector<Instance>& instances, double deadline, long maxSamples)
{
    std::vector<pollfd> fds;
    for (const Instance& in : instances)
        fds.push_back(pollfd{in.fd, POLLIN, 0});
    while (!stopRequested) {
        double left = deadline - monotonicSeconds();
        if (left <= 0)
            return;
        timespec ts{static_cast<time_t>(left),
                    static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
        int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (r < 0 && errno != EINTR) {
            std::perror("virtualair: ppoll");
            std::exit(1);
        }
        for (std::size_t i = 0; r > 0 && i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                drainFifo(instances[i], maxSamples);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parseOptions(argc, argv);
    quietLog = o.quiet;
    traceReads = o.trace;

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    for (Instance& in : o.instances)
        openFifo(in);
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::perror("virtualair: socket");
        return 1;
    }

    const int framesPerTick = o.rate * o.tickMs / 1000;
    const double tick = o.tickMs / 1000.0;
    const long maxSamples = static_cast<long>(o.rate) * 2 * 120;  // two minutes of stereo
    if (!o.readyPath.empty()) {
        FILE* f = std::fopen(o.readyPath.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "virtualair: cannot write %s\n", o.readyPath.c_str());
            return 1;
        }
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
    for (const Instance& in : o.instances) {
        std::string freqs;
        for (const std::string& f : in.freqs)
            freqs += (freqs.empty() ? "" : ",") + f;
        logLine("%s (udp %d, fifo %s) on %s", in.name.c_str(), in.udpPort, in.fifoPath.c_str(), freqs.c_str());
    }

    std::vector<std::uint8_t> datagram;
    double next = monotonicSeconds();
    while (!stopRequested) {
        for (Instance& in : o.instances) {
            bool active = takeBlock(in, framesPerTick);
            noteTransmitState(in, active, framesPerTick, o.rate);
        }
        for (std::size_t i = 0; i < o.instances.size(); ++i) {
            mixFor(o.instances, i, o.gain, framesPerTick, datagram);
            sendTo(sock, o.instances[i], datagram);
        }
        next += tick;
        double now = monotonicSeconds();
        if (now - next > 0.2) {
            // Stalled (machine suspended or overloaded): start the schedule again rather than burst.
            logLine("late by %.3f s, schedule restarted", now - next);
            next = now;
        }
        waitUntil(o.instances, next, maxSamples);
    }
    logLine("stopped");
    ::close(sock);
    return 0;
}
