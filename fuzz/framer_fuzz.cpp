// Feeds arbitrary bytes, as the engine might send them, to a link on a memory socket: the
// reassembly and every kind of the dispatcher, with handlers that answer as the node's host does.
// The input's first byte tells how many of the next bytes are piece lengths; the rest is the
// stream, cut into pieces of those lengths in turn. Logging is off.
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

// Every write of the node must be one whole message within the engine's limits.
void checkWrites(const std::vector<std::string>& writes)
{
    for (const std::string& bytes : writes) {
        if (bytes.size() < 36)
            __builtin_trap();
        const char kind = bytes[4];
        const std::size_t announced =
            static_cast<unsigned char>(bytes[28]) + 256u * static_cast<unsigned char>(bytes[29]);
        if (bytes.size() != 36 + announced || announced > kestrel::EngineLink::MaxDataLength)
            __builtin_trap();
        if (kind != 'K' && announced > 255)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrel;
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
    link.Debug = "NOT";
    link.RawFrames = true;
    link.AutoRefresh = true;
    link.SetAddress("127.0.0.1");
    link.SetCallSign("N0CALL");
    link.SetMonitor("IUSC");
    link.FOnAGWUp = [](EngineLink& l) { l.SetRegister(true); };
    link.FOnConnect = [](EngineLink& l, int port, const std::string& call, const std::string&) {
        l.SendData(port, 0xF0, call, "Welcome\r");
    };
    link.FOnData = [](EngineLink& l, int port, const std::string& from, const std::string&, std::uint8_t,
                      const std::string& text) {
        l.SendData(port, 0xF0, from, text + text);
        if (text.find('B') != std::string::npos)
            l.Disconnect(port, from);
    };
    link.FOnRawFrame = [](EngineLink& l, int port, std::string_view frame) { l.SendKiss(port, frame); };
    link.FOnPort = [](EngineLink& l) {
        for (int port = -1; port <= EngineLink::MaxPorts + 1; ++port) {
            l.ListHeard(port);
            l.ListParm(port);
            l.GetPort(port);
        }
        l.ListPort();
    };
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
