#pragma once
// The worm wire protocol: a worm message is the engine's 36-byte message header (the same codec)
// with a 16-bit data length, then the data. TunnelStream is one connection's receive state: it cuts
// the bytes read into messages with the shared framer and dispatches each by kind to its events.
// BuildTunnelMessage makes the bytes a client writes.
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/MessageFramer.h"
#include "agw/MessageCodec.h"
#include "log/Logger.h"
#include "platform/Event.h"

namespace kestrel {

// Header and data of one message as one piece: port (1-based, 0 written as 0), kind, calls cut to
// 10 characters, the length's low 16 bits.
std::string BuildTunnelMessage(int port, const std::string& callFrom, const std::string& callTo, char kind,
                             std::size_t length, std::string_view data);

class TunnelStream : private MessageHandler {
public:
    // Which end reads: the lines and the kinds dispatched differ ('W' only on a client).
    enum class Side { Server, Client };

    TunnelStream(const Logger& log, Side side);

    // Feeds bytes read from the socket; every complete message is dispatched before it returns.
    void Store(std::string_view bytes);
    // A new connection: nothing of the last one is kept.
    void Clear();

    // (CallFrom, CallTo, frame) of a 'D'.
    Event<const std::string&, const std::string&, const std::string&> OnFrame;
    // (CallFrom, announced TCP port) of a 'Z' with at least 2 data bytes.
    Event<const std::string&, int> OnRoute;
    // (CallFrom, text, code) of a 'W' with at least 1 data byte; client side only.
    Event<const std::string&, const std::string&, int> OnWarning;

private:
    void OnMessage(const agw::Header& header, std::string_view data) override;
    void Decode(const agw::Header& header, const std::string& data);

    const Logger& log_;
    Side side_;
    MessageFramer framer_;
};

}  // namespace kestrel
