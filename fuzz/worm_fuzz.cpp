// Feeds arbitrary bytes, as a worm peer might write them, to the receive state of a server's and of
// a client's connection: the reassembly with its two length bytes and the dispatch by kind. The
// input's first byte tells how many of the next bytes are piece lengths; the rest is the stream,
// cut into pieces of those lengths in turn. Every frame handed out is one message's whole data, and
// a route announcement's port fits two bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/Logger.h"
#include "worm/TunnelStream.h"

namespace {

using kestrel::TunnelStream;

// Every frame handed out is one message's whole data, an announced port fits two bytes, and only
// a client's stream reads warnings.
class Checks : public kestrel::TunnelMessageHandler {
public:
    explicit Checks(TunnelStream::Side side) : side_(side) {}

    void OnFrame(const std::string& from, const std::string& to, const std::string& frame) override
    {
        if (from.size() > 10 || to.size() > 10 || frame.size() > 65535)
            __builtin_trap();
        delivered += frame.size();
    }
    void OnAnnouncement(const std::string&, int tcpPort) override
    {
        if (tcpPort < 0 || tcpPort > 65535)
            __builtin_trap();
    }
    void OnWarning(const std::string&, const std::string&, int code) override
    {
        if (side_ != TunnelStream::Side::Client || (code != 0 && (code < '0' || code > '9')))
            __builtin_trap();
    }

    std::size_t delivered = 0;

private:
    TunnelStream::Side side_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::size_t> pieces;
    if (!input.empty()) {
        const std::size_t count = static_cast<unsigned char>(input[0]) % 16;
        input.remove_prefix(1);
        for (std::size_t i = 0; i < count && !input.empty(); ++i) {
            pieces.push_back(static_cast<unsigned char>(input[0]) + 1);
            input.remove_prefix(1);
        }
    }
    Logger log;
    for (const TunnelStream::Side side : {TunnelStream::Side::Server, TunnelStream::Side::Client}) {
        Checks checks(side);
        TunnelStream stream(log, side, checks);
        std::string_view rest = input;
        std::size_t piece = 0;
        while (!rest.empty()) {
            const std::size_t length = pieces.empty() ? rest.size() : pieces[piece++ % pieces.size()];
            const std::string_view bytes = rest.substr(0, length);
            rest.remove_prefix(bytes.size());
            stream.Store(bytes);
        }
        if (checks.delivered > input.size())
            __builtin_trap();
    }
    return 0;
}
