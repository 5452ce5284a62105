// The load generator: plays the packet engine for the node (or the echo relay) on loopback and
// prints the figures of one run as "name value" lines.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LoadGenerator.h"

using kestrel::bench::LoadGenerator;

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: loadgen (--max | --rate N) [options]\n"
                 "  --max            offer frames as fast as the peer returns them (frames_per_s)\n"
                 "  --rate N         offer N frames per second (p50_us, p99_us from send to return)\n"
                 "  --count N        --max: frames to offer (default 200000)\n"
                 "  --window N       --max: frames in flight at most (default 64)\n"
                 "  --seconds S      --rate: seconds of offering (default 5)\n"
                 "  --limit S        --max: seconds of offering at most (default 60)\n"
                 "  --warmup N       first frames left out of the figures (default 200)\n"
                 "  --echo           frames must come back unchanged (the echo relay)\n"
                 "  --port N         listen on 127.0.0.1:N (default: a free port)\n"
                 "  --port-file F    write the port there once listening\n"
                 "  --watch-pid-file F  the peer's pid: report its peak RSS, its RSS growth from\n"
                 "                      10%% of the frames to the end, and the CPU per frame and\n"
                 "                      share of a core of both sides after the warm-up\n"
                 "  --connect-timeout S  wait at most S seconds for the peer (default 30)\n");
}

bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    LoadGenerator::Options options;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        auto numeric = [&] { return hasValue && number(argv[++i], value); };
        if (arg == "--max") {
            options.mode = LoadGenerator::Mode::Max;
            chosen = true;
        } else if (arg == "--rate" && numeric() && value >= 1) {
            options.mode = LoadGenerator::Mode::Rate;
            options.rate = static_cast<int>(value);
            chosen = true;
        } else if (arg == "--count" && numeric() && value >= 1 && value <= 100000000) {
            options.count = static_cast<long>(value);
        } else if (arg == "--window" && numeric() && value >= 1) {
            options.window = static_cast<int>(value);
        } else if (arg == "--seconds" && numeric() && value > 0 && value <= 3600) {
            options.seconds = value;
        } else if (arg == "--limit" && numeric() && value > 0 && value <= 3600) {
            options.limit = value;
        } else if (arg == "--warmup" && numeric()) {
            options.warmup = static_cast<long>(value);
        } else if (arg == "--echo") {
            options.expect = LoadGenerator::Expect::Echo;
        } else if (arg == "--port" && numeric() && value <= 65535) {
            options.port = static_cast<int>(value);
        } else if (arg == "--port-file" && hasValue) {
            options.portFile = argv[++i];
        } else if (arg == "--watch-pid-file" && hasValue) {
            options.watchPidFile = argv[++i];
        } else if (arg == "--connect-timeout" && numeric() && value > 0 && value <= 600) {
            options.connectTimeout = value;
        } else {
            usage();
            return 2;
        }
    }
    if (!chosen) {
        usage();
        return 2;
    }
    if (options.mode == LoadGenerator::Mode::Rate && options.rate * options.seconds > 100000000) {
        std::fprintf(stderr, "loadgen: too many frames for one run\n");
        return 2;
    }
    return LoadGenerator(options).Run();
}
