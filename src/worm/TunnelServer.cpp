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

TunnelServer::TunnelServer(EventLoop& loop) : log_("NOT", 1, "L2WS.LOG"), loop_(loop), socket_(loop)
{
    for (std::size_t index = 0; index < Blocks.size(); ++index) {
        auto stream = std::make_unique<TunnelStream>(log_, TunnelStream::Side::Server);
        stream->OnFrame = [this, index](const std::string& callFrom, const std::string& callTo, const std::string& data) {
            frame(index, callFrom, callTo, data);
        };
        stream->OnRoute = [this, index](const std::string& callFrom, int port) { route(index, callFrom, port); };
        Blocks[index].stream = std::move(stream);
    }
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
    for (ConnectionBlock& block : Blocks) {
        block.connection = 0;
        block.stream->Clear();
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
    try {
        log_.PutLog(1, "{L2WS} <OnListen> Socket(*.", socket_.LocalPort(), ") Ready");
        OnReady(*this);
    } catch (...) {
        log_.PutLog(1, "{L2WS} Exception on module OnListen");
    }
}

bool TunnelServer::allowed(const ServerConnection& connection) const
{
    return AllowedPeers.empty() ||
           std::find(AllowedPeers.begin(), AllowedPeers.end(), connection.RemoteAddress()) != AllowedPeers.end();
}

void TunnelServer::accepted(ServerConnection& connection)
{
    try {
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
        OnConnect(*this, id);
    } catch (...) {
        log_.PutLog(1, "{L2WS} Exception on module OnAccept");
    }
}

TunnelServer::ConnectionBlock* TunnelServer::giveBlock(int connection)
{
    try {
        for (ConnectionBlock& block : Blocks) {
            if (block.connection != 0)
                continue;
            block.connection = connection;
            block.stream->Clear();
            return &block;
        }
    } catch (...) {
        log_.PutLog(1, "{L2WS} Exception Module IsrtCB");
    }
    return nullptr;
}

TunnelServer::ConnectionBlock* TunnelServer::findBlock(int connection)
{
    for (ConnectionBlock& block : Blocks)
        if (block.connection == connection)
            return &block;
    return nullptr;
}

void TunnelServer::read(ServerConnection& connection, std::string_view bytes)
{
    try {
        logConnection(log_, 3, "{L2WS} Data Port(", connection);
        log_.DumpHex(5, bytes);
        ConnectionBlock* block = findBlock(connection.Id());
        if (block != nullptr && !bytes.empty())
            block->stream->Store(bytes);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module OnRead");
    }
}

void TunnelServer::frame(std::size_t block, const std::string& callFrom, const std::string& callTo, const std::string& data)
{
    const int connection = Blocks[block].connection;
    if (connection != 0)
        OnData(*this, connection, RadioPort, callFrom, callTo, data);
}

void TunnelServer::route(std::size_t block, const std::string& callFrom, int port)
{
    if (!OnRoute)
        return;
    const int connection = Blocks[block].connection;
    const ServerConnection* socket = socket_.Connection(connection);
    const std::string address = socket != nullptr ? socket->RemoteAddress() : std::string();
    log_.PutLog(3, "{L2WS} Routing Frame from Addr(", address, ":", port, ") is Call(", callFrom, ")");
    OnRoute(*this, connection, callFrom, address, port);
}

void TunnelServer::disconnected(ServerConnection& connection)
{
    try {
        logConnection(log_, 3, "{L2WS} Disconnection Port(", connection);
        ConnectionBlock* block = findBlock(connection.Id());
        if (block == nullptr)
            return;
        OnDisconnect(*this, connection.Id());
        block->connection = 0;
    } catch (...) {
        log_.PutLog(1, "{L2WS} Exception on Module OnDisconnect");
    }
}

void TunnelServer::failed(ServerConnection& connection, int& code)
{
    try {
        logConnection(log_, 3, "{L2WS} Error Port(", connection);
        if (ConnectionBlock* block = findBlock(connection.Id())) {
            OnError(*this, connection.Id());
            block->connection = 0;
        }
    } catch (...) {
        log_.PutLog(1, "{L2WS} Exception on module OnError");
    }
    code = 0;
}

}  // namespace kestrel
