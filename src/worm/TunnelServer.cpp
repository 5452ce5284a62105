#include "worm/TunnelServer.h"

#include <algorithm>

namespace kestrel {

namespace {

// A line about one connection: its local port, then ") from (" its remote address and port ")".
void logConnection(const Logger& log, std::uint8_t level, const char* line, const ServerConnection& connection)
{
    log.PutLog(level, line, connection.LocalPort(), ") from (", connection.RemoteAddress(), ":",
               connection.RemotePort(), ")");
}

}  // namespace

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
    : log_("NOT", 1, "L2WS.LOG"), loop_(loop), handler_(handler), socket_(loop)
{
    for (auto& block : Blocks)
        block = std::make_unique<ConnectionBlock>(*this);
    socket_.OnAccept = [this](ServerConnection& connection) { accepted(connection); };
}

TunnelServer::~TunnelServer()
{
    log_.PutLog(1, "{L2WS} Listener Terminating TCP(*.", TcpPort, ") Port(", RadioPort, ") Call(", Call, ")");
}

void TunnelServer::SetActive(bool on)
{
    if (!on) {
        socket_.Close();
        Active = false;
        return;
    }
    Active = true;
    for (auto& block : Blocks) {
        block->connection = 0;
        block->stream.Clear();
    }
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
        if (giveBlock(id) == nullptr) {
            logConnection(log_, 3, "{L2WS} Error, control block can not be allocated Port(", connection);
            connection.Close();
            return;
        }
        // The connection outlives each of its notifications, so the handlers may hold it.
        connection.OnRead = [this, &connection](std::string_view bytes) { read(connection, bytes); };
        connection.OnDisconnect = [this, &connection] { disconnected(connection); };
        connection.OnError = [this, &connection](int& code) { failed(connection, code); };
        handler_.OnPeerConnected(*this, id);
    });
}

TunnelServer::ConnectionBlock* TunnelServer::giveBlock(int connection)
{
    return log_.Guard("{L2WS} Exception Module IsrtCB", static_cast<ConnectionBlock*>(nullptr),
                      [&]() -> ConnectionBlock* {
                          for (auto& block : Blocks) {
                              if (block->connection != 0)
                                  continue;
                              block->connection = connection;
                              block->stream.Clear();
                              return block.get();
                          }
                          return nullptr;
                      });
}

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
        if (block != nullptr && !bytes.empty())
            block->stream.Store(bytes);
    });
}

void TunnelServer::peerFrame(const ConnectionBlock& block, const std::string& callFrom, const std::string& callTo,
                             const std::string& data)
{
    if (block.connection != 0)
        handler_.OnPeerFrame(*this, block.connection, RadioPort, callFrom, callTo, data);
}

void TunnelServer::peerAnnouncement(const ConnectionBlock& block, const std::string& callFrom, int port)
{
    const ServerConnection* socket = socket_.Connection(block.connection);
    const std::string address = socket != nullptr ? socket->RemoteAddress() : std::string();
    log_.PutLog(3, "{L2WS} Routing Frame from Addr(", address, ":", port, ") is Call(", callFrom, ")");
    handler_.OnPeerAnnouncement(*this, block.connection, callFrom, address, port);
}

void TunnelServer::disconnected(ServerConnection& connection)
{
    log_.Guard("{L2WS} Exception on Module OnDisconnect", [&] {
        logConnection(log_, 3, "{L2WS} Disconnection Port(", connection);
        ConnectionBlock* block = findBlock(connection.Id());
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
    code = 0;
}

}  // namespace kestrel
