#pragma once
// A link whose engine is played by the test through a memory socket, on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agw/EngineLink.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"
#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel::test {

// The link's receivers as hooks a test sets. A receiver none of whose hooks is set is not given
// to the link, so the link writes no line for it, as with a stage the node does not have.
struct LinkHooks : FrameHandler, StationHandler, EngineWatcher, SentFrameObserver {
    std::function<void()> up, down, error, ports;
    std::function<void(const std::string&call, const std::string&data)> registered, unregistered;
    std::function<void(int major, int minor)> version;
    std::function<void(int port, const std::string&call, const std::string&line)> connect, disconnect;
    std::function<void(int port, const std::string& call, int frames)> outstanding;
    std::function<void(int port, const std::string& from, const std::string& to, std::uint8_t pid,
                       const std::string& data)>
        data;
    // A raw frame heard, as its bytes.
    std::function<void(int port, std::string_view frame)> frame;
    std::function<void(int port, std::string_view frame)> sent;
    // A message sent (kinds M, V, D), or a frame or unproto not sent for want of the port.
    std::function<void(int port, char kind, const std::string&from, const std::string&to, std::string_view data)>
        messageSent, noSuchPort;

    EngineLink::Receivers Wired()
    {
        EngineLink::Receivers receivers;
        if (frame)
            receivers.frames = this;
        if (connect || disconnect || data || outstanding)
            receivers.stations = this;
        if (up || down || error || ports || registered || unregistered || version)
            receivers.watcher = this;
        if (sent || messageSent || noSuchPort)
            receivers.sent = this;
        return receivers;
    }

    void OnFrame(int port, const ax25::FrameView& view) override
    {
        if (frame)
            frame(port, view.Bytes());
    }
    void OnConnect(int port, const std::string& call, const std::string& line) override
    {
        if (connect)
            connect(port, call, line);
    }
    void OnData(int port, const std::string& from, const std::string& to, std::uint8_t pid,
                const std::string& text) override
    {
        if (data)
            data(port, from, to, pid, text);
    }
    void OnDisconnect(int port, const std::string& call, const std::string& line) override
    {
        if (disconnect)
            disconnect(port, call, line);
    }
    void OnOutstanding(int port, const std::string& call, int frames) override
    {
        if (outstanding)
            outstanding(port, call, frames);
    }
    void OnEngineUp() override { call(up); }
    void OnEngineDown() override { call(down); }
    void OnEngineError() override { call(error); }
    void OnRegistered(const std::string& call, const std::string& text) override
    {
        if (registered)
            registered(call, text);
    }
    void OnUnregistered(const std::string& call, const std::string& text) override
    {
        if (unregistered)
            unregistered(call, text);
    }
    void OnVersion(int major, int minor) override
    {
        if (version)
            version(major, minor);
    }
    void OnPorts() override { call(ports); }
    void OnFrameSent(int port, std::string_view bytes) override
    {
        if (sent)
            sent(port, bytes);
    }
    void OnMessageSent(int port, char kind, const std::string& from, const std::string& to,
                       std::string_view data) override
    {
        if (messageSent)
            messageSent(port, kind, from, to, data);
    }
    void OnNoSuchPort(int port, char kind, const std::string& from, const std::string& to,
                      std::string_view data) override
    {
        if (noSuchPort)
            noSuchPort(port, kind, from, to, data);
    }

private:
    static void call(const std::function<void()>& hook)
    {
        if (hook)
            hook();
    }
};

class LinkFixture : public ::testing::Test {
public:  // table rows act on the fixture too
    LinkFixture()
    {
        auto memory = std::make_unique<MemoryClientSocket>();
        socket = memory.get();
        link = std::make_unique<EngineLink>(loop, std::move(memory));
        link->Log().Debug = "YES";
        link->Log().Trace = 5;
        link->Log().LogFileName = capture.FileName();
    }

    // Hands the link the receivers of the hooks set so far.
    void Wire() { link->SetReceivers(hooks.Wired()); }

    // Opens and lets the engine accept; forgets what was written and logged so far.
    void Connect(const std::string& call = "N0CALL")
    {
        Wire();
        link->SetAddress("127.0.0.1");
        link->SetCallSign(call);
        link->Open();
        socket->Accept();
        socket->TakeWritten();
        Logger::Truncate(capture.FileName());
    }

    // A station the engine reports connected, as Dire Wolf words it.
    void StationConnects(const std::string& call, int agwPort = 0)
    {
        std::string text = "*** CONNECTED To Station " + call + "\r";
        text += '\0';
        Engine(AgwMessage('C', agwPort, text, call, link->CallSign()));
    }

    void Engine(const std::string& bytes)
    {
        Wire();
        socket->Feed(bytes);
    }

    std::vector<AgwWire> Sent() { return AgwMessages(socket->TakeWritten()); }

    std::vector<std::string> Logged() const { return capture.Messages(); }

    std::vector<std::string> LoggedStarting(const std::string& prefix) const
    {
        return capture.MessagesStarting(prefix);
    }
    bool WasLogged(const std::string& line) const { return capture.Logged(line); }

    EventLoop loop{EventLoop::Clock::Manual};
    LogCapture capture;
    LinkHooks hooks;
    MemoryClientSocket* socket = nullptr;  // owned by the link
    std::unique_ptr<EngineLink> link;
};

}  // namespace kestrel::test
