// Feeds arbitrary bytes, as the engine might send them, to a link on a memory socket: the
// reassembly and every kind of the dispatcher, with receivers that answer as the node's stages do.
// The input's first byte tells how many of the next bytes are piece lengths; the rest is the
// stream, cut into pieces of those lengths in turn. Logging is off.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agw/EngineLink.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"

namespace {

using namespace kestrel;

// Every write of the node must be one whole message within the engine's limits.
void checkWrites(const std::vector<std::string>& writes)
{
    for (const std::string& bytes : writes) {
        if (bytes.size() < 36)
            __builtin_trap();
        const char kind = bytes[4];
        const std::size_t announced =
            static_cast<unsigned char>(bytes[28]) + 256u * static_cast<unsigned char>(bytes[29]);
        if (bytes.size() != 36 + announced || announced > EngineLink::MaxDataLength)
            __builtin_trap();
        if (kind != 'K' && announced > 255)
            __builtin_trap();
    }
}

// Answers as the node does: registers when the engine is up, welcomes and echoes stations, sends
// every raw frame back and reads every listing of the ports when a port list arrives.
class Answers : public FrameHandler, public StationHandler, public EngineWatcher, public SentFrameObserver {
public:
    explicit Answers(EngineLink& link) : link_(link) {}

    void OnFrame(int port, const ax25::FrameView& frame) override { link_.SendFrame(port, frame.Bytes()); }
    void OnConnect(int port, const std::string& call, const std::string&) override
    {
        link_.SendData(port, 0xF0, call, "Welcome\r");
    }
    void OnData(int port, const std::string& from, const std::string&, std::uint8_t, const std::string& text) override
    {
        link_.SendData(port, 0xF0, from, text + text);
        if (text.find('B') != std::string::npos)
            link_.Disconnect(port, from);
    }
    void OnDisconnect(int, const std::string&, const std::string&) override {}
    void OnOutstanding(int port, const std::string& call, int frames) override
    {
        if (frames < 0 || call.size() > 10)
            __builtin_trap();  // a count the engine gives stays a count, the call one of the header
        if (frames == 0)
            link_.Disconnect(port, call);
    }
    void OnEngineUp() override { link_.SetRegister(true); }
    void OnEngineDown() override {}
    void OnEngineError() override {}
    void OnRegistered(const std::string&, const std::string&) override {}
    void OnUnregistered(const std::string&, const std::string&) override {}
    void OnVersion(int, int) override {}
    void OnPorts() override
    {
        const PortTable& ports = link_.Ports();
        if (ports.Count() < 0 || ports.Count() > EngineLink::MaxPorts)
            __builtin_trap();
        for (int port = -1; port <= EngineLink::MaxPorts + 1; ++port) {
            ports.ListHeard(port);
            ports.ListParm(port);
            ports.GetPort(port);
        }
        ports.ListPort();
    }
    void OnFrameSent(int, std::string_view frame) override
    {
        if (frame.size() > EngineLink::MaxDataLength)
            __builtin_trap();
    }
    void OnMessageSent(int, char, const std::string&, const std::string&, std::string_view) override {}
    void OnNoSuchPort(int, char, const std::string&, const std::string&, std::string_view) override {}

private:
    EngineLink& link_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::size_t> pieces;
    if (!input.empty()) {
        const std::size_t count = static_cast<unsigned char>(input[0]) % 8;
        input.remove_prefix(1);
        for (std::size_t i = 0; i < count && !input.empty(); ++i) {
            pieces.push_back(static_cast<unsigned char>(input[0]) % 64 + 1);
            input.remove_prefix(1);
        }
    }
    if (pieces.empty())
        pieces.push_back(input.size() + 1);

    EventLoop loop(EventLoop::Clock::Manual);
    auto memory = std::make_unique<MemoryClientSocket>();
    MemoryClientSocket* socket = memory.get();
    EngineLink link(loop, std::move(memory));
    link.Log().Debug = "NOT";
    link.SetRawFrames(true);
    link.SetAutoRefresh(true);
    link.SetAddress("127.0.0.1");
    link.SetCallSign("N0CALL");
    link.SetMonitor("IUSC");
    Answers answers(link);
    link.SetReceivers({.frames = &answers, .stations = &answers, .watcher = &answers, .sent = &answers});
    link.Open();
    socket->Accept();

    for (std::size_t piece = 0; !input.empty(); ++piece) {
        const std::size_t length = std::min(pieces[piece % pieces.size()], input.size());
        socket->Feed(input.substr(0, length));
        input.remove_prefix(length);
        checkWrites(socket->Writes);
        socket->TakeWritten();
    }
    loop.AdvanceMs(60000);
    checkWrites(socket->Writes);
    return 0;
}
