// link_safety: drives the node's AGWPE link (EngineLink) against a real Dire Wolf. A station connects to
// the link's call, gets a line and leaves; the link's TCP connection is closed and opened again;
// the station connects once more and the connection drops while its link stands. Data and a
// disconnect for the station must be refused by the link each time with nothing written to the
// engine (Dire Wolf 1.6 stops delivering frames for good after data for a link it does not hold on
// this connection), and the engine must still answer and still deliver frames afterwards.
//
// usage: link_safety --port AGWPORT --call CALL --station CALL --sync DIR --log FILE
//   DIR/registered   CALL is registered: the station may connect, get a line and leave.
//   DIR/reconnected  the second connection stands: the station may connect again.
//   DIR/listening    the link waits for a UI frame holding "after reconnect".
// Prints a line per step to standard output; exit 0 when every step passed, 1 with a "FAIL:" line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agw/EngineLink.h"
#include "platform/EventLoop.h"
#include "platform/TcpClientSocket.h"

namespace {

using namespace kestrel;

// The link's TCP socket with a record of what the link writes: one Write is one message, whose
// kind letter is byte 4 of its header.
class RecordingSocket : public ClientSocket {
public:
    explicit RecordingSocket(EventLoop& loop) : inner_(loop)
    {
        inner_.OnConnect = [this] { OnConnect(); };
        inner_.OnRead = [this](std::string_view bytes) { OnRead(bytes); };
        inner_.OnDisconnect = [this] { OnDisconnect(); };
        inner_.OnError = [this](int& code) { OnError(code); };
    }

    void Open(const std::string& host, int port) override { inner_.Open(host, port); }
    void Close() override { inner_.Close(); }
    bool Active() const override { return inner_.Active(); }
    bool Write(std::string_view bytes) override
    {
        kinds += bytes.size() > 4 ? bytes[4] : '?';
        return inner_.Write(bytes);
    }
    int LocalPort() const override { return inner_.LocalPort(); }
    std::string RemoteAddress() const override { return inner_.RemoteAddress(); }
    int RemotePort() const override { return inner_.RemotePort(); }

    std::string kinds;  // every message written so far, in order

private:
    TcpClientSocket inner_;
};

struct Options {
    int port = 0;
    std::string call;
    std::string station;
    std::string sync;
    std::string log;
};

// What the engine told the link.
struct Seen {
    int up = 0;
    int down = 0;
    int registered = 0;  // answers 1 to X
    int refused = 0;     // other answers to X
    int versions = 0;
    int portLists = 0;
    std::vector<std::string> connected;
    std::vector<std::string> disconnected;
    std::vector<std::string> frames;  // raw frames on port 1
};

[[noreturn]] void usage()
{
    std::fputs("usage: link_safety --port AGWPORT --call CALL --station CALL --sync DIR --log FILE\n", stderr);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port")
            options.port = std::atoi(value.c_str());
        else if (key == "--call")
            options.call = value;
        else if (key == "--station")
            options.station = value;
        else if (key == "--sync")
            options.sync = value;
        else if (key == "--log")
            options.log = value;
        else
            usage();
    }
    if (argc % 2 == 0 || options.port <= 0 || options.call.empty() || options.station.empty() || options.sync.empty() ||
        options.log.empty())
        usage();
    return options;
}

bool fail(const std::string& why)
{
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    return false;
}

void ok(const std::string& what)
{
    std::printf("ok %s\n", what.c_str());
    std::fflush(stdout);
}

class Scenario : private EngineWatcher, private StationHandler, private FrameHandler {
public:
    explicit Scenario(Options options) : options_(std::move(options))
    {
        auto socket = std::make_unique<RecordingSocket>(loop_);
        socket_ = socket.get();
        link_ = std::make_unique<EngineLink>(loop_, std::move(socket));
        link_->Log().Debug = "YES";
        link_->Log().Trace = 5;
        link_->Log().LogFileName = options_.log;
        link_->SetCallSign(options_.call);
        link_->SetAddress("127.0.0.1");
        link_->SetTcpPort(options_.port);
        link_->SetRawFrames(true);
        link_->SetReceivers({.frames = this, .stations = this, .watcher = this, .sent = nullptr});
    }

    bool Run()
    {
        link_->Open();
        if (!registration("first connection"))
            return false;
        touch("registered");

        // A station connects, gets a line and leaves; data on its link goes out while it stands.
        if (!awaitConnect("first"))
            return false;
        const std::size_t before = socket_->kinds.size();
        link_->SendData(1, 0xF0, options_.station, "hello user\r");
        if (socket_->kinds.substr(before) != "D")
            return fail("data on the standing link was not written as one D message (wrote '" +
                        socket_->kinds.substr(before) + "')");
        ok("data sent on the standing link");
        if (!await("disconnect of " + options_.station, 40, [this] { return calls(seen_.disconnected) > 0; }))
            return false;
        if (!refusedForGoneLink("after the station left"))
            return false;

        // The connection to the engine drops and comes back.
        if (!reconnect("second connection") || !refusedForGoneLink("on the second connection"))
            return false;
        touch("reconnected");

        // The station connects again, and this time the connection drops while its link stands:
        // the engine still holds that link, but for a client that is gone.
        if (!awaitConnect("second") || !reconnect("third connection") ||
            !refusedForGoneLink("on the third connection, the station still connected"))
            return false;

        // The engine still answers and still delivers what it hears.
        const int versions = seen_.versions;
        link_->Write(0, 0, 'R', std::string(), std::string(), std::string_view());
        if (!await("answer to R", 10, [this, versions] { return seen_.versions > versions; }))
            return false;
        touch("listening");
        if (!await("UI frame from the station", 40, [this] {
                for (const std::string& frame : seen_.frames)
                    if (frame.find("after reconnect") != std::string::npos)
                        return true;
                return false;
            }))
            return false;
        if (seen_.down != 0)
            return fail("the engine closed the connection");
        return true;
    }

private:
    void OnEngineUp() override
    {
        ++seen_.up;
        link_->SetRegister(true);
    }
    void OnEngineDown() override { ++seen_.down; }
    void OnEngineError() override { ++seen_.down; }
    void OnRegistered(const std::string&, const std::string& data) override
    {
        if (!data.empty() && data[0] == 1)
            ++seen_.registered;
        else
            ++seen_.refused;
    }
    void OnUnregistered(const std::string&, const std::string&) override {}
    void OnVersion(int, int) override { ++seen_.versions; }
    void OnPorts() override { ++seen_.portLists; }
    void OnConnect(int port, const std::string& call, const std::string&) override
    {
        seen_.connected.push_back(call);
        event("connect", port, call);
    }
    void OnData(int, const std::string&, const std::string&, std::uint8_t, const std::string&) override {}
    void OnOutstanding(int, const std::string&, int) override {}
    void OnDisconnect(int port, const std::string& call, const std::string&) override
    {
        seen_.disconnected.push_back(call);
        event("disconnect", port, call);
    }
    void OnFrame(int port, const ax25::FrameView& frame) override
    {
        if (port == 1)
            seen_.frames.emplace_back(frame.Bytes());
    }

    // Connected, registered, and the port list and version answered: the engine reads this client.
    bool registration(const std::string& which)
    {
        const int up = seen_.up, registered = seen_.registered, versions = seen_.versions, ports = seen_.portLists;
        if (!await("registration of " + options_.call + " on the " + which, 15, [=, this] {
                return seen_.refused > 0 || (seen_.up > up && seen_.registered > registered &&
                                             seen_.versions > versions && seen_.portLists > ports);
            }))
            return false;
        if (seen_.refused > 0)
            return fail("the engine refused to register " + options_.call);
        return true;
    }

    void event(const char* what, int port, const std::string& call) const
    {
        std::printf("event %s of %s on port %d, connection %d\n", what, call.c_str(), port, seen_.up);
        std::fflush(stdout);
    }

    std::size_t calls(const std::vector<std::string>& seen) const
    {
        std::size_t n = 0;
        for (const std::string& call : seen)
            n += call == options_.station ? 1 : 0;
        return n;
    }

    bool awaitConnect(const std::string& which)
    {
        const std::size_t connects = calls(seen_.connected);
        return await(which + " connect of " + options_.station, 40,
                     [this, connects] { return calls(seen_.connected) > connects; });
    }

    bool reconnect(const std::string& which)
    {
        link_->Close();
        link_->Reset();
        link_->Open();
        return registration(which);
    }

    // Data and a disconnect for the station whose link is gone must leave no message.
    bool refusedForGoneLink(const std::string& when)
    {
        const std::size_t before = socket_->kinds.size();
        link_->SendData(1, 0xF0, options_.station, "stale link\r");
        link_->Disconnect(1, options_.station);
        if (socket_->kinds.size() != before)
            return fail("data or disconnect for the gone link of " + options_.station + " was written " + when +
                        " (messages '" + socket_->kinds.substr(before) + "')");
        ok("data and disconnect for the gone link refused " + when);
        return true;
    }

    bool await(const std::string& what, int seconds, const std::function<bool()>& done)
    {
        if (!loop_.RunUntil(done, std::chrono::seconds(seconds)))
            return fail(what + ": not within " + std::to_string(seconds) + " s");
        ok(what);
        return true;
    }

    void touch(const std::string& name) const { std::ofstream(options_.sync + "/" + name); }

    Options options_;
    EventLoop loop_;
    RecordingSocket* socket_ = nullptr;
    std::unique_ptr<EngineLink> link_;
    Seen seen_;
};

}  // namespace

int main(int argc, char** argv)
{
    Scenario scenario(parse(argc, argv));
    return scenario.Run() ? 0 : 1;
}
