// Drives the node's frame path as the host wires it (link, digipeater, repeater, policy, BRUTUS cache),
// configured in code, with arbitrary bytes from the engine. Whatever arrives, a frame the node
// sends carries the information field of a frame it heard, unchanged, and what the node keeps
// stays bounded. The input's first byte picks the mode and the APRS rules, and whether the rest is
// the engine's stream as it is, or raw frames the engine hands over (a length byte, a byte that
// picks a path the node repeats, then the rest of the frame), so the fuzzer reaches the repeats.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agw/EngineLink.h"
#include "digi/BrutusCache.h"
#include "digi/DigiPolicy.h"
#include "digi/Digipeater.h"
#include "digi/PathEditor.h"
#include "digi/Repeater.h"
#include "node/NodeTables.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"

namespace {

constexpr std::size_t HeaderSize = 36;

// The information field of a raw frame (after the leading byte): what follows the address field,
// the control byte and, for I and UI frames, the PID. Empty when the address field does not end.
std::string_view information(std::string_view frame)
{
    for (std::size_t at = 1 + 7; at + 7 <= frame.size(); at += 7) {
        if ((static_cast<std::uint8_t>(frame[at + 6]) & 0x01) != 0) {
            std::size_t info = at + 7 + 1;
            if (info <= frame.size() && (static_cast<std::uint8_t>(frame[at + 7]) & 0xEF) == 0x03)
                ++info;
            return info <= frame.size() ? frame.substr(info) : std::string_view();
        }
    }
    return {};
}

// An address: six shifted characters, blank-filled, then the SSID byte.
std::string address(std::string_view call, int ssid, bool repeated, bool last)
{
    std::string bytes(7, static_cast<char>(' ' << 1));
    for (std::size_t i = 0; i < call.size() && i < 6; ++i)
        bytes[i] = static_cast<char>(call[i] << 1);
    bytes[6] = static_cast<char>(0x60 | (ssid << 1) | (repeated ? 0x80 : 0) | (last ? 0x01 : 0));
    return bytes;
}

struct Hop {
    const char* call;
    int ssid;
    bool repeated;
};

// Paths the node repeats, and some it must not: full ones, used-up ones, its own call.
const std::vector<std::vector<Hop>> paths = {
    {{"RELAY", 0, false}},
    {{"WIDE2", 2, false}},
    {{"WIDE1", 1, true}, {"WIDE2", 1, false}},
    {{"R", 1, true},
     {"R", 2, true},
     {"R", 3, true},
     {"R", 4, true},
     {"R", 5, true},
     {"R", 6, true},
     {"R", 7, true},
     {"WIDE2", 2, false}},
    {{"R", 1, true},
     {"R", 2, true},
     {"R", 3, true},
     {"R", 4, true},
     {"R", 5, true},
     {"R", 6, true},
     {"WIDE2", 2, false}},
    {{"TRACE3", 3, false}, {"WIDE2", 2, false}},
    {{"N0DIG", 1, true}, {"WIDE2", 2, false}},
    {{"WIDE1", 1, false}},
    {},
};

// A K message carrying a raw frame: the engine's leading byte, the addresses, then the rest.
std::string rawFrameMessage(std::uint8_t port, std::uint8_t pick, std::string_view rest)
{
    std::string frame(1, '\0');
    const std::vector<Hop>& path = paths[pick % paths.size()];
    frame += address("APRS", 0, false, false);
    frame += address("N0CALL", pick % 16, false, path.empty());
    for (std::size_t i = 0; i < path.size(); ++i)
        frame += address(path[i].call, path[i].ssid, path[i].repeated, i + 1 == path.size());
    frame += rest;
    std::string message(36, '\0');
    message[0] = static_cast<char>(port % 4);
    message[4] = 'K';
    message[28] = static_cast<char>(frame.size() % 256);
    message[29] = static_cast<char>(frame.size() / 256);
    return message + frame;
}

// In front of the digipeater: the information field of every frame heard.
class HeardFrames : public kestrel::FrameHandler {
public:
    explicit HeardFrames(kestrel::FrameHandler& next) : next_(next) {}
    void OnFrame(int port, const kestrel::ax25::FrameView& frame) override
    {
        heard.emplace(information(frame.Bytes()));
        next_.OnFrame(port, frame);
    }
    std::set<std::string> heard;

private:
    kestrel::FrameHandler& next_;
};

kestrel::Listener listener(int in, int out, const char* call, bool aprs)
{
    kestrel::Listener entry;
    entry.inPort = in;
    entry.outPort = out;
    entry.call = call;
    entry.aprs = aprs ? 1 : 0;
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrel;
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string built;
    if ((choice & 16) != 0) {
        while (rest.size() >= 2) {
            const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(rest[0]), rest.size() - 2);
            built += rawFrameMessage(static_cast<std::uint8_t>(rest[1]) >> 4, static_cast<std::uint8_t>(rest[1]),
                                     rest.substr(2, length));
            rest.remove_prefix(2 + length);
        }
    }
    const std::string_view stream = (choice & 16) != 0 ? std::string_view(built) : rest;

    NodeTables tables;
    tables.NodeCall = "N0DIG-1";
    tables.Listeners[0] = listener(1, 2, "RELAY", (choice & 1) != 0);
    tables.Listeners[1] = listener(1, 2, "WIDE2-2", true);
    tables.Listeners[2] = listener(2, 1, "WIDE1-1", true);
    tables.Listeners[3] = listener(3, 3, "TRACE3-3", true);
    tables.AliasList[0] = "RELAY";
    tables.AliasSubst[0] = {"RELAY", "WIDE3-3"};
    tables.Aprs = {"WIDE", "TRACE", (choice & 2) != 0, (choice & 4) != 0, true, true};
    tables.Brutus = (choice & 8) != 0;

    EventLoop loop(EventLoop::Clock::Manual);
    Logger quiet("NOT", 1, "");
    auto memory = std::make_unique<MemoryClientSocket>();
    MemoryClientSocket* socket = memory.get();
    EngineLink link(loop, std::move(memory));
    link.Log().Debug = "NOT";
    link.SetRawFrames(true);
    link.SetAddress("127.0.0.1");
    link.SetCallSign(tables.NodeCall);
    PathEditor paths;
    paths.Log().Debug = "NOT";
    paths.SetActive(true);
    BrutusCache cache(loop, link);
    cache.Log().Debug = "NOT";
    cache.SetKeepCount(2);
    cache.SetTimeOut(1000);
    DigiPolicy policy(tables, paths, quiet);
    Repeater repeater(loop, policy, cache, link, quiet, {});
    Digipeater digipeater(repeater);
    digipeater.Log().Debug = "NOT";
    digipeater.SetOwnCall(tables.NodeCall);
    digipeater.SetBrutus(tables.Brutus);
    HeardFrames front(digipeater);
    link.SetReceivers({.frames = &front});
    if (tables.Brutus)
        cache.Start();
    digipeater.SetActive(true);
    link.Open();
    socket->Accept();
    socket->TakeWritten();

    // The stream in pieces of up to 97 bytes, with a cache tick now and then.
    for (std::size_t at = 0; at < stream.size(); at += 97) {
        socket->Feed(stream.substr(at, 97));
        if ((at / 97) % 4 == 3)
            loop.AdvanceMs(1000);
        std::string_view written = socket->Written;
        while (written.size() >= HeaderSize) {
            const std::size_t length =
                static_cast<std::uint8_t>(written[28]) + 256u * static_cast<std::uint8_t>(written[29]);
            if (written.size() < HeaderSize + length)
                __builtin_trap();  // every write is whole
            if (written[4] == 'K' &&
                front.heard.count(std::string(information(written.substr(HeaderSize, length)))) == 0)
                __builtin_trap();  // a sent frame's information field was changed
            written.remove_prefix(HeaderSize + length);
        }
        socket->TakeWritten();
        socket->Writes.clear();
        if (cache.Entries().size() > cache.Limit())
            __builtin_trap();  // the cache outgrew its bound
    }
    return 0;
}
