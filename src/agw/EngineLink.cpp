// The link's life: its settings, the connection's notifications and the watch on the engine's
// answers.
#include "agw/EngineLink.h"

#include <system_error>
#include <utility>

#include "platform/TcpClientSocket.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

constexpr int RefreshIntervalMs = 60000;
// An engine that leaves the port list unanswered for two refresh periods has stopped reading or
// answering though its connection stands; an answer at the very end of the second period counts.
constexpr int AnswerDeadlineMs = 2 * RefreshIntervalMs + 1;

}  // namespace

EngineLink::EngineLink(EventLoop& loop, std::unique_ptr<ClientSocket> socket)
    : loop_(loop), socket_(socket ? std::move(socket) : std::make_unique<TcpClientSocket>(loop)), ports_(log_, loop),
      droppedWrites_(loop,
                     [this](long count) {
                         log_.PutLog(1, "{L2} ERROR AGWPE is not reading, ", count,
                                     " frames dropped in the last second");
                     }),
      noSuchPort_(loop,
                  [this](long count) {
                      log_.PutLog(3, "{L2} WARNING ", count,
                                  " frames not sent in the last second: the engine has no such port (it reports ",
                                  ports_.Count(), ")");
                  }),
      forgottenLinks_(loop,
                      [this](long count) {
                          log_.PutLog(1, "{L2} WARNING More than ", MaxLinks, " links reported by AGWPE, ", count,
                                      " oldest forgotten in the last second");
                      }),
      framer_(log_, "{L2}", MaxReadLength, *this)
{
    socket_->OnConnect = [this] { connected(); };
    socket_->OnRead = [this](std::string_view bytes) { read(bytes); };
    socket_->OnDisconnect = [this] { disconnected(); };
    socket_->OnError = [this](int& code) { failed(code); };
}

EngineLink::~EngineLink()
{
    refreshTimer_.reset();
    log_.PutLog(1, "{L2} AGW Object Destroyed");
    // The socket outlives this body; nothing it reports may reach a half-destroyed link.
    socket_->OnConnect = Event<>::Handler();
    socket_->OnRead = Event<std::string_view>::Handler();
    socket_->OnDisconnect = Event<>::Handler();
    socket_->OnError = Event<int&>::Handler();
}

void EngineLink::SetAddress(const std::string& address)
{
    if (connected_) {
        log_.PutLog(1, "{L2} Error can not change the IP Address while active");
        return;
    }
    log_.PutLog(3, "{L2} Set Address " + address);
    serverAddress_ = address;
}

void EngineLink::SetTcpPort(int port)
{
    if (connected_) {
        log_.PutLog(1, "{L2} Error can not change the TCP Port while active");
        return;
    }
    log_.PutLog(3, "{L2} Set TCP Port " + std::to_string(port));
    if (port != 0)
        tcpPort_ = port;
}

void EngineLink::SetCallSign(const std::string& call)
{
    if (connected_) {
        log_.PutLog(1, "{L2} Error can not change the callsign while active");
        return;
    }
    log_.PutLog(3, "{L2} Set CallSign " + call);
    callSign_ = call;
}

void EngineLink::SetMonitor(const std::string& flags)
{
    log_.PutLog(1, "{L2} Set Monitor <" + flags + "> CallSign(" + callSign_ + ")");
    if (flags.empty())
        return;
    if (UpperCase(flags).find_first_not_of("MIUSCN") != std::string::npos)
        return;
    // Kept as given: only upper-case letters ask the engine for anything.
    monitorFlags_ = flags;
    if (connected_)
        request('m');
}

void EngineLink::SetRegister(bool flag)
{
    log_.Guard("{L2} Exception on module SetRegister", [&] {
        log_.PutLog(1, std::string("{L2} Set Register ") + BoolToText(flag) + " CallSign(" + callSign_ + ")");
        if (flag == registered_ || !connected_)
            return;
        if (flag) {
            RegisterCall(callSign_);
        } else {
            // The engine sends no answer to an unregistration; without this a later registration would be skipped.
            if (UnregisterCall(callSign_))
                registered_ = false;
        }
    });
}

void EngineLink::SetActive(bool flag)
{
    log_.PutLog(1, std::string("{L2} L2 Listener Activation is (") + BoolToText(flag) + ")");
    if (flag == connected_)
        return;
    if (flag)
        Open();
    else
        Close();
}

void EngineLink::Open()
{
    if (serverAddress_.empty()) {
        log_.PutLog(1, "{L2} ERROR No IP Address indicated, object creation aborted");
        return;
    }
    if (callSign_.empty()) {
        log_.PutLog(1, "{L2} ERROR No CallSign indicated, object creation aborted");
        return;
    }
    ports_.Reset();
    socket_->Open(serverAddress_, tcpPort_);
    log_.PutLog(1, "{L2} AGW Object Opened " + serverAddress_ + ":" + std::to_string(tcpPort_));
}

void EngineLink::Close()
{
    refreshTimer_.reset();
    // Stopped, not released: a close may come from this timer's own handler.
    if (answerTimer_)
        answerTimer_->SetEnabled(false);
    // What was counted on this connection is told before it goes.
    droppedWrites_.Flush();
    noSuchPort_.Flush();
    forgottenLinks_.Flush();
    log_.PutLog(1, "{L2} AGW Object Closed " + serverAddress_ + ":" + std::to_string(tcpPort_));
    socket_->Close();
}

void EngineLink::Reset()
{
    connected_ = false;
    registered_ = false;
    monitorFlags_ = "N";
    log_.PutLog(1, "{L2} AGW Object Reset");
}

void EngineLink::connected()
{
    log_.Guard("{L2} Exception on module AGWConnect", [&] {
        log_.PutLog(1, "{L2} Connected with AGWPE");
        connected_ = true;
        // A new connection: the engine knows nothing of the last one, and a partial message left
        // from it would shift every message boundary of this one.
        framer_.Clear();
        links_.Clear();
        portListsAsked_ = 0;
        registered_ = false;
        if (receivers_.watcher) {
            fired("FOnAGWUp");
            receivers_.watcher->OnEngineUp();
        }
        askPortList();
        request('R');
        if (rawFrames_)
            request('k');
        if (monitorFlags_.find_first_of("UISC") != std::string::npos)
            request('m');
    });
}

void EngineLink::read(std::string_view bytes)
{
    log_.Guard("{L2} Exception on module AGWRead", [&] {
        log_.PutLog(4, "{L2} Read from AGWPE Socket ");
        log_.DumpHex(5, bytes);
        // The time every frame of this read was heard at: one clock reading for the whole read.
        readAtMs_ = loop_.NowMs();
        if (!bytes.empty())
            framer_.Store(bytes);
    });
}

void EngineLink::disconnected()
{
    log_.Guard("{L2} Exception on module AGWDisc", [&] {
        log_.PutLog(1, "{L2} Disconnected from AGWPE");
        SetActive(false);
        if (receivers_.watcher) {
            fired("FOnAGWDown");
            receivers_.watcher->OnEngineDown();
        }
    });
}

void EngineLink::failed(int& code)
{
    log_.Guard("{L2} Exception on module AGWError", [&] {
        log_.PutLog(1, "{L2} <AGWError> Socket Error from AGWPE");
        connectionFailed(code > 0 ? std::error_code(code, std::system_category()).message() : "socket error");
    });
    code = 0;
}

void EngineLink::OnBrokenStream(std::uint32_t announced)
{
    log_.Guard("{L2} Exception on module StreamBroken", [&] {
        log_.PutLog(1, "{L2} ERROR Message length ", announced, " from AGWPE out of range, connection reset");
        connectionFailed("message length " + std::to_string(announced) + " out of range");
    });
}

void EngineLink::connectionFailed(std::string why)
{
    failureText_ = std::move(why);
    SetActive(false);
    if (receivers_.watcher) {
        fired("FOnAGWError");
        receivers_.watcher->OnEngineError();
    }
}

void EngineLink::fired(const char* event) const
{
    log_.PutLog(4, std::string("{L2} Fired Event <") + event + ">");
}

void EngineLink::askPortList()
{
    if (request('G'))
        ++portListsAsked_;
    // Without the refresh nothing says how soon an answer is due.
    if (!autoRefresh_)
        return;
    if (!answerTimer_) {
        answerTimer_ = std::make_unique<Timer>(loop_, AnswerDeadlineMs, false);
        answerTimer_->OnTimer = [this] { portListOverdue(); };
    }
    answerTimer_->SetEnabled(false);
    answerTimer_->SetEnabled(true);
}

void EngineLink::refreshPorts()
{
    log_.Guard("{L2} Exception on module RefreshPorts", [&] {
        if (refreshTimer_)
            refreshTimer_->SetEnabled(false);
        askPortList();
    });
}

void EngineLink::portListOverdue()
{
    log_.Guard("{L2} Exception on module PortListOverdue", [&] {
        answerTimer_->SetEnabled(false);
        log_.PutLog(1, "{L2} ERROR No answer from AGWPE for 120 s, connection reset");
        connectionFailed("no answer for 120 s");
    });
}

}  // namespace kestrel
