#pragma once
// A client socket with no network behind it: the test plays the peer, synchronously.
#include <string>
#include <vector>

#include "platform/ClientSocket.h"

namespace kestrel {

class MemoryClientSocket : public ClientSocket {
public:
    void Open(const std::string& host, int port) override;
    void Close() override;
    bool Active() const override { return active_; }
    bool Write(std::string_view bytes) override;
    bool WriteMessage(std::string_view head, std::string_view body) override;
    // While the peer does not read, everything written and not taken is pending.
    std::size_t Pending() const override { return PeerReads ? 0 : Written.size(); }
    int LocalPort() const override { return active_ ? 40000 : 0; }
    std::string RemoteAddress() const override { return host_; }
    int RemotePort() const override { return port_; }

    // The peer's side.
    void Accept();
    void Refuse(int code = 111);
    void Feed(std::string_view bytes);
    void PeerClose();
    std::string TakeWritten();

    // False plays an engine that has stopped reading: Written then waits, as a kernel buffer would.
    bool PeerReads = true;
    int OpenCount = 0;
    int LastErrorCode = 0;
    std::string Written;
    std::vector<std::string> Writes;

private:
    std::string host_;
    int port_ = 0;
    bool active_ = false;
};

}  // namespace kestrel
