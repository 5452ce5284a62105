#include "host/SignalFrontEnd.h"

#include <pthread.h>

#include <csignal>

namespace kestrel {

namespace {

void maskHeldSignals(int how)
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(how, &held, nullptr);
}

}  // namespace

void HoldShutdownSignals()
{
    maskHeldSignals(SIG_BLOCK);
}

SignalFrontEnd::SignalFrontEnd(EventLoop& loop, PopupMenu& menu, const Logger& log)
    : signals_(loop.Context(), SIGINT, SIGTERM, SIGUSR1), menu_(menu), log_(log)
{
    // A closed terminal or a logged-out session must not end an unattended node.
    signals_.add(SIGHUP);
    wait();
    // The handlers are in place: a signal held since start-up reaches asio now and is dispatched
    // once the loop runs. Unblocked rather than restored, so the node always answers them and
    // nothing it starts later inherits them blocked.
    maskHeldSignals(SIG_UNBLOCK);
}

void SignalFrontEnd::wait()
{
    signals_.async_wait([this](const std::error_code& error, int signal) {
        if (error)
            return;
        if (signal == SIGHUP)
            log_.PutLog(1, "{KESTREL} Signal SIGHUP received, ignored");
        else
            menu_.Click(signal == SIGUSR1 ? "About" : "Shutdown");
        wait();
    });
}

}  // namespace kestrel
