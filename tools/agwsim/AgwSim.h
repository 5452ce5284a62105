#pragma once
// An AGWPE engine of our own for tests and demos: a TCP server on 127.0.0.1 that answers the
// node's requests the way Dire Wolf 1.6 does, plays radio ports (frames heard, frames sent) and
// stations that connect to a registered call. It runs on the caller's io_context, so a test can
// drive the node and the simulator on one thread.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agwsim/SimMessage.h"

namespace kestrel::sim {

class SimClient;

class AgwSim {
public:
    // Dire Wolf closes a client that sends more data than this in one message.
    static constexpr std::size_t MaxDataLength = 2048;

    struct Violation {
        int client = 0;
        SimMessage message;
        std::string reason;
    };

    // listenPort 0 picks a free port.
    AgwSim(asio::io_context& context, int radioPorts = 2, unsigned short listenPort = 0);
    AgwSim(const AgwSim&) = delete;
    AgwSim& operator=(const AgwSim&) = delete;
    ~AgwSim();

    unsigned short Port() const { return port_; }
    int RadioPorts() const { return radioPorts_; }
    std::vector<int> Clients() const;

    // Delivers an AX.25 frame (no check sequence) heard on a 1-based port: as kind K to every client
    // with raw frames on, as a monitor line to every client with monitoring on. False for a port
    // that is not a radio port.
    bool InjectFrame(int port, std::string_view frame);

    // A station connecting to, sending to and leaving the client that registered toCall.
    // False (and nothing sent) when no client registered toCall, the station is already connected
    // (ConnectStation) or not connected (the others), or the port is not a radio port.
    bool ConnectStation(int port, const std::string& station, const std::string& toCall);
    bool StationSend(int port, const std::string& station, const std::string& toCall, std::string_view text);
    bool DisconnectStation(int port, const std::string& station, const std::string& toCall);
    bool StationConnected(int port, const std::string& station, const std::string& toCall) const;
    bool Registered(const std::string& call) const;

    // Dire Wolf never answers H. With a heard list set, H for that port is answered with one
    // kind H message per entry (from call = the entry's first word, data = entry and a zero byte).
    void SetHeard(int port, std::vector<std::string> entries);
    // Frames the node sends (K, M, V) are shown to monitoring clients as kind T when on.
    void SetEchoTransmitted(bool on) { echoTransmitted_ = on; }

    // Every K, M, V, D and d a client sent, in order.
    const std::vector<SimMessage>& Sent() const { return sent_; }
    void ClearSent() { sent_.clear(); }
    // Messages that would break Dire Wolf: D or d for a station not connected on that client,
    // data longer than MaxDataLength. Data right after a link ended normally is only dropped, as
    // Dire Wolf does.
    const std::vector<Violation>& Violations() const { return violations_; }

    void DropClient(int client);
    void DropClients();
    // Stops listening and drops every client.
    void Close();

    // Every message a client sent, before and after the simulator has acted on it (answers
    // included), so logs can show it first and tests can wait for its effect.
    std::function<void(int client, const SimMessage&)> OnArrived;
    std::function<void(int client, const SimMessage&)> OnReceived;
    // Every message the simulator sends to a client.
    std::function<void(int client, const SimMessage&)> OnDelivered;
    std::function<void(int client)> OnClientConnected;
    std::function<void(int client)> OnClientClosed;

private:
    struct Link {
        int port;
        std::string station;
        std::string call;
        int client;
    };

    void accept();
    void handle(SimClient& client, const SimMessage& message);
    void answer(SimClient& client, const SimMessage& message);
    void transmitted(SimClient& client, const SimMessage& message);
    void linkMessage(SimClient& client, const SimMessage& message);
    void deliver(SimClient& client, const SimMessage& message);
    void closed(int client);
    SimClient* owner(const std::string& call);
    void endLink(std::vector<Link>::iterator link);
    std::vector<Link>::iterator findLink(int port, const std::string& station, const std::string& call);
    bool radioPort(int port) const { return port >= 1 && port <= radioPorts_; }

    asio::ip::tcp::acceptor acceptor_;
    int radioPorts_;
    std::shared_ptr<bool> alive_;  // lets a late accept handler see that the simulator is gone
    unsigned short port_ = 0;
    int nextId_ = 1;
    std::map<int, std::shared_ptr<SimClient>> clients_;
    std::vector<Link> links_;
    std::vector<Link> ended_;  // links ended normally, latest last
    std::map<int, std::vector<std::string>> heard_;
    bool echoTransmitted_ = false;
    std::vector<SimMessage> sent_;
    std::vector<Violation> violations_;
};

}  // namespace kestrel::sim
