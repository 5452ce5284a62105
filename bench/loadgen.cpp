// The load generator: plays the packet engine for the node (or the echo relay) on loopback and
// prints the figures of one run as "name value" lines. --smart plays the stations of connections
// through the node in mode SMART as well; --far-port-file plays the two engines of a tunnel.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LoadGenerator.h"
#include "SmartLoad.h"

using kestrel::bench::LoadGenerator;
using kestrel::bench::SmartLoad;

namespace {

// The text is itself the printf format and no arguments follow it, so a percent sign in it has to
// be doubled, as in the line on RSS growth. A single one would be read as a conversion.
void usage()
{
    std::fprintf(stderr, "usage: loadgen (--max | --rate N | --smart N) [options]\n"
                         "  --max            offer frames as fast as the peer returns them (frames_per_s)\n"
                         "  --rate N         offer N frames per second (p50_us, p99_us from send to return)\n"
                         "  --smart N        N connections A1..AN (port 1) to B1..BN (port 2) through a node\n"
                         "                   in mode SMART, I-frames both ways (frames_per_s delivered)\n"
                         "  --count N        --max: frames to offer (default 200000); --smart: I-frames to\n"
                         "                   deliver, all circuits and both ways together (default 20000)\n"
                         "  --window N       --max: frames in flight at most (default 64); --smart: a\n"
                         "                   station's unacknowledged I-frames at most, 1 to 7 (default 1)\n"
                         "  --fill           --smart: then fill every circuit's queue and read the node's\n"
                         "                   memory (full_rss_kb), and deliver what it held\n"
                         "  --stall S        --smart: fail when nothing moves for S seconds (default 3)\n"
                         "  --seconds S      --rate: seconds of offering (default 5)\n"
                         "  --limit S        --max: seconds of offering at most (default 60)\n"
                         "  --warmup N       first frames left out of the figures (default 200)\n"
                         "  --echo           frames must come back unchanged (the echo relay, the tunnel relays)\n"
                         "  --resends N      --max, --rate: up to N copies of a frame after the first may come\n"
                         "                   back (a node in mode BRUTUS, KEEP N); counted apart\n"
                         "                   (resends_per_frame), with the latency of the frames in flight\n"
                         "                   at each burst of copies (tick_p99_us)\n"
                         "  --stations N     --max, --rate: frames from N stations in turn (default 1)\n"
                         "  --port N         listen on 127.0.0.1:N (default: a free port)\n"
                         "  --port-file F    write the port there once listening\n"
                         "  --watch-pid-file F  the peer's pid: report its peak RSS, its RSS growth from\n"
                         "                      10%% of the frames to the end, and the CPU per frame and\n"
                         "                      share of a core of both sides after the warm-up\n"
                         "  --connect-timeout S  wait at most S seconds for the peer (default 30)\n"
                         "  --far-port-file F    --max, --rate: a tunnel; a second engine listens on a free\n"
                         "                       port written to F, and frames heard on the first engine's\n"
                         "                       port 1 with the path LA,LB must leave it on its port 1\n"
                         "                       (LA and LB marked, or unchanged with --echo)\n"
                         "  --far-pid-file F     the far peer's pid: its own peak RSS, its CPU added to the first's\n");
}

// Accepts the text only if strtod consumed all of it: an empty string leaves end at text, and "5x"
// leaves end at the x, so both fail. Exponents and fractions pass, so "2e3" gives 2000. Negative
// numbers fail the last test, and so does NaN, which compares false with everything. The value is
// written even when the result is false, and upper bounds are left to the caller.
bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

}  // namespace

// Parses into two option sets, because the mode may come after the options that depend on it;
// checks on combinations therefore wait until the loop has ended. A command line refused here
// exits with 2, otherwise the exit status is what Run returns.
int main(int argc, char** argv)
{
    LoadGenerator::Options options;
    SmartLoad::Options smart;
    bool chosen = false;
    bool circuits = false;
    // These two flags record that the user gave the option, which the stored value can't show: a
    // count equal to the default looks the same as none.
    bool countGiven = false;
    bool windowGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        // Moves i on to the value as a side effect, so it has to stand after the name comparison
        // in each condition: && then runs it for the matching option only. If the value is bad, i
        // has already moved, but arg still holds the option's name, so no later branch matches and
        // the chain ends in the usage text.
        auto numeric = [&] { return hasValue && number(argv[++i], value); };
        if (arg == "--max") {
            options.mode = LoadGenerator::Mode::Max;
            chosen = true;
        } else if (arg == "--rate" && numeric() && value >= 1) {
            options.mode = LoadGenerator::Mode::Rate;
            // The cast drops any fraction, so 2.5 becomes 2. The lower bound of 1 in the condition
            // keeps 0.5 from turning into a rate of 0.
            options.rate = static_cast<int>(value);
            chosen = true;
        } else if (arg == "--smart" && numeric() && value >= 1 && value <= 999) {
            smart.circuits = static_cast<int>(value);
            // Kept apart from options.mode, so --smart wins over --max or --rate wherever it
            // stands on the line. Between those two, the last one given wins.
            circuits = true;
            chosen = true;
        } else if (arg == "--count" && numeric() && value >= 1 && value <= 100000000) {
            options.count = static_cast<long>(value);
            countGiven = true;
        } else if (arg == "--window" && numeric() && value >= 1 && value <= 100000) {
            options.window = static_cast<int>(value);
            windowGiven = true;
        } else if (arg == "--fill") {
            smart.fill = true;
        } else if (arg == "--stall" && numeric() && value > 0 && value <= 600) {
            smart.stallTimeout = value;
        } else if (arg == "--seconds" && numeric() && value > 0 && value <= 3600) {
            options.seconds = value;
        } else if (arg == "--limit" && numeric() && value > 0 && value <= 3600) {
            options.limit = value;
        } else if (arg == "--warmup" && numeric()) {
            options.warmup = static_cast<long>(value);
        } else if (arg == "--resends" && numeric() && value <= 100) {
            options.resends = static_cast<int>(value);
        } else if (arg == "--stations" && numeric() && value >= 1 && value <= 36 * 36 * 36 * 36) {
            options.stations = static_cast<long>(value);
        } else if (arg == "--echo") {
            options.expect = LoadGenerator::Expect::Echo;
        } else if (arg == "--port" && numeric() && value <= 65535) {
            options.port = static_cast<int>(value);
        } else if (arg == "--port-file" && hasValue) {
            options.portFile = argv[++i];
        } else if (arg == "--watch-pid-file" && hasValue) {
            options.watchPidFile = argv[++i];
        } else if (arg == "--far-port-file" && hasValue) {
            // Naming the file is also what switches the tunnel on; there is no separate option for
            // it.
            options.tunnel = true;
            options.farPortFile = argv[++i];
        } else if (arg == "--far-pid-file" && hasValue) {
            options.farPidFile = argv[++i];
        } else if (arg == "--connect-timeout" && numeric() && value > 0 && value <= 600) {
            options.connectTimeout = value;
        } else {
            // Reached by an unknown option, a missing value, and a number that is malformed or out
            // of range alike, since those tests are part of each branch's condition.
            usage();
            return 2;
        }
    }
    if (!chosen) {
        usage();
        return 2;
    }
    if (circuits && options.tunnel) {
        std::fprintf(stderr, "loadgen: --smart runs on one engine, --far-port-file needs --max or --rate\n");
        return 2;
    }
    // Compares with the values that ask for nothing special, so an explicit --resends 0 or
    // --stations 1 still goes together with --smart.
    if (circuits && (options.resends > 0 || options.stations > 1)) {
        std::fprintf(stderr, "loadgen: --resends and --stations need --max or --rate\n");
        return 2;
    }
    if (circuits) {
        // The parser lets through up to 100000 for --max, so the tighter bound is applied here.
        // Sequence numbers modulo 8 run from 0 to 7 and allow at most 7 unacknowledged frames.
        // Without windowGiven, the --max default of 64 would be refused in every --smart run that
        // names no window.
        if (windowGiven && options.window > 7) {
            std::fprintf(stderr, "loadgen: --smart takes a window of 1 to 7 (AX.25 modulo 8)\n");
            return 2;
        }
        // The loop stores options common to both generators in the LoadGenerator set, whatever the
        // mode, so they are carried over here. A new shared option needs a line here to reach
        // SmartLoad.
        smart.echo = options.expect == LoadGenerator::Expect::Echo;
        smart.port = options.port;
        smart.portFile = options.portFile;
        smart.watchPidFile = options.watchPidFile;
        smart.connectTimeout = options.connectTimeout;
        smart.warmup = options.warmup;
        smart.limit = options.limit;
        // Copied only when given, because the defaults differ: an unconditional copy would replace
        // the 20000 I-frames of --smart with the 200000 frames of --max.
        if (countGiven)
            smart.count = options.count;
        // The same holds for the window, where the defaults are 1 and 64.
        if (windowGiven)
            smart.window = options.window;
        return SmartLoad(smart).Run();
    }
    // Each option can be in range while the product is not: 50000 frames per second for 3600
    // seconds makes 180000000, above the 100000000 that --count also has as its limit. At 20000
    // per second the same time gives 72000000 and runs.
    if (options.mode == LoadGenerator::Mode::Rate && options.rate * options.seconds > 100000000) {
        std::fprintf(stderr, "loadgen: too many frames for one run\n");
        return 2;
    }
    return LoadGenerator(options).Run();
}
