#pragma once
// EngineLink: the node's one connection to the AGWPE engine. It owns the client socket and the
// framer that cuts what the engine sends into messages, decodes each message once and hands it
// to the stage that takes it (raw frames to the digipeater, stations to the console, the
// connection's state to its supervision), keeps the port table, and writes every message the
// node sends, bounded, so an engine that stops reading cannot make the node hold its writes
// without end. It is the first and the last stage of a frame's way: the stages are built with
// it as their sender and handed to it as its receivers once they exist.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agw/EngineMessages.h"
#include "agw/FloodCount.h"
#include "agw/LinkTable.h"
#include "agw/MessageFramer.h"
#include "agw/PortTable.h"
#include "agw/Receivers.h"
#include "agw/Senders.h"
#include "log/Logger.h"
#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class EngineLink final : public FrameSender, public StationSender, public UnprotoSender, private MessageHandler {
public:
    static constexpr int MaxPorts = PortTable::MaxPorts;
    static constexpr int MaxHeard = PortTable::MaxHeard;
    // The engine breaks a client slot on longer messages, so none is ever written.
    static constexpr std::size_t MaxDataLength = 2048;
    // The longest data a message from the engine may announce. Dire Wolf's longest messages (a raw
    // frame or the monitor text of 2048 bytes of data) stay under 2.5 KB; a longer announcement
    // means the stream is out of step, and the connection is started again.
    static constexpr std::size_t MaxReadLength = 4 * MaxDataLength;
    // What may wait to be written to an engine that does not read, as the socket counts it; past it
    // messages are dropped. A repeated frame that waited seconds is useless on the air, and this is
    // far more than a sound engine ever leaves: the answers to a whole read of 64 KiB, several
    // times over.
    static constexpr std::size_t MaxPending = 256 * 1024;
    // Links reported and not yet ended, far more than an engine holds; past it the oldest is forgotten.
    static constexpr std::size_t MaxLinks = 256;

    // Who takes what the engine says; any of them may be absent.
    struct Receivers {
        FrameHandler* frames = nullptr;
        StationHandler* stations = nullptr;
        EngineWatcher* watcher = nullptr;
        SentFrameObserver* sent = nullptr;
    };

    // Without a socket the link makes a TCP one on the loop.
    explicit EngineLink(EventLoop& loop, std::unique_ptr<ClientSocket> socket = nullptr);
    ~EngineLink() override;
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }
    void SetReceivers(const Receivers& receivers) { receivers_ = receivers; }

    // Setters, refused while connected.
    void SetAddress(const std::string& address);
    void SetTcpPort(int port);
    void SetCallSign(const std::string& call);
    void SetMonitor(const std::string& flags);
    // What the link asks the engine for on every new connection: raw frames, and the port list
    // every minute with an answer watched for.
    void SetRawFrames(bool on) { rawFrames_ = on; }
    void SetAutoRefresh(bool on) { autoRefresh_ = on; }
    void SetRegister(bool flag);
    void SetActive(bool flag);
    void Open();
    void Close();
    void Reset();

    // Messages to the engine.
    void SendFrame(int port, std::string_view frame) override;
    const std::string& LinkCall() const override { return callSign_; }
    void SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data) override;
    void Disconnect(int port, const std::string& to) override;
    void AskOutstanding(int port, const std::string& to) override;
    int PortCount() const override { return ports_.Count(); }
    void SendUnproto(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                     std::string_view text) override;
    void SendUnprotoVia(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                        std::string_view viaBlockAndText) override;
    bool RegisterCall(const std::string& call);
    bool UnregisterCall(const std::string& call);
    // One message with its checks and its line; false when it was not written.
    bool Write(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
               std::string_view data);

    bool Connected() const { return connected_; }
    bool Registered() const { return registered_; }
    const std::string& ServerAddress() const { return serverAddress_; }
    int TcpPort() const { return tcpPort_; }
    const std::string& CallSign() const { return callSign_; }
    const std::string& MonitorFlags() const { return monitorFlags_; }
    int VersionMajor() const { return versionMajor_; }
    int VersionMinor() const { return versionMinor_; }
    // Why the connection last failed, in the operator's words: the socket's error ("Connection
    // refused"), a broken stream, an engine gone silent.
    const std::string& FailureText() const { return failureText_; }
    const PortTable& Ports() const { return ports_; }
    // Frames and unprotos not sent since the link was made, as they named a port the engine does
    // not have.
    long NotSentNoSuchPort() const { return notSentNoSuchPort_; }
    ClientSocket& Socket() { return *socket_; }

private:
    // Socket notifications.
    void connected();
    void read(std::string_view bytes);
    void disconnected();
    void failed(int& code);
    // Closes the connection and tells the supervision, as any failure of the connection does;
    // why becomes the failure text.
    void connectionFailed(std::string why);
    void OnBrokenStream(std::uint32_t announced) override;

    // Each message the framer cuts, decoded and acted on by kind.
    void OnMessage(const agw::Header& header, std::string_view data) override;
    void receive(const agw::Header& header, const agw::RawFrame& message);
    void receive(const agw::Header& header, const agw::HeardEntry& message);
    void receive(const agw::Header& header, const agw::PortParameters& message);
    void receive(const agw::Header& header, const agw::PortList& message);
    void receive(const agw::Header& header, const agw::Version& message);
    void receive(const agw::Header& header, const agw::RegisterAnswer& message);
    void receive(const agw::Header& header, const agw::UnregisterAnswer& message);
    void receive(const agw::Header& header, const agw::Connected& message);
    void receive(const agw::Header& header, const agw::Disconnected& message);
    void receive(const agw::Header& header, const agw::StationData& message);
    void receive(const agw::Header& header, const agw::Outstanding& message);
    void receive(const agw::Header& header, const agw::MonitorText& message);
    void receive(const agw::Header&, const agw::Ignored&) {}
    void logReceived(const agw::Header& header, std::size_t length) const;
    void fired(const char* event) const;

    // Asks for the port list; with the refresh on, the answer is then watched for.
    void askPortList();
    void refreshPorts();
    void portListOverdue();

    // Builds the header (and the chunks) and writes them, or none of them (false) when more than
    // MaxPending would then wait.
    bool send(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
              std::string_view data);
    void write(std::string_view head, std::string_view body);
    bool linkReported(int port, const std::string& call) const;
    // A frame or unproto for a port the engine's list does not hold: counted and told, not sent.
    bool noSuchPort(int port, char kind, const std::string& from, const std::string& to, std::string_view data);
    // A message the engine builds a frame from, handed to the socket.
    void tellSent(int port, char kind, const std::string& from, const std::string& to, std::string_view data);
    bool request(char kind, int port = 0);

    Logger log_;
    EventLoop& loop_;
    std::unique_ptr<ClientSocket> socket_;
    Receivers receivers_;
    PortTable ports_;
    std::string serverAddress_;
    int tcpPort_ = 8000;
    std::string callSign_;
    bool connected_ = false;
    bool registered_ = false;
    std::string monitorFlags_ = "N";
    bool rawFrames_ = false;
    bool autoRefresh_ = false;
    int versionMajor_ = 0;
    int versionMinor_ = 0;
    std::string failureText_;
    std::unique_ptr<Timer> refreshTimer_;
    // Runs while a port list asked for is unanswered; when it fires, the engine is taken for gone.
    std::unique_ptr<Timer> answerTimer_;
    // When the bytes being decoded were read.
    std::int64_t readAtMs_ = 0;
    // Links the engine reported connected on this TCP connection.
    LinkTable links_{MaxLinks};
    // Port lists asked for on this connection and not answered yet.
    int portListsAsked_ = 0;
    FloodCount droppedWrites_;
    FloodCount noSuchPort_;
    long notSentNoSuchPort_ = 0;
    FloodCount forgottenLinks_;
    MessageFramer framer_;
};

}  // namespace kestrel
