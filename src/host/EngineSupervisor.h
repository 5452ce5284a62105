#pragma once
// EngineSupervisor: watches the connection to the packet engine. It registers the node when the
// connection stands, starts the beacon when the engine has told its ports, ends the console users and
// stops the beacon when it goes, and opens it again after a failure with
// a back-off, so an absent engine costs nothing. The back-off starts again from its first wait
// only once a connection has stood a minute with the engine answering.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/AGWL2.h"
#include "beacon/L2Beacon.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "platform/EventLoop.h"
#include "platform/TTimer.h"

namespace kestrel {

class EngineSupervisor {
public:
    // reconnect: a close by the engine is handled like an error.
    EngineSupervisor(EventLoop& loop, const Logger& log, ConsoleUsers& users, bool reconnect);

    void OnAGWUp(TL2& sender);
    void OnAGWDown(TL2& sender);
    void OnAGWError(TL2& sender);
    void OnRegister(TL2& sender, const std::string& call, const std::string& data);
    void OnUnRegister(TL2& sender, const std::string& call, const std::string& data);
    void OnVersion(TL2& sender, int major, int minor);
    void OnPort(TL2& sender);

    // The beacon the port list starts and a lost engine stops; none when the node has none.
    void SetBeacon(TL2Beacon* beacon) { beacon_ = beacon; }

    // Milliseconds until the next connection attempt after an engine error; 0 while none waits.
    int ReconnectDelayMs() const;

private:
    void reopenLink(TL2& link);

    EventLoop& loop_;
    const Logger& log_;
    ConsoleUsers& users_;
    TL2Beacon* beacon_ = nullptr;
    bool reconnect_;
    std::unique_ptr<TTimer> reconnectTimer_;
    int reconnectBackoffMs_ = 0;
    std::int64_t connectedAtMs_ = 0;
};

}  // namespace kestrel
