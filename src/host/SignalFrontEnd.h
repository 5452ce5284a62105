#pragma once
// The tray's front end on a daemon: SIGINT and SIGTERM click Shutdown, SIGUSR1 clicks About.
#include <asio/signal_set.hpp>

#include "platform/EventLoop.h"
#include "platform/PopupMenu.h"

namespace kestrel {

// Keeps SIGINT and SIGTERM pending until a SignalFrontEnd takes them: before it exists their
// default action would end the node without its shutdown. Called first thing in main.
void HoldShutdownSignals();

class SignalFrontEnd {
public:
    // Takes the signals, then lets a held shutdown signal through to the loop.
    SignalFrontEnd(EventLoop& loop, PopupMenu& menu);

private:
    void wait();

    asio::signal_set signals_;
    PopupMenu& menu_;
};

}  // namespace kestrel
