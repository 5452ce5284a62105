#pragma once
// EngineLink: the node's one connection to the AGWPE engine. It owns the client socket, turns every
// received message into one of its events and sends every message the node writes to the engine.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agw/MessageFramer.h"
#include "agw/MessageCodec.h"
#include "agw/AX25Codec.h"
#include "agw/FloodCount.h"
#include "agw/HeardList.h"
#include "agw/LinkTable.h"
#include "log/Logger.h"
#include "platform/ClientSocket.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class EngineLink {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    static constexpr int MaxPorts = 16;
    static constexpr int MaxHeard = 20;

    struct PortRecord {
        std::string name;
        bool active = false;
        std::array<std::uint8_t, 8> parameters{};
        int bytesCount = 0;
        std::array<std::string, MaxHeard> heard;  // the engine's answers to the heard-list request
        // Whether the engine answered that request on this connection; until then the port's own
        // list of what it heard in raw frames is shown.
        bool heardAnswered = false;
        HeardList stations;
    };
    static_assert(HeardList::Capacity == MaxHeard);

    // Without a socket the link makes a TCP one on the loop.
    explicit EngineLink(EventLoop& loop, std::unique_ptr<ClientSocket> socket = nullptr);
    ~EngineLink();

    // Setters, refused while connected.
    void SetAddress(const std::string& address);
    void SetTcpPort(int port);
    void SetCallSign(const std::string& call);
    void SetMonitor(const std::string& flags);
    void SetRegister(bool flag);
    void SetActive(bool flag);
    void Open();
    void Close();
    void Reset();

    // Messages to the engine. Ports are the node's 1-based numbers.
    void SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data);
    void SendKiss(int port, std::string_view frame);
    void Disconnect(int port, const std::string& to);
    bool AGWRegister(const std::string& call);
    bool AGWUnRegister(const std::string& call);
    bool Write(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
               std::size_t length, std::string_view data);
    // Builds the header (and the chunks) and writes them, or none of them (false) when more than
    // MaxPending would then wait; Write is the checked entry.
    bool Send(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
              std::size_t length, std::string_view data);
    void SendAGW(std::string_view bytes);
    // One message in two pieces, header and data.
    void SendAGW(std::string_view head, std::string_view body);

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

    // The address codec, logging through this link.
    std::string FCallSign(std::string_view address) const { return ax25::FCallSign(log_, address); }
    std::string XCallSign(std::string_view call) const { return ax25::XCallSign(log_, call); }
    // The frame codec and the monitor-text reader, logging through this link; a frame's "too
    // short" line shows this link's TCP port.
    void KissHeader(std::string_view frame, std::size_t& position, ax25::AddressField& out) const
    {
        ax25::KissHeader(log_, TcpPort, frame, position, out);
    }
    ax25::DecodedFrame KissDecode(std::string_view frame) const { return ax25::KissDecode(log_, TcpPort, frame); }
    static int CommandResponse(std::string_view frame) { return ax25::CommandResponse(frame); }
    bool GetHeader(std::string_view text, ax25::MonitorHeader& out) const { return ax25::GetHeader(log_, text, out); }
    static std::string BuildViaBlock(std::string_view via) { return ax25::BuildViaBlock(via); }

    // Port, parameter and heard reports.
    std::string ListPort() const;
    std::string ListHeard(int port) const;
    std::string ListParm(int port) const;
    std::string GetPort(int port) const;

    std::string ServerAddress;
    int TcpPort = 8000;
    std::string CallSign;
    bool Connected = false;
    bool Registered = false;
    std::string MonitorFlags = "N";
    bool RawFrames = false;
    bool AutoRefresh = false;
    int VersionMajor = 0;
    int VersionMinor = 0;
    // Why the connection last failed, in the operator's words: the socket's error ("Connection
    // refused"), a broken stream, an engine gone silent.
    std::string FailureText;
    std::array<PortRecord, MaxPorts> Ports{};  // Ports[0] is port 1
    int PortCount = MaxPorts;

    using LineEvent = Event<EngineLink&, int, const std::string&, const std::string&>;
    Event<EngineLink&> FOnDestroy;
    LineEvent FOnMyConnect;
    LineEvent FOnHisConnect;
    LineEvent FOnConnect;
    LineEvent FOnRetryOut;
    LineEvent FOnMyDisconnect;
    LineEvent FOnHisDisconnect;
    LineEvent FOnDisconnect;
    Event<EngineLink&> FOnAGWUp;
    Event<EngineLink&> FOnAGWDown;
    Event<EngineLink&> FOnAGWError;
    Event<EngineLink&, const std::string&, const std::string&> FOnRegister;
    Event<EngineLink&, const std::string&, const std::string&> FOnUnRegister;
    // port, from, to, via, frame type, PID text, N(R), N(S), info length, info
    Event<EngineLink&, int, const std::string&, const std::string&, const std::string&, const std::string&,
          const std::string&, int, int, int, const std::string&>
        FOnIFrame;
    // port, from, to, via, frame type, PID text, info length, info
    Event<EngineLink&, int, const std::string&, const std::string&, const std::string&, const std::string&,
          const std::string&, int, const std::string&>
        FOnUIFrame;
    // port, from, to, via, frame type, N(R)
    Event<EngineLink&, int, const std::string&, const std::string&, const std::string&, const std::string&, int> FOnSFrame;
    // port, frame: valid during the call only
    Event<EngineLink&, int, std::string_view> FOnRawFrame;
    // port, frame: every raw frame SendKiss has handed to the socket (not one dropped on the way)
    Event<EngineLink&, int, std::string_view> FOnKissSent;
    Event<EngineLink&, int, int> FOnVersion;
    Event<EngineLink&> FOnPort;
    Event<EngineLink&> FOnParameter;
    // port, from, to, PID, data
    Event<EngineLink&, int, const std::string&, const std::string&, std::uint8_t, const std::string&> FOnData;
    // port, from, to, PID value, info
    Event<EngineLink&, int, const std::string&, const std::string&, std::uint8_t, const std::string&> FOnDataUI;

    ClientSocket& Socket() { return *socket_; }

private:
    // Socket notifications.
    void AGWConnect();
    void AGWRead(std::string_view bytes);
    void AGWDisc();
    void AGWError(int& code);
    // Closes the connection and tells the host, as any failure of the connection does; why
    // becomes FailureText.
    void connectionFailed(std::string why);
    // The framer met a header announcing more than MaxReadLength.
    void streamBroken(std::uint32_t announced);

    // Dispatch of one received message, by kind.
    void Decode(const agw::Header& header, std::string_view data);
    void decodeMessage(const agw::Header& header, const std::string& data);
    void decodeRawFrame(const agw::Header& header, std::string_view data);
    void decodeHeard(const agw::Header& header, const std::string& data);
    void decodeParameters(const agw::Header& header, const std::string& data);
    void decodePortList(const std::string& data);
    void decodeVersion(const std::string& data);
    void decodeRegister(const agw::Header& header, const std::string& data, bool answerToRegister);
    void decodeConnect(const agw::Header& header, std::string data);
    void decodeDisconnect(const agw::Header& header, std::string data);
    void decodeData(const agw::Header& header, const std::string& data);
    void decodeMonitorUI(const agw::Header& header, const std::string& data);
    void decodeMonitor(const agw::Header& header, const std::string& data);
    void fired(const char* event) const;

    // Port table upkeep.
    void ParsePort(const std::string& data);
    void ParseParam(int port, const std::string& data);
    void ParseHeard(int port, const std::string& data);
    void RefreshPorts();
    // Asks for the port list; with the refresh on, the answer is then watched for.
    void AskPortList();
    void PortListOverdue();
    int reportedPorts() const;

    bool linkReported(int port, const std::string& call) const;
    bool request(char kind, int port = 0);

    EventLoop& loop_;
    std::unique_ptr<ClientSocket> socket_;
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
    FloodCount forgottenLinks_;
    MessageFramer framer_;
};

}  // namespace kestrel
