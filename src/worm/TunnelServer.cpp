/*
 * Listens for one call's peers, rebuilds worm messages from their bytes and reports them to its
 * handler. Each accepted connection holds one block of a fixed set, and connection 0 marks a block
 * as free. Bytes go from read into the block's stream, which calls the block back for each
 * message, and the block passes it with itself to peerFrame or peerAnnouncement. A single timer
 * serves all connections: armSweep sets it for the earliest deadline, and sweep closes what is due
 * and arms it again. The address, port and other settings must be set before SetActive(true).
 */
#include "worm/TunnelServer.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace kestrel {

namespace {

// A line about one connection: its local port, then ") from (" its remote address and port ")".
void logConnection(const Logger& log, std::uint8_t level, const char* line, const ServerConnection& connection)
{
    log.PutLog(level, line, connection.LocalPort(), ") from (", connection.RemoteAddress(), ":",
               connection.RemotePort(), ")");
}

}  // namespace

// The block is the handler of its own stream, which is how a message finds its way back to the
// connection it came on.
TunnelServer::ConnectionBlock::ConnectionBlock(TunnelServer& server)
    : stream(server.log_, TunnelStream::Side::Server, *this), server_(server)
{
}

void TunnelServer::ConnectionBlock::OnFrame(const std::string& callFrom, const std::string& callTo,
                                            const std::string& frame)
{
    server_.peerFrame(*this, callFrom, callTo, frame);
}

void TunnelServer::ConnectionBlock::OnAnnouncement(const std::string& callFrom, int tcpPort)
{
    server_.peerAnnouncement(*this, callFrom, tcpPort);
}

TunnelServer::TunnelServer(EventLoop& loop, TunnelServerHandler& handler)
    : log_("NOT", 1, "L2WS.LOG"), loop_(loop), handler_(handler), socket_(loop), sweep_(loop, 1000, false)
{
    // The blocks are made once and reused for the server's lifetime, so pointers to them stay
    // valid; letting one go means only setting its connection to 0.
    for (auto& block : Blocks)
        block = std::make_unique<ConnectionBlock>(*this);
    socket_.OnAccept = [this](ServerConnection& connection) { accepted(connection); };
    sweep_.OnTimer = [this] { sweep(); };
}

TunnelServer::~TunnelServer()
{
    log_.PutLog(1, "{L2WS} Listener Terminating TCP(*.", TcpPort, ") Port(", RadioPort, ") Call(", Call, ")");
}

void TunnelServer::SetActive(bool on)
{
    // Stopped in both directions: when switching on, no sweep may run on old deadlines, and
    // accepted arms the timer again with the first connection.
    sweep_.SetEnabled(false);
    if (!on) {
        socket_.Close();
        Active = false;
        return;
    }
    Active = true;
    // Done before Listen, so that no connection id or half-read message from an earlier activation
    // is left when the first peer comes in.
    for (auto& block : Blocks) {
        block->connection = 0;
        block->stream.Clear();
    }
    // An empty bind address means all IPv4 interfaces.
    if (!socket_.Listen(TcpPort, BindAddress.empty() ? std::string("0.0.0.0") : BindAddress)) {
        log_.PutLog(1, "{L2WS} ERROR Can not listen at TCP(", BindAddress.empty() ? std::string("*") : BindAddress, ".",
                    TcpPort, ") Error(", socket_.LastError(), ")");
        return;
    }
    // The socket listens once Listen returns: its notification comes before the activation line.
    listening();
    log_.PutLog(1, "{L2WS} Listener Active at TCP(*.", TcpPort, ") Port(", RadioPort, ") Call(", Call, ")");
}

void TunnelServer::listening()
{
    log_.Guard("{L2WS} Exception on module OnListen", [&] {
        log_.PutLog(1, "{L2WS} <OnListen> Socket(*.", socket_.LocalPort(), ") Ready");
        handler_.OnListening(*this);
    });
}

// Compares the remote address as text and without the port, so entries must be written just as the
// socket gives them.
bool TunnelServer::allowed(const ServerConnection& connection) const
{
    return AllowedPeers.empty() ||
           std::find(AllowedPeers.begin(), AllowedPeers.end(), connection.RemoteAddress()) != AllowedPeers.end();
}

void TunnelServer::accepted(ServerConnection& connection)
{
    log_.Guard("{L2WS} Exception on module OnAccept", [&] {
        if (!allowed(connection)) {
            log_.PutLog(1, "{L2WS} Connection from (", connection.RemoteAddress(), ":", connection.RemotePort(),
                        ") refused, not in [L2WORM] ALLOW");
            connection.Close();
            return;
        }
        logConnection(log_, 3, "{L2WS} Accepting Connection Port(", connection);
        const int id = connection.Id();
        const std::string address = connection.RemoteAddress();
        // Room is made before a block is asked for: an eviction frees the very block that
        // giveBlock then finds.
        makeRoom(address);
        if (giveBlock(id, address) == nullptr) {
            logConnection(log_, 3, "{L2WS} Error, control block can not be allocated Port(", connection);
            connection.Close();
            return;
        }
        // The connection outlives each of its notifications, so the handlers may hold it.
        connection.OnRead = [this, &connection](std::string_view bytes) { read(connection, bytes); };
        connection.OnDisconnect = [this, &connection] { disconnected(connection); };
        connection.OnError = [this, &connection](int& code) { failed(connection, code); };
        // The newcomer's first-message deadline may come before the one the timer is set for.
        armSweep();
        handler_.OnPeerConnected(*this, id);
    });
}

// Takes the first free block, or gives nullptr when none is left. Everything of the former holder
// is reset: without clearing the stream, the rest of its unfinished message would be read as the
// start of the new peer's first one.
TunnelServer::ConnectionBlock* TunnelServer::giveBlock(int connection, const std::string& address)
{
    return log_.Guard("{L2WS} Exception Module IsrtCB", static_cast<ConnectionBlock*>(nullptr),
                      [&]() -> ConnectionBlock* {
                          for (auto& block : Blocks) {
                              if (block->connection != 0)
                                  continue;
                              block->connection = connection;
                              block->stream.Clear();
                              block->address = address;
                              block->acceptedAt = loop_.NowMs();
                              // Never heard, it still gets a time, so silent connections rank by
                              // when they were accepted.
                              block->lastHeardAt = block->acceptedAt;
                              block->heard = false;
                              return block.get();
                          }
                          return nullptr;
                      });
}

// A peer at its own limit loses one of its own connections, not somebody else's. That also frees a
// block, so the test for a full table is needed only below the limit.
void TunnelServer::makeRoom(const std::string& address)
{
    const auto fromAddress = std::count_if(Blocks.begin(), Blocks.end(), [&](const auto& block) {
        return block->connection != 0 && block->address == address;
    });
    if (fromAddress >= MaxConnectionsPerAddress) {
        if (ConnectionBlock* idle = longestIdle(&address))
            closeBlock(*idle, "{L2WS} Connection evicted, too many from its address Port(");
        return;
    }
    const bool full =
        std::none_of(Blocks.begin(), Blocks.end(), [](const auto& block) { return block->connection == 0; });
    if (full)
        if (ConnectionBlock* idle = longestIdle(nullptr))
            closeBlock(*idle, "{L2WS} Connection evicted, every control block taken Port(");
}

TunnelServer::ConnectionBlock* TunnelServer::longestIdle(const std::string* address)
{
    ConnectionBlock* chosen = nullptr;
    // Ordered by whether it was heard at all, then by when; of equal times the one accepted first
    // (connection ids count up).
    auto rank = [](const ConnectionBlock& block) {
        // False sorts before true, so a silent connection goes before one that has spoken.
        // Example: (false, 9000, 7) is less than (true, 1000, 3), and connection 7 is chosen
        // although the other has been quiet for longer.
        return std::tuple(block.heard, block.lastHeardAt, block.connection);
    };
    for (auto& block : Blocks) {
        if (block->connection == 0 || (address != nullptr && block->address != *address))
            continue;
        if (chosen == nullptr || rank(*block) < rank(*chosen))
            chosen = block.get();
    }
    return chosen;
}

// The id is kept in a local because the block gives it up before the socket and the handler are
// told. The line is logged first, while the socket can still look the connection up.
void TunnelServer::closeBlock(ConnectionBlock& block, const char* line)
{
    const int id = block.connection;
    if (const ServerConnection* connection = socket_.Connection(id))
        logConnection(log_, 3, line, *connection);
    // The socket's close raises nothing: the block is let go here, as when the peer closes, and
    // first, so that a failing handler cannot leave it taken by a closed connection.
    block.connection = 0;
    socket_.CloseConnection(id);
    handler_.OnPeerClosed(*this, id);
}

// Until a complete message arrives, the short term from acceptance holds; after that it is the
// idle time-out, at least one minute. With TimeOut 10 and a message at 5000 ms the deadline is
// 605000; with TimeOut 0 it would be 65000. The product is taken in 64 bits, as a large number of
// minutes would overflow 32.
std::int64_t TunnelServer::deadlineOf(const ConnectionBlock& block) const
{
    if (!block.heard)
        return block.acceptedAt + FirstMessageMs;
    return block.lastHeardAt + std::int64_t{std::max<std::int32_t>(TimeOut, 1)} * 60000;
}

void TunnelServer::sweep()
{
    log_.Guard("{L2WS} Exception on module OnTimer", [&] {
        const std::int64_t now = loop_.NowMs();
        for (auto& block : Blocks) {
            if (block->connection == 0 || deadlineOf(*block) > now)
                continue;
            closeBlock(*block,
                       block->heard ? "{L2WS} Idle Connection closed Port(" : "{L2WS} Silent Connection closed Port(");
        }
    });
    // Outside the guarded part, so that a handler failing during the sweep does not leave the
    // other connections without a timer.
    armSweep();
}

// Looks through all blocks afresh, so callers need not say what changed. With no connection the
// timer stays off. A deadline of 605000 at time 600000 gives a wait of 5000 ms, and one already
// past gives 1 ms.
void TunnelServer::armSweep()
{
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const auto& block : Blocks)
        if (block->connection != 0)
            next = std::min(next, deadlineOf(*block));
    sweep_.SetEnabled(false);
    if (next == std::numeric_limits<std::int64_t>::max())
        return;
    // A deadline further than the timer counts is met by a sweep on the way, which sets it again.
    const std::int64_t wait = std::clamp<std::int64_t>(next - loop_.NowMs(), 1, std::numeric_limits<int>::max());
    sweep_.SetInterval(static_cast<int>(wait));
    sweep_.SetEnabled(true);
}

// Meant for the ids of real connections: 0 would match a free block.
TunnelServer::ConnectionBlock* TunnelServer::findBlock(int connection)
{
    for (auto& block : Blocks)
        if (block->connection == connection)
            return block.get();
    return nullptr;
}

void TunnelServer::read(ServerConnection& connection, std::string_view bytes)
{
    log_.Guard("{L2} Exception on module OnRead", [&] {
        logConnection(log_, 3, "{L2WS} Data Port(", connection);
        log_.DumpHex(5, bytes);
        ConnectionBlock* block = findBlock(connection.Id());
        if (block == nullptr || bytes.empty())
            return;
        // The clock is read once per read, and only when a message came complete.
        const std::uint64_t before = block->messages;
        block->stream.Store(bytes);
        if (block->messages != before) {
            block->heard = true;
            block->lastHeardAt = loop_.NowMs();
        }
    });
}

void TunnelServer::peerFrame(const ConnectionBlock& block, const std::string& callFrom, const std::string& callTo,
                             const std::string& data)
{
    // One read can hold several messages; if the block is let go while an earlier one is handled,
    // the later frames are dropped here.
    if (block.connection != 0)
        handler_.OnPeerFrame(*this, block.connection, RadioPort, callFrom, callTo, data);
}

void TunnelServer::peerAnnouncement(const ConnectionBlock& block, const std::string& callFrom, int port)
{
    const ServerConnection* socket = socket_.Connection(block.connection);
    // The address is the one the connection comes from; the message supplies only the call and the
    // port. It is empty when the socket no longer knows the connection.
    const std::string address = socket != nullptr ? socket->RemoteAddress() : std::string();
    log_.PutLog(3, "{L2WS} Routing Frame from Addr(", address, ":", port, ") is Call(", callFrom, ")");
    handler_.OnPeerAnnouncement(*this, block.connection, callFrom, address, port);
}

void TunnelServer::disconnected(ServerConnection& connection)
{
    log_.Guard("{L2WS} Exception on Module OnDisconnect", [&] {
        logConnection(log_, 3, "{L2WS} Disconnection Port(", connection);
        ConnectionBlock* block = findBlock(connection.Id());
        // No block means that the connection was already let go, as after an error, so the handler
        // is not told of its end twice.
        if (block == nullptr)
            return;
        handler_.OnPeerClosed(*this, connection.Id());
        block->connection = 0;
    });
}

void TunnelServer::failed(ServerConnection& connection, int& code)
{
    log_.Guard("{L2WS} Exception on module OnError", [&] {
        logConnection(log_, 3, "{L2WS} Error Port(", connection);
        if (ConnectionBlock* block = findBlock(connection.Id())) {
            handler_.OnPeerFailed(*this, connection.Id());
            block->connection = 0;
        }
    });
    // The code belongs to the caller and is set outside the guarded part, so zero goes back even
    // when the handler failed.
    code = 0;
}

}  // namespace kestrel
