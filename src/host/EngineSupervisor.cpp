/*
 * Follows the engine connection through its events and keeps one state for it: Connecting,
 * Connected, Waiting or Closed. The engine coming up starts a connection's bookkeeping, and its
 * port list makes the state Connected and starts the beacon. An error, or a close when
 * reconnecting is wanted, resets the link and goes through reopenLink, whose one-shot timer
 * activates the link again. State changes pass through setState, which raises StatusChanged after
 * the new values are stored, so a handler can call StatusText at once.
 */
#include "host/EngineSupervisor.h"

#include <algorithm>

#include "platform/MessageBox.h"

namespace kestrel {

namespace {

constexpr int FirstRetryMs = 1000;
constexpr int LongestRetryMs = 30000;
// An engine that accepts and then closes, fails or falls silent keeps the waits growing.
constexpr std::int64_t StableConnectionMs = 60000;

// The first byte of the answer as a number, "0" for an empty one. The unsigned cast makes a byte
// of 0xC8 read 200 rather than -56 where char is signed.
std::string resultText(const std::string& data)
{
    return std::to_string(data.empty() ? 0 : static_cast<unsigned char>(data[0]));
}

std::string engineAddress(const EngineLink& link)
{
    return link.ServerAddress() + ":" + std::to_string(link.TcpPort());
}

}  // namespace

EngineSupervisor::EngineSupervisor(EventLoop& loop, const Logger& log, EngineLink& link, ConsoleSessions& sessions,
                                   Options options)
    : loop_(loop), log_(log), link_(link), sessions_(sessions), beacon_(options.beacon), view_(options.view),
      listeners_(options.listeners), reconnect_(options.reconnect)
{
}

// What the engine told on an earlier connection is forgotten here, so the view gets a fresh line.
// The state stays Connecting until OnPorts, and the time noted is what OnPorts measures the
// connection's age from.
void EngineSupervisor::OnEngineUp()
{
    log_.PutLog(1, "{KESTREL} Event <OnAGWUp> AGWPE(" + link_.CallSign() + ")");
    connectedAtMs_ = loop_.NowMs();
    versionKnown_ = false;
    portsKnown_ = false;
    connectedTold_ = false;
    link_.SetRegister(true);
    setState(State::Connecting);
}

void EngineSupervisor::OnEngineDown()
{
    log_.PutLog(1, "{KESTREL} Event <OnAGWDown> AGWPE(" + link_.CallSign() + ")");
    log_.PutLog(3, "{KESTREL} Main Node L2 Object Terminated");
    engineGone();
    if (!reconnect_) {
        setState(State::Closed);
        if (viewOn())
            view_->Engine("engine closed the connection");
        return;
    }
    // An unattended node outlives an engine restart: a close is then handled like an error.
    link_.Reset();
    log_.PutLog(1, "{KESTREL} Main AGWL2 object reset");
    reopenLink();
    if (viewOn())
        view_->Engine("engine closed the connection" + nextTryText());
}

void EngineSupervisor::OnEngineError()
{
    log_.PutLog(1, "{KESTREL} Event <OnAGWError> AGWPE(" + link_.CallSign() + ")");
    log_.PutLog(1, "{KESTREL} Link with AGWPE is broken");
    // Asked before the reset, so that it tells of the connection that failed.
    const bool wasConnected = link_.Connected();
    link_.Reset();
    log_.PutLog(1, "{KESTREL} Main AGWL2 object reset");
    // A connection that never stood had no users and no beacon: an engine that stays away does
    // not fill the log with their ends on every try.
    if (wasConnected)
        engineGone();
    // Comes before the view's line, since nextTryText reads the wait from the timer started here.
    reopenLink();
    if (viewOn())
        view_->Engine((wasConnected ? "lost the engine at " : "cannot reach the engine at ") + engineAddress(link_) +
                      ": " + link_.FailureText() + nextTryText());
}

// Stopping the beacon also lets OnPorts start it on the next connection, as that starts only a
// beacon that is not active.
void EngineSupervisor::engineGone()
{
    if (beacon_)
        beacon_->SetActive(false);
    sessions_.EndAll();
}

std::string EngineSupervisor::nextTryText() const
{
    return "; next try in " + std::to_string(ReconnectDelayMs() / 1000) + " s";
}

// The version and the port list may come in either order: whichever is second prints the line,
// once per connection. With the view off the flag stays unset, so a later answer can still tell
// it.
void EngineSupervisor::tellConnected()
{
    if (connectedTold_ || !versionKnown_ || !portsKnown_ || !viewOn())
        return;
    connectedTold_ = true;
    const int ports = link_.PortCount();
    view_->Engine("engine connected: version " + std::to_string(link_.VersionMajor()) + "." +
                  std::to_string(link_.VersionMinor()) + ", " + std::to_string(ports) +
                  (ports == 1 ? " port" : " ports"));
}

// Successive failures wait 1000, 2000, 4000, 8000 and 16000 ms; the next doubling, 32000, is cut
// to 30000 and stays there until OnPorts sets the back-off to 0.
void EngineSupervisor::reopenLink()
{
    // Waits 1 s after the first failure, doubling up to 30 s, so an absent engine costs nothing.
    reconnectBackoffMs_ = reconnectBackoffMs_ == 0 ? FirstRetryMs : std::min(2 * reconnectBackoffMs_, LongestRetryMs);
    // Both timers are made at the first failure and then reused; until then they are null, which
    // setState and ReconnectDelayMs check for.
    if (!reconnectTimer_) {
        reconnectTimer_ = std::make_unique<Timer>(loop_, reconnectBackoffMs_, false);
        reconnectTimer_->OnTimer = [this] {
            // One try per wait: a further try needs another failure, and ReconnectDelayMs gives 0
            // from here.
            reconnectTimer_->SetEnabled(false);
            setState(State::Connecting);
            link_.SetActive(true);
        };
        countdown_ = std::make_unique<Timer>(loop_, 1000, false);
        countdown_->OnTimer = [this] { StatusChanged(); };
    }
    reconnectTimer_->SetEnabled(false);
    reconnectTimer_->SetInterval(reconnectBackoffMs_);
    reconnectTimer_->SetEnabled(true);
    // Set before the state changes, because StatusText counts down to this time.
    retryAtMs_ = loop_.NowMs() + reconnectBackoffMs_;
    setState(State::Waiting);
}

void EngineSupervisor::setState(State state)
{
    const int ports = state == State::Connected ? link_.PortCount() : 0;
    // Waiting always counts as a change, since each wait has a new end. A port list that repeats
    // the same count raises nothing.
    const bool changed = state != state_ || ports != statusPorts_ || state == State::Waiting;
    state_ = state;
    statusPorts_ = ports;
    if (countdown_) {
        // Off and on again, so the ticks start with the new wait; in other states the count-down
        // stays off.
        countdown_->SetEnabled(false);
        countdown_->SetEnabled(state == State::Waiting);
    }
    if (changed)
        StatusChanged();
}

std::string EngineSupervisor::StatusText() const
{
    // A node without a call never opens the link: it waits for nothing.
    if (link_.CallSign().empty())
        return "engine: not opened, no CALLSIGN";
    switch (state_) {
    case State::Connected:
        return "engine: connected " + std::to_string(statusPorts_) + (statusPorts_ == 1 ? " port" : " ports");
    case State::Waiting: {
        // Rounded up to whole seconds and never below one: 3400 ms left gives (3400 + 999) / 1000
        // = 4, and a try already due still shows 1.
        const std::int64_t left = std::max<std::int64_t>(retryAtMs_ - loop_.NowMs(), 1000);
        return "engine: retry in " + std::to_string((left + 999) / 1000) + " s";
    }
    case State::Closed:
        return "engine: closed";
    case State::Connecting:
        break;
    }
    return "engine: connecting";
}

// The full length of the wait under way, not what is left of it; StatusText works that out from
// retryAtMs_.
int EngineSupervisor::ReconnectDelayMs() const
{
    return reconnectTimer_ && reconnectTimer_->Enabled() ? reconnectTimer_->Interval() : 0;
}

void EngineSupervisor::OnRegistered(const std::string& call, const std::string& data)
{
    const std::string result = resultText(data);
    log_.PutLog(3, "{KESTREL} Event <OnRegister> " + call + " (" + result + ")");
    log_.PutLog(3, "{KESTREL} Registered <" + call + "> rc(" + result + ")");
}

void EngineSupervisor::OnUnregistered(const std::string& call, const std::string& data)
{
    log_.PutLog(1, "{KESTREL} Event <OnUnRegister> ", call, " (", resultText(data), ")");
}

void EngineSupervisor::OnVersion(int major, int minor)
{
    log_.PutLog(1, "{KESTREL} Event <OnVersion>");
    log_.PutLog(3, "{KESTREL} Version=" + std::to_string(major) + "." + std::to_string(minor));
    versionKnown_ = true;
    tellConnected();
}

void EngineSupervisor::OnPorts()
{
    log_.PutLog(2, "{KESTREL} Event <OnPort> AGWPE(" + link_.CallSign() + ")");
    // The refresh every minute brings the port list again; a running beacon keeps its period.
    if (beacon_ && !beacon_->Active)
        beacon_->SetActive(true);
    // The port list is asked for every minute: its answer on a connection that has stood a
    // minute shows an engine that works.
    if (loop_.NowMs() - connectedAtMs_ >= StableConnectionMs)
        reconnectBackoffMs_ = 0;
    portsKnown_ = true;
    setState(State::Connected);
    tellConnected();
    warnListenersBeyondPorts();
}

// The count starts at -1, so the first port list is checked; the same count again returns early,
// which keeps the regular refresh from repeating the message boxes.
void EngineSupervisor::warnListenersBeyondPorts()
{
    if (listeners_ == nullptr || link_.PortCount() == portsChecked_)
        return;
    portsChecked_ = link_.PortCount();
    for (std::size_t index = 0; index < listeners_->size(); ++index) {
        const Listener& listener = (*listeners_)[index];
        const int highest = std::max(listener.inPort, listener.outPort);
        // A row with inPort 0 is passed over. With 2 ports reported, a listener joining 1 and 3
        // has 3 as its highest and is warned about.
        if (listener.inPort == 0 || highest <= link_.PortCount())
            continue;
        const std::string line = "{KESTREL} WARNING Listener #" + std::to_string(index + 1) + " Alias(" +
                                 listener.alias + ") Port(" + std::to_string(listener.inPort) + ")<->(" +
                                 std::to_string(listener.outPort) + ") Call(" + listener.call +
                                 "): the engine has no port " + std::to_string(highest) + " (it reports " +
                                 std::to_string(link_.PortCount()) + ")";
        log_.PutLog(1, line);
        ShowMessageBox("Configuration", EscapedLogText(line));
    }
}

}  // namespace kestrel
