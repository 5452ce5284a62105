// kestrel: the node. It reads KESTREL.INI from the current directory and runs until SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/Settings.h"
#include "host/SignalFrontEnd.h"
#include "host/TForm1.h"

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: kestrel [-C DIR] [--help] [--version]\n"
               "Runs the node with KESTREL.INI of the current directory (or of DIR).\n"
               "SIGTERM or SIGINT shuts it down; SIGUSR1 prints the about text; SIGHUP is ignored.\n",
               out);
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrel %s\n", kestrel::NodeVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) {
                std::fprintf(stderr, "kestrel: cannot change to %s: %s\n", argv[i], std::strerror(errno));
                return 2;
            }
            continue;
        }
        usage(stderr);
        return 2;
    }

    const bool terminal = isatty(2) != 0;
    kestrel::EventLoop loop;
    // The host lives until the process ends: nothing is released at shutdown.
    auto* form = new kestrel::TForm1(loop, {.workingDirectory = {}, .trayStatusLine = terminal, .linkSocket = {}});
    form->FormCreate();
    kestrel::SignalFrontEnd frontEnd(loop, form->PopUpMenu1(), *form);
    loop.Run();
    form->FormDestroy();
    if (terminal)
        std::fputc('\n', stderr);
    // Ends at once, as the menu's Shutdown does: no object is stopped or released first.
    std::fflush(nullptr);
    std::_Exit(0);
}
