#pragma once
// The tray's front end on a daemon: SIGINT and SIGTERM click Shutdown, SIGUSR1 clicks About, SIGHUP
// is logged and ignored.
#include <asio/signal_set.hpp>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/PopupMenu.h"

namespace kestrel {

// Keeps SIGINT, SIGTERM and SIGHUP pending until a SignalFrontEnd takes them: before it exists
// their default action would end the node without its shutdown. Called first thing in main.
void HoldShutdownSignals();

class SignalFrontEnd {
public:
    // Takes the signals, then lets a held one through to the loop.
    SignalFrontEnd(EventLoop& loop, PopupMenu& menu, const Logger& log);

private:
    void wait();

    asio::signal_set signals_;
    PopupMenu& menu_;
    const Logger& log_;
};

}  // namespace kestrel
