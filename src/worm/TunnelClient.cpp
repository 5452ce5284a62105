/*
 * Runs the client end of one tunnel connection to a peer. SetActive(true) makes the socket and
 * wires its events, so it has to come before Open; Send then writes to the open connection, or
 * queues until connected() sends the queue in one write. Received bytes go into stream_, and
 * frames, announcements and warnings are passed on to handler_. A timer counts IdleCountdown down
 * and closes a connection that has been quiet too long, while Send and read set it back to
 * TimeOut.
 */
#include "worm/TunnelClient.h"

#include <stdexcept>

#include "platform/TcpClientSocket.h"

namespace kestrel {

namespace {

// One tick a minute, which makes TimeOut a number of minutes.
constexpr int IdleTickMs = 60000;

}  // namespace

// The two counters tell two kinds of loss apart: droppedMessages_ counts messages lost while there
// is no connection yet, unreadMessages_ those lost because an open connection has too much unsent.
// Host and TcpPort are read when a report is made, not here.
TunnelClient::TunnelClient(EventLoop& loop, TunnelClientHandler& handler, SocketFactory makeSocket)
    : log_("NOT", 1, "L2WC.LOG"), loop_(loop), handler_(handler), makeSocket_(std::move(makeSocket)),
      stream_(log_, TunnelStream::Side::Client, *this),
      droppedMessages_(loop,
                       [this](long count) {
                           log_.PutLog(1, "{L2WC} ERROR Connection with ", Host, ":", TcpPort, " not established yet, ",
                                       count, " messages dropped in the last second");
                       }),
      unreadMessages_(loop, [this](long count) {
          log_.PutLog(1, "{L2WC} ERROR Peer ", Host, ":", TcpPort, " is not reading, ", count,
                      " messages dropped in the last second");
      })
{
}

TunnelClient::~TunnelClient()
{
    log_.PutLog(1, "{L2WC} Listener Terminating TCP(*.", TcpPort, ") Call(", Call, ")");
    // Closed before the rest of the client goes: nothing it reports may reach a half-destroyed client.
    socket_.reset();
    timer_.reset();
}

std::unique_ptr<ClientSocket> TunnelClient::makeTcpSocket()
{
    auto socket = std::make_unique<TcpClientSocket>(loop_);
    // The address is handed over when SetActive makes the socket, so BindAddress has to be set
    // before that.
    socket->SetBindAddress(BindAddress);
    return socket;
}

void TunnelClient::SetActive(bool on)
{
    if (!on) {
        // An open connection is closed with the handler told of it; a socket that is not connected
        // is closed silently. The socket and timer objects themselves are kept.
        if (Connected())
            closeConnection();
        else if (socket_)
            socket_->Close();
        Active = false;
        return;
    }
    Active = true;
    // Half a message or a queue left from an earlier activation must not run into the new
    // connection.
    stream_.Clear();
    clearQueue();
    log_.PutLog(3, "{L2WC} Trying to create a socket with ", Host, ":", TcpPort);
    socket_ = makeSocket_ ? makeSocket_() : makeTcpSocket();
    // All four events are wired before Open can be called, so none can arrive unhandled.
    socket_->OnConnect = [this] { connected(); };
    socket_->OnRead = [this](std::string_view bytes) { read(bytes); };
    socket_->OnDisconnect = [this] { disconnected(); };
    socket_->OnError = [this](int& code) { failed(code); };
    timer_ = std::make_unique<Timer>(loop_, IdleTickMs, false);
    timer_->OnTimer = [this] { idleTick(); };
    IdleCountdown = TimeOut;
    timer_->SetEnabled(true);
    log_.PutLog(1, "{L2WC} Listener Active at TCP(*.", TcpPort, ") Call(", Call, ")");
}

void TunnelClient::Open()
{
    if (!Active) {
        log_.PutLog(1, "{L2WC} Client Object not active");
        return;
    }
    if (!socket_) {
        log_.PutLog(1, "{L2WC} No TCP/IP Client Object available");
        return;
    }
    if (socket_->Active()) {
        log_.PutLog(1, "{L2WC} TCP/IP Client Object already active");
        return;
    }
    socket_->Open(Host, TcpPort);
    // Only messages sent after this point wait for the connection; whatever was queued before Open
    // is dropped.
    clearQueue();
    log_.PutLog(1, "{L2WC} TCP/IP Socket CallSign(", Call, ") Opened IP(", Host, ":", TcpPort, ")");
}

// True means the message was written to the socket or queued, not that the peer has it. False
// means there is no socket, a limit was reached, or building or writing it failed.
bool TunnelClient::Send(int port, const std::string& callFrom, const std::string& callTo, char kind, std::size_t length,
                        const std::string& data)
{
    if (!socket_)
        return false;
    return log_.Guard("{L2WC} Exception on module Send", false, [&] {
        IdleCountdown = TimeOut;
        // Read once, so that the limits, the counters and the choice between writing and queueing
        // all go by the same state.
        const bool connected = socket_->Active();
        if (!connected && queuedMessages_ >= MaxQueuedMessages) {
            droppedMessages_.Add();
            return false;
        }
        // A length the header cannot announce, or data shorter than it, would put every later
        // message of the connection out of step.
        if (length > agw::MaxLength || length > data.size())
            throw std::length_error("worm message length");
        // A peer that stops reading must not make the node hold its messages without end: whole
        // messages are dropped, so the stream stays in step.
        const std::size_t pending = connected ? socket_->Pending() : queue_.size();
        // The limit covers header and data together, for the socket's unsent bytes as for the
        // queue. A message that exactly fills it is taken, one byte more is refused.
        if (pending + agw::HeaderSize + length > MaxPending) {
            (connected ? unreadMessages_ : droppedMessages_).Add();
            return false;
        }
        const std::string message = BuildTunnelMessage(port, callFrom, callTo, kind, length, data);
        log_.PutLog(3, "{L2WC} <Send> Frame Header From(", callFrom, ") To(", callTo, ") DK[", kind, "] Len(", length,
                    ")");
        log_.DumpHex(5, message);
        if (connected) {
            socket_->Write(message);
        } else {
            log_.PutLog(5, "{L2WC} <Send> Connection not established yet so data is being queued");
            queue_ += message;
            // Counted along with the bytes because the queue has a limit for each; clearQueue
            // resets both together.
            ++queuedMessages_;
        }
        return true;
    });
}

void TunnelClient::closeConnection()
{
    // The socket's Close raises nothing of itself.
    socket_->Close();
    // Called by hand, so a close from this side tells the handler and empties the queue just as
    // one from the peer does.
    disconnected();
}

void TunnelClient::clearQueue()
{
    queue_.clear();
    queuedMessages_ = 0;
}

void TunnelClient::connected()
{
    log_.Guard("{L2WC} Exception on Module OnConnect", [&] {
        // Bytes of a message the last connection left unfinished would otherwise be joined to the
        // first ones of this one.
        stream_.Clear();
        // The handler comes before the queue, so what it sends on the active socket goes out ahead
        // of the waiting messages.
        handler_.OnRouteConnected(RadioPort, Call);
        if (socket_ && !queue_.empty()) {
            // Whatever the connection waited for goes in one write, announcement first.
            std::string queued;
            // The queue is emptied before the write, so a call that comes back into this client
            // meanwhile cannot send the same messages twice.
            queued.swap(queue_);
            clearQueue();
            socket_->Write(queued);
        }
    });
}

void TunnelClient::read(std::string_view bytes)
{
    log_.Guard("{L2} Exception on module AGWRead", [&] {
        log_.PutLog(3, "{L2WC} Data Port(", socket_->LocalPort(), ") from (", socket_->RemoteAddress(), ":",
                    socket_->RemotePort(), ")");
        log_.DumpHex(5, bytes);
        stream_.Store(bytes);
        // Any bytes received count as traffic, even a part of a message.
        IdleCountdown = TimeOut;
    });
}

void TunnelClient::OnFrame(const std::string& callFrom, const std::string& callTo, const std::string& frame)
{
    handler_.OnRouteFrame(callFrom, callTo, frame);
}

void TunnelClient::OnAnnouncement(const std::string& callFrom, int tcpPort)
{
    // The announcement brings only a port; the address is the one this connection really has at
    // its far end, or empty without a socket.
    handler_.OnRouteAnnouncement(callFrom, socket_ ? socket_->RemoteAddress() : std::string(), tcpPort);
}

void TunnelClient::OnWarning(const std::string& callFrom, const std::string& text, int code)
{
    handler_.OnRouteWarning(callFrom, text, code);
}

void TunnelClient::disconnected()
{
    log_.Guard("{L2WC} Exception on Module OnDisconnect", [&] {
        log_.PutLog(1, "{L2WC} Disconnection Detected from ", socket_->RemoteAddress(), ":", socket_->RemotePort());
        // What was counted on this connection is told before it goes.
        unreadMessages_.Flush();
        handler_.OnRouteClosed(RadioPort, Call);
        // Comes after the handler, so messages it queued during that call go too and none is left
        // for a later connection.
        clearQueue();
    });
}

void TunnelClient::failed(int& code)
{
    log_.Guard("{L2WC} Exception on Module OnError", [&] {
        log_.PutLog(3, "{L2WC} Error from (", socket_->RemoteAddress(), ":", socket_->RemotePort(), ")");
        handler_.OnRouteFailed(RadioPort, Call);
    });
    // Stands outside the guarded block, so the socket gets 0 back even when the handler throws.
    code = 0;
}

void TunnelClient::idleTick()
{
    if (IdleCountdown > 0)
        --IdleCountdown;
    // With TimeOut 10 the tenth tick without traffic closes the connection. Traffic falls
    // somewhere between two ticks, so that is nine to ten minutes after the last of it. A TimeOut
    // of 0 closes at the next tick.
    if (IdleCountdown == 0 && Connected()) {
        log_.PutLog(1, "{L2WC} Connection Timeout with (", socket_->RemoteAddress(), ":", socket_->RemotePort(), ")");
        closeConnection();
    }
    if (timer_) {
        timer_->SetInterval(IdleTickMs);
        timer_->SetEnabled(true);
    }
}

}  // namespace kestrel
