#pragma once
// EngineSupervisor: watches the connection to the packet engine. It registers the node when the
// connection stands, starts the beacon when the engine has told its ports, ends the console users and
// stops the beacon when it goes, and opens it again after a failure with
// a back-off, so an absent engine costs nothing. The back-off starts again from its first wait
// only once a connection has stood a minute with the engine answering. How the connection fares
// is told on the traffic view too, with the reason and the next try.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/EngineLink.h"
#include "beacon/Beacon.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "view/TrafficView.h"

namespace kestrel {

class EngineSupervisor {
public:
    // reconnect: a close by the engine is handled like an error.
    EngineSupervisor(EventLoop& loop, const Logger& log, ConsoleUsers& users, bool reconnect);

    void OnAGWUp(EngineLink& sender);
    void OnAGWDown(EngineLink& sender);
    void OnAGWError(EngineLink& sender);
    void OnRegister(EngineLink& sender, const std::string& call, const std::string& data);
    void OnUnRegister(EngineLink& sender, const std::string& call, const std::string& data);
    void OnVersion(EngineLink& sender, int major, int minor);
    void OnPort(EngineLink& sender);

    // The beacon the port list starts and a lost engine stops; none when the node has none.
    void SetBeacon(Beacon* beacon) { beacon_ = beacon; }
    // The traffic view the connection's changes are told on; none when the view is off.
    void SetView(TrafficView* view) { view_ = view; }
    // The listeners checked against the ports the engine reports.
    void SetListeners(const ListenerTable* listeners) { listeners_ = listeners; }

    // Milliseconds until the next connection attempt after an engine error; 0 while none waits.
    int ReconnectDelayMs() const;

private:
    void reopenLink(EngineLink& link);
    // The view's lines: whether one is wanted, the wait before the next try, and the connection's
    // line once the engine has told both its version and its ports.
    bool viewOn() const { return view_ != nullptr && view_->On(); }
    std::string nextTryText() const;
    void tellConnected(const EngineLink& link);
    // One warning per listener joining a port beyond the engine's, whenever the count reported changes.
    void warnListenersBeyondPorts(const EngineLink& link);

    EventLoop& loop_;
    const Logger& log_;
    ConsoleUsers& users_;
    Beacon* beacon_ = nullptr;
    TrafficView* view_ = nullptr;
    const ListenerTable* listeners_ = nullptr;
    int portsChecked_ = -1;  // the port count the listeners were last checked against
    bool reconnect_;
    std::unique_ptr<Timer> reconnectTimer_;
    int reconnectBackoffMs_ = 0;
    std::int64_t connectedAtMs_ = 0;
    // What this connection's engine has told so far, for the view's line.
    bool versionKnown_ = false;
    bool portsKnown_ = false;
    bool connectedTold_ = false;
};

}  // namespace kestrel
