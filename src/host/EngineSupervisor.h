#pragma once
// EngineSupervisor: watches the connection to the packet engine. It registers the node when the
// connection stands, starts the beacon when the engine has told its ports, ends the console users and
// stops the beacon when it goes, and opens it again after a failure with
// a back-off, so an absent engine costs nothing. The back-off starts again from its first wait
// only once a connection has stood a minute with the engine answering. How the connection fares
// is told on the traffic view too, with the reason and the next try, and its state in a few words
// for the status line.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/EngineLink.h"
#include "agw/Receivers.h"
#include "beacon/Beacon.h"
#include "console/ConsoleSessions.h"
#include "log/Logger.h"
#include "node/NodeTables.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "view/TrafficView.h"

namespace kestrel {

class EngineSupervisor : public EngineWatcher {
public:
    struct Options {
        // A close by the engine is handled like an error.
        bool reconnect = false;
        // The beacon the port list starts and a lost engine stops; none when the node has none.
        Beacon* beacon = nullptr;
        // The traffic view the connection's changes are told on; none when the view is off.
        TrafficView* view = nullptr;
        // The listeners checked against the ports the engine reports.
        const ListenerTable* listeners = nullptr;
    };

    EngineSupervisor(EventLoop& loop, const Logger& log, EngineLink& link, ConsoleSessions& sessions, Options options);

    void OnEngineUp() override;
    void OnEngineDown() override;
    void OnEngineError() override;
    void OnRegistered(const std::string& call, const std::string& data) override;
    void OnUnregistered(const std::string& call, const std::string& data) override;
    void OnVersion(int major, int minor) override;
    void OnPorts() override;

    // Milliseconds until the next connection attempt after an engine error; 0 while none waits.
    int ReconnectDelayMs() const;

    // The engine's state for the status line: "engine: connecting" (until the engine has told its
    // ports), "engine: connected 2 ports", "engine: retry in 4 s" (counting down), "engine: closed".
    std::string StatusText() const;
    // The status text changed: a new state, a new port count, a second of the wait gone.
    Event<> StatusChanged;

private:
    // Every way the connection ends (a close by the engine, a socket error or reset, a broken
    // stream, a silent engine) ends the console users and stops the beacon here.
    void engineGone();
    void reopenLink();
    enum class State { Connecting, Connected, Waiting, Closed };
    void setState(State state);
    // The view's lines: whether one is wanted, the wait before the next try, and the connection's
    // line once the engine has told both its version and its ports.
    bool viewOn() const { return view_ != nullptr && view_->On(); }
    std::string nextTryText() const;
    void tellConnected();
    // One warning per listener joining a port beyond the engine's, whenever the count reported changes.
    void warnListenersBeyondPorts();

    EventLoop& loop_;
    const Logger& log_;
    EngineLink& link_;
    ConsoleSessions& sessions_;
    Beacon* beacon_;
    TrafficView* view_;
    const ListenerTable* listeners_;
    int portsChecked_ = -1;  // the port count the listeners were last checked against
    bool reconnect_;
    std::unique_ptr<Timer> reconnectTimer_;
    // Ticks each second of the wait for the next try, for the status line's count-down.
    std::unique_ptr<Timer> countdown_;
    std::int64_t retryAtMs_ = 0;
    State state_ = State::Connecting;
    int statusPorts_ = 0;
    int reconnectBackoffMs_ = 0;
    std::int64_t connectedAtMs_ = 0;
    // What this connection's engine has told so far, for the view's line.
    bool versionKnown_ = false;
    bool portsKnown_ = false;
    bool connectedTold_ = false;
};

}  // namespace kestrel
