#pragma once
// What the engine link hands on, each to the one stage that takes it: raw frames heard to the
// digipeater, the stations on the node's call to the console, the state of the connection to its
// supervision, and every frame sent to whoever shows the traffic.
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/Frame.h"

namespace kestrel {

// A raw frame heard on a port, decoded once; the view is valid during the call only.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual void OnFrame(int port, const ax25::FrameView& frame) = 0;
};

// Connected-mode stations that reach the node's call.
class StationHandler {
public:
    virtual ~StationHandler() = default;
    // line: the engine's text up to its first CR.
    virtual void OnConnect(int port, const std::string& call, const std::string& line) = 0;
    virtual void OnData(int port, const std::string& from, const std::string& to, std::uint8_t pid,
                        const std::string& data) = 0;
    virtual void OnDisconnect(int port, const std::string& call, const std::string& line) = 0;
    // The engine's answer to StationSender::AskOutstanding.
    virtual void OnOutstanding(int port, const std::string& call, int frames) = 0;
};

// The connection to the engine and what the engine tells of itself.
class EngineWatcher {
public:
    virtual ~EngineWatcher() = default;
    virtual void OnEngineUp() = 0;
    // The engine closed the connection.
    virtual void OnEngineDown() = 0;
    // The connection failed (refused, reset, out of step, silent); the link says why.
    virtual void OnEngineError() = 0;
    // The answers to the registration of a call and to its removal; data as the engine sent it.
    virtual void OnRegistered(const std::string& call, const std::string& data) = 0;
    virtual void OnUnregistered(const std::string& call, const std::string& data) = 0;
    virtual void OnVersion(int major, int minor) = 0;
    // A port list arrived; the link's port table holds it.
    virtual void OnPorts() = 0;
};

// Every frame the link handed to the socket (none dropped on the way), and every one it did not
// send because the engine has no such port; the data is valid during the call.
class SentFrameObserver {
public:
    virtual ~SentFrameObserver() = default;
    // A raw frame (kind K), the engine's leading byte first.
    virtual void OnFrameSent(int port, std::string_view frame) = 0;
    // A message whose frame the engine builds: an unproto without a via path (kind M), one whose
    // data begins with the via block (kind V), or connected data to a station (kind D).
    virtual void OnMessageSent(int port, char kind, const std::string& from, const std::string& to,
                               std::string_view data) = 0;
    // A raw frame or an unproto (kinds K, M, V, their data as above) for a port beyond those the
    // engine reported: it was not sent.
    virtual void OnNoSuchPort(int port, char kind, const std::string& from, const std::string& to,
                              std::string_view data) = 0;
};

}  // namespace kestrel
