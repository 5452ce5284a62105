#pragma once
// The tray's front end on a daemon: SIGINT and SIGTERM click Shutdown, SIGUSR1 clicks About.
#include <asio/signal_set.hpp>

#include "platform/EventLoop.h"
#include "platform/PopupMenu.h"

namespace kestrel {

class SignalFrontEnd {
public:
    SignalFrontEnd(EventLoop& loop, PopupMenu& menu);

private:
    void wait();

    asio::signal_set signals_;
    PopupMenu& menu_;
};

}  // namespace kestrel
