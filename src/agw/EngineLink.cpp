#include "agw/EngineLink.h"

#include <system_error>
#include <utility>

#include "platform/TcpClientSocket.h"
#include "text/TextHelpers.h"

namespace kestrel {

EngineLink::EngineLink(EventLoop& loop, std::unique_ptr<ClientSocket> socket)
    : loop_(loop),
      socket_(socket ? std::move(socket) : std::make_unique<TcpClientSocket>(loop)),
      droppedWrites_(loop,
                     [this](long count) {
                         log_.PutLog(1, "{L2} ERROR AGWPE is not reading, ", count, " frames dropped in the last second");
                     }),
      forgottenLinks_(loop,
                      [this](long count) {
                          log_.PutLog(1, "{L2} WARNING More than ", MaxLinks, " links reported by AGWPE, ", count,
                                 " oldest forgotten in the last second");
                      }),
      framer_(
          log_, "{L2}", MaxReadLength, MessageFramer::Views{},
          [this](const agw::Header& header, std::string_view data) { Decode(header, data); },
          [this](std::uint32_t announced) { streamBroken(announced); })
{
    socket_->OnConnect = [this] { AGWConnect(); };
    socket_->OnRead = [this](std::string_view bytes) { AGWRead(bytes); };
    socket_->OnDisconnect = [this] { AGWDisc(); };
    socket_->OnError = [this](int& code) { AGWError(code); };
}

EngineLink::~EngineLink()
{
    refreshTimer_.reset();
    log_.PutLog(1, "{L2} AGW Object Destroyed");
    FOnDestroy(*this);
    // The socket outlives this body; nothing it reports may reach a half-destroyed link.
    socket_->OnConnect = Event<>::Handler();
    socket_->OnRead = Event<std::string_view>::Handler();
    socket_->OnDisconnect = Event<>::Handler();
    socket_->OnError = Event<int&>::Handler();
}

void EngineLink::SetAddress(const std::string& address)
{
    if (Connected) {
        log_.PutLog(1, "{L2} Error can not change the IP Address while active");
        return;
    }
    log_.PutLog(3, "{L2} Set Address " + address);
    ServerAddress = address;
}

void EngineLink::SetTcpPort(int port)
{
    if (Connected) {
        log_.PutLog(1, "{L2} Error can not change the TCP Port while active");
        return;
    }
    log_.PutLog(3, "{L2} Set TCP Port " + std::to_string(port));
    if (port != 0)
        TcpPort = port;
}

void EngineLink::SetCallSign(const std::string& call)
{
    if (Connected) {
        log_.PutLog(1, "{L2} Error can not change the callsign while active");
        return;
    }
    log_.PutLog(3, "{L2} Set CallSign " + call);
    CallSign = call;
}

void EngineLink::SetMonitor(const std::string& flags)
{
    log_.PutLog(1, "{L2} Set Monitor <" + flags + "> CallSign(" + CallSign + ")");
    if (flags.empty())
        return;
    if (UpperCase(flags).find_first_not_of("MIUSCN") != std::string::npos)
        return;
    // Kept as given: the event gates look for upper-case letters only.
    MonitorFlags = flags;
    if (Connected)
        request('m');
}

void EngineLink::SetRegister(bool flag)
{
    try {
        log_.PutLog(1, std::string("{L2} Set Register ") + BoolToText(flag) + " CallSign(" + CallSign + ")");
        if (flag == Registered || !Connected)
            return;
        if (flag) {
            AGWRegister(CallSign);
        } else {
            // The engine sends no answer to an unregistration; without this a later registration would be skipped.
            if (AGWUnRegister(CallSign))
                Registered = false;
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module SetRegister");
    }
}

void EngineLink::SetActive(bool flag)
{
    log_.PutLog(1, std::string("{L2} L2 Listener Activation is (") + BoolToText(flag) + ")");
    if (flag == Connected)
        return;
    if (flag)
        Open();
    else
        Close();
}

void EngineLink::Open()
{
    if (ServerAddress.empty()) {
        log_.PutLog(1, "{L2} ERROR No IP Address indicated, object creation aborted");
        return;
    }
    if (CallSign.empty()) {
        log_.PutLog(1, "{L2} ERROR No CallSign indicated, object creation aborted");
        return;
    }
    PortCount = MaxPorts;
    // Parameters and bytes count keep their last values until the engine reports again.
    for (PortRecord& record : Ports) {
        record.name.clear();
        record.active = false;
        record.heard.fill(std::string());
        record.heardAnswered = false;
        record.stations.Clear();
    }
    socket_->Open(ServerAddress, TcpPort);
    log_.PutLog(1, "{L2} AGW Object Opened " + ServerAddress + ":" + std::to_string(TcpPort));
}

void EngineLink::Close()
{
    refreshTimer_.reset();
    // Stopped, not released: a close may come from this timer's own handler.
    if (answerTimer_)
        answerTimer_->SetEnabled(false);
    // What was counted on this connection is told before it goes.
    droppedWrites_.Flush();
    forgottenLinks_.Flush();
    log_.PutLog(1, "{L2} AGW Object Closed " + ServerAddress + ":" + std::to_string(TcpPort));
    socket_->Close();
}

void EngineLink::Reset()
{
    Connected = false;
    Registered = false;
    MonitorFlags = "N";
    log_.PutLog(1, "{L2} AGW Object Reset");
}

void EngineLink::AGWConnect()
{
    try {
        log_.PutLog(1, "{L2} Connected with AGWPE");
        Connected = true;
        // A new connection: the engine knows nothing of the last one, and a partial message left
        // from it would shift every message boundary of this one.
        framer_.Clear();
        links_.Clear();
        portListsAsked_ = 0;
        Registered = false;
        if (FOnAGWUp) {
            fired("FOnAGWUp");
            FOnAGWUp(*this);
        }
        AskPortList();
        request('R');
        if (RawFrames)
            request('k');
        if (MonitorFlags.find_first_of("UISC") != std::string::npos)
            request('m');
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWConnect");
    }
}

void EngineLink::AGWRead(std::string_view bytes)
{
    try {
        log_.PutLog(4, "{L2} Read from AGWPE Socket ");
        log_.DumpHex(5, bytes);
        // The time every frame of this read was heard at: one clock reading for the whole read.
        readAtMs_ = loop_.NowMs();
        if (!bytes.empty())
            framer_.Store(bytes);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWRead");
    }
}

void EngineLink::AGWDisc()
{
    try {
        log_.PutLog(1, "{L2} Disconnected from AGWPE");
        SetActive(false);
        if (FOnAGWDown) {
            fired("FOnAGWDown");
            FOnAGWDown(*this);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWDisc");
    }
}

void EngineLink::AGWError(int& code)
{
    try {
        log_.PutLog(1, "{L2} <AGWError> Socket Error from AGWPE");
        connectionFailed(code > 0 ? std::error_code(code, std::system_category()).message() : "socket error");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWError");
    }
    code = 0;
}

void EngineLink::streamBroken(std::uint32_t announced)
{
    try {
        log_.PutLog(1, "{L2} ERROR Message length ", announced, " from AGWPE out of range, connection reset");
        connectionFailed("message length " + std::to_string(announced) + " out of range");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module StreamBroken");
    }
}

void EngineLink::connectionFailed(std::string why)
{
    FailureText = std::move(why);
    SetActive(false);
    if (FOnAGWError) {
        fired("FOnAGWError");
        FOnAGWError(*this);
    }
}

void EngineLink::fired(const char* event) const
{
    log_.PutLog(4, std::string("{L2} Fired Event <") + event + ">");
}

}  // namespace kestrel
