#include "host/SignalFrontEnd.h"

#include <csignal>

namespace kestrel {

SignalFrontEnd::SignalFrontEnd(EventLoop& loop, PopupMenu& menu)
    : signals_(loop.Context(), SIGINT, SIGTERM, SIGUSR1), menu_(menu)
{
    wait();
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
