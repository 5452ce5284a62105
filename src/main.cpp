// kestrel: the node. It reads KESTREL.INI from the current directory (or the file -c names) and runs
// until SIGTERM; with --check it only reads the configuration and says what is wrong in it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/Configuration.h"
#include "host/ConfigurationCheck.h"
#include "host/Settings.h"
#include "host/SignalFrontEnd.h"
#include "host/Node.h"
#include "view/ViewOutput.h"

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: kestrel [-C DIR] [-c FILE] [--check [--probe]] [-q] [--help] [--version]\n"
               "Runs the node with KESTREL.INI of the current directory (or of DIR), or with FILE, logging beside it.\n"
               "--check: prints the configuration and every problem in it, then ends (exit 1: errors).\n"
               "--probe: with --check, also connects to the engine and tells when no AGWPE engine answers.\n"
               "-q: no traffic view (frames heard and sent, engine status) on standard output.\n"
               "SIGTERM or SIGINT shuts it down; SIGUSR1 prints the about text; SIGHUP is ignored.\n",
               out);
}

bool changeTo(const std::string& directory)
{
    if (chdir(directory.c_str()) == 0)
        return true;
    std::fprintf(stderr, "kestrel: cannot change to %s: %s\n", directory.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything else: a shutdown signal or a hang-up during start-up waits for the loop
    // instead of killing the node half set up.
    kestrel::HoldShutdownSignals();
    // A closed terminal or a pager that quit must not end the node: a write to standard output or
    // error then fails, and nothing the node writes there is worth dying for.
    std::signal(SIGPIPE, SIG_IGN);
    bool quiet = false;
    std::string configFile;
    bool check = false;
    bool probe = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrel %s\n", kestrel::NodeVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
            continue;
        }
        if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
            if (!changeTo(argv[++i]))
                return 2;
            continue;
        }
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            configFile = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
            continue;
        }
        if (std::strcmp(argv[i], "--probe") == 0) {
            probe = true;
            continue;
        }
        if (argv[i][0] == '-' && (std::strcmp(argv[i], "-C") == 0 || std::strcmp(argv[i], "-c") == 0))
            std::fprintf(stderr, "kestrel: option %s needs an argument\n", argv[i]);
        else if (argv[i][0] == '-')
            std::fprintf(stderr, "kestrel: unknown option %s\n", argv[i]);
        else
            std::fprintf(stderr, "kestrel: unexpected argument %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    // A file named is the operator's: one that cannot be read ends the node. It works beside the
    // file as -C works in DIR, so the log goes there unless LOGFILE says otherwise.
    if (!configFile.empty()) {
        if (const auto reason = kestrel::Configuration::UnreadableReason(configFile)) {
            std::fprintf(stderr, "kestrel: cannot read the configuration file %s: %s\n", configFile.c_str(),
                         reason->c_str());
            return 2;
        }
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(configFile, error);
        configFile = path.string();
        if (!changeTo(path.parent_path().string()))
            return 2;
    }
    if (check)
        return kestrel::CheckConfiguration(configFile, stdout, stderr, probe);

    const bool terminal = isatty(2) != 0;
    kestrel::EventLoop loop;
    // The host lives until the process ends: nothing is released at shutdown.
    const int trafficView = quiet || !kestrel::ViewWanted(1) ? -1 : 1;
    auto* form = new kestrel::Node(loop, {.workingDirectory = {},
                                          .trayStatusLine = terminal,
                                          .linkSocket = {},
                                          .trafficViewFd = trafficView,
                                          .configFile = configFile});
    form->Start();
    kestrel::SignalFrontEnd frontEnd(loop, form->Menu(), form->Log());
    loop.Run();
    // The prompt after the status line begins a line of its own; a stopped terminal does not hold the end up.
    form->Stop();
    // Ends at once, as the menu's Shutdown does: no object is stopped or released first.
    std::fflush(nullptr);
    std::_Exit(0);
}
