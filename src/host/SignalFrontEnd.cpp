#include "host/SignalFrontEnd.h"

#include <pthread.h>

#include <csignal>

namespace kestrel {

namespace {

void maskShutdownSignals(int how)
{
    sigset_t shutdown;
    sigemptyset(&shutdown);
    sigaddset(&shutdown, SIGINT);
    sigaddset(&shutdown, SIGTERM);
    pthread_sigmask(how, &shutdown, nullptr);
}

}  // namespace

void HoldShutdownSignals()
{
    maskShutdownSignals(SIG_BLOCK);
}

SignalFrontEnd::SignalFrontEnd(EventLoop& loop, PopupMenu& menu)
    : signals_(loop.Context(), SIGINT, SIGTERM, SIGUSR1), menu_(menu)
{
    wait();
    // The handlers are in place: a signal held since start-up reaches asio now and is dispatched
    // once the loop runs. Unblocked rather than restored, so the node always answers them and
    // nothing it starts later inherits them blocked.
    maskShutdownSignals(SIG_UNBLOCK);
}

void SignalFrontEnd::wait()
{
    signals_.async_wait([this](const std::error_code& error, int signal) {
        if (error)
            return;
        menu_.Click(signal == SIGUSR1 ? "About" : "Shutdown");
        wait();
    });
}

}  // namespace kestrel
