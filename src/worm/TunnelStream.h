#pragma once
// The worm wire protocol: a worm message is the engine's 36-byte message header (the same codec)
// with a 16-bit data length, then the data. TunnelStream is one connection's receive state: it cuts
// the bytes read into messages with the shared framer and hands each, by kind, to its handler.
// BuildTunnelMessage makes the bytes a client writes.
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/MessageFramer.h"
#include "agw/MessageCodec.h"
#include "log/Logger.h"

namespace kestrel {

// Header and data of one message as one piece: port (1-based, 0 written as 0), kind, calls cut to
// 10 characters, the length's low 16 bits.
std::string BuildTunnelMessage(int port, const std::string& callFrom, const std::string& callTo, char kind,
                               std::size_t length, std::string_view data);

// What a stream hands on of the messages it reads, calls upper-cased; valid during the call only.
class TunnelMessageHandler {
public:
    virtual ~TunnelMessageHandler() = default;
    // A frame ('D').
    virtual void OnFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame) = 0;
    // A route announcement ('Z' with at least 2 data bytes): the TCP port the peer listens on.
    virtual void OnAnnouncement(const std::string& callFrom, int tcpPort) = 0;
    // A warning ('W' with at least 1 data byte); only a client's stream reads them.
    virtual void OnWarning(const std::string& /*callFrom*/, const std::string& /*text*/, int /*code*/) {}
    // Any complete message, of whatever kind, before it is handed on: the peer is alive.
    virtual void OnMessageRead() {}
};

class TunnelStream : private MessageHandler {
public:
    // Which end reads: the lines and the kinds handed on differ ('W' only on a client).
    enum class Side { Server, Client };

    TunnelStream(const Logger& log, Side side, TunnelMessageHandler& handler);

    // Feeds bytes read from the socket; every complete message is handed on before it returns.
    void Store(std::string_view bytes);
    // A new connection: nothing of the last one is kept.
    void Clear();

private:
    void OnMessage(const agw::Header& header, std::string_view data) override;
    void Decode(const agw::Header& header, const std::string& data);
    // One message, by kind, to the handler.
    void handOn(char kind, const std::string& from, const std::string& to, const std::string& data);

    const Logger& log_;
    Side side_;
    TunnelMessageHandler& handler_;
    MessageFramer framer_;
};

}  // namespace kestrel
