#pragma once
// What the stages send through the engine link, each as the narrow interface one stage needs.
// Ports are the node's 1-based numbers.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// A raw frame to transmit, the engine's leading byte first: repeated frames, the BRUTUS re-sends,
// the frames of the SMART circuits and of the tunnel.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    virtual void SendFrame(int port, std::string_view frame) = 0;
    // The call the link registers, as lines about a transmission name it.
    virtual const std::string& LinkCall() const = 0;
};

// Data to a station connected to the node's call, and the end of its link.
class StationSender {
public:
    virtual ~StationSender() = default;
    virtual void SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data) = 0;
    virtual void Disconnect(int port, const std::string& to) = 0;
    // Asks how many frames for the station the engine still holds, queued or unacknowledged; the
    // answer comes back as StationHandler::OnOutstanding.
    virtual void AskOutstanding(int port, const std::string& to) = 0;
};

// Unproto frames the engine builds itself (the beacon), on each of the ports it reports.
class UnprotoSender {
public:
    virtual ~UnprotoSender() = default;
    virtual int PortCount() const = 0;
    // Without a via path (kind M), or with the via block before the text (kind V).
    virtual void SendUnproto(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                             std::string_view text) = 0;
    virtual void SendUnprotoVia(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                                std::string_view viaBlockAndText) = 0;
};

}  // namespace kestrel
