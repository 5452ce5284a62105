/*
 * Serves AGWPE clients over loopback TCP and plays the radio side for them. handle takes each
 * message a client sent and passes it on by kind: questions are answered at once, unproto and raw
 * frames may be echoed to monitoring clients, and link data is checked against links_. Calls from
 * the owner, such as InjectFrame and ConnectStation, work on the same clients_ and links_ and send
 * through deliver. Callbacks may call back in, so links are updated before the message about them
 * goes out, and loops that deliver to several clients walk a copy of the map.
 */
#include "agwsim/AgwSim.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "agwsim/FrameText.h"
#include "agwsim/SimClient.h"
#include "agwsim/SimMonitor.h"

namespace kestrel::sim {

namespace {

// The cast matters: std::toupper is undefined for negative values other than EOF, and char can be
// negative for bytes above 127.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string firstWord(const std::string& text)
{
    const auto start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find(' ', start) - start);
}

// The radio port list in Dire Wolf's layout, but with the true count and only the real ports.
std::string portList(int radioPorts)
{
    std::string text = std::to_string(radioPorts) + ";";
    for (int port = 1; port <= radioPorts; ++port)
        text += "Port" + std::to_string(port) + " simulated radio;";
    return text + '\0';
}

SimMessage reply(const SimMessage& request, std::string data)
{
    SimMessage message;
    message.kind = request.kind;
    message.port = request.port;
    message.data = std::move(data);
    return message;
}

// A frame the engine would put on the air for an unproto message (M, or V with its via block).
std::optional<ParsedFrame> unprotoFrame(const SimMessage& message)
{
    ParsedFrame frame;
    frame.source = message.from;
    frame.destination = message.to;
    frame.control = 0x03;
    frame.hasPid = true;
    frame.pid = message.pid;
    std::string_view data = message.data;
    if (message.kind == 'V') {
        if (data.empty())
            return std::nullopt;
        const std::size_t count = static_cast<std::uint8_t>(data[0]);
        // The via block is one count byte and ten bytes for each call, so two calls need at least
        // 21 bytes. Without this check the substr below could throw on a short message.
        if (data.size() < 1 + 10 * count)
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
            // A call of ten characters has no closing zero; find then gives npos and the whole
            // field is taken.
            const std::string_view field = data.substr(1 + 10 * i, 10);
            frame.digipeaters.push_back({std::string(field.substr(0, field.find('\0'))), false});
        }
        data.remove_prefix(1 + 10 * count);
    }
    frame.info = std::string(data);
    return frame;
}

}  // namespace

AgwSim::AgwSim(asio::io_context& context, int radioPorts, unsigned short listenPort)
    : acceptor_(context), radioPorts_(radioPorts), alive_(std::make_shared<bool>(true))
{
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), listenPort);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
}

AgwSim::~AgwSim()
{
    // Close drops the remaining clients, and that would call OnClientClosed while the object is
    // being destroyed.
    OnClientClosed = nullptr;
    Close();
}

std::vector<int> AgwSim::Clients() const
{
    std::vector<int> ids;
    for (const auto& entry : clients_)
        ids.push_back(entry.first);
    return ids;
}

void AgwSim::accept()
{
    std::weak_ptr<bool> alive = alive_;
    acceptor_.async_accept([this, alive](const asio::error_code& error, asio::ip::tcp::socket socket) {
        // The handler can run after the simulator is gone, so alive is tested first: acceptor_ is
        // a member and must not be touched then. A closed acceptor ends the chain here, without a
        // new accept.
        if (alive.expired() || !acceptor_.is_open())
            return;
        if (!error) {
            const int id = nextId_++;
            auto client = std::make_shared<SimClient>(id, std::move(socket));
            clients_[id] = client;
            client->Start([this](SimClient& from, const SimMessage& message) { handle(from, message); },
                          [this](SimClient& from) { closed(from.Id()); });
            if (OnClientConnected)
                OnClientConnected(id);
        }
        // Accepting goes on after an error too, so one failed connection does not stop the server.
        accept();
    });
}

void AgwSim::handle(SimClient& client, const SimMessage& message)
{
    if (OnArrived)
        OnArrived(client.Id(), message);
    // An oversized message is noted and still handled; exactly 2048 bytes is allowed.
    if (message.data.size() > MaxDataLength)
        violations_.push_back(
            {client.Id(), message,
             "data of " + std::to_string(message.data.size()) + " bytes, more than " + std::to_string(MaxDataLength)});
    switch (message.kind) {
    case 'R':
    case 'G':
    case 'g':
    case 'H':
    case 'X':
    case 'x':
    case 'k':
    case 'm':
    case 'Y':
        answer(client, message);
        break;
    case 'K':
    case 'M':
    case 'V':
        sent_.push_back(message);
        transmitted(client, message);
        break;
    case 'D':
    case 'd':
        sent_.push_back(message);
        linkMessage(client, message);
        break;
    default:
        break;
    }
    if (OnReceived)
        OnReceived(client.Id(), message);
}

void AgwSim::answer(SimClient& client, const SimMessage& message)
{
    switch (message.kind) {
    case 'R':
        deliver(client, reply(message, std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8)));
        break;
    case 'G':
        deliver(client, reply(message, portList(radioPorts_)));
        break;
    case 'g':
        deliver(client, reply(message, std::string("\x00\x01\x19\x04\xc8\x04\x07\x00\x01\x00\x00\x00", 12)));
        break;
    case 'H':
        if (auto found = heard_.find(message.port); found != heard_.end()) {
            for (const std::string& entry : found->second) {
                SimMessage heard = reply(message, entry + '\0');
                heard.from = firstWord(entry);
                deliver(client, heard);
            }
        }
        break;
    case 'X': {
        const std::string call = upper(message.from);
        // A call that another client has registered is accepted as well; owner then picks between
        // them.
        const bool accepted = !call.empty() && message.port <= radioPorts_;
        if (accepted)
            client.calls.insert(call);
        SimMessage answer = reply(message, std::string(1, accepted ? '\x01' : '\x00'));
        answer.from = message.from;
        deliver(client, answer);
        break;
    }
    case 'x':
        // Links already made to this call stay up, and no answer is sent.
        client.calls.erase(upper(message.from));
        break;
    case 'k':
        // The message carries no on or off value: a second k turns raw frames off again.
        client.raw = !client.raw;
        break;
    case 'm':
        client.monitor = !client.monitor;
        break;
    case 'Y': {
        // The simulator hands data to the station at once: nothing is ever outstanding.
        SimMessage answer = reply(message, std::string(4, '\0'));
        answer.from = message.from;
        answer.to = message.to;
        deliver(client, answer);
        break;
    }
    default:
        break;
    }
}

void AgwSim::transmitted(SimClient&, const SimMessage& message)
{
    if (!echoTransmitted_)
        return;
    std::optional<ParsedFrame> frame;
    if (message.kind == 'K') {
        // The engine drops the leading byte of a raw frame, whatever it holds.
        if (!message.data.empty())
            frame = ParseFrame(std::string_view(message.data).substr(1));
    } else {
        frame = unprotoFrame(message);
    }
    if (!frame)
        return;
    const SimMessage echo = MonitorMessage('T', message.port, *frame, MonitorClock());
    // A copy, because OnDelivered may drop a client and so change clients_; the copied pointers
    // also keep each client alive until the loop ends. The sender gets its own frame back if it is
    // monitoring.
    for (const auto& [id, other] : std::map(clients_))
        if (other->monitor)
            deliver(*other, echo);
}

void AgwSim::linkMessage(SimClient& client, const SimMessage& message)
{
    // Seen from the client, the station is the receiver and its own call the sender, so to is
    // passed as the station and from as the call.
    const auto link = findLink(message.port, message.to, message.from);
    if (link == links_.end() || link->client != client.Id()) {
        // Dire Wolf only drops data for a link that ended normally on this client.
        const bool ended = std::any_of(ended_.begin(), ended_.end(), [&](const Link& old) {
            return old.port == message.port && old.station == upper(message.to) && old.call == upper(message.from) &&
                   old.client == client.Id();
        });
        // Only data is forgiven: a second d for a link that has ended is recorded as a violation.
        if (message.kind == 'D' && ended)
            return;
        violations_.push_back({client.Id(), message,
                               std::string(1, message.kind) + " for station " + message.to + " on port " +
                                   std::to_string(message.port) + ", which is not connected to " + message.from});
        return;
    }
    if (message.kind == 'd') {
        SimMessage answer;
        answer.kind = 'd';
        answer.port = message.port;
        answer.from = link->station;
        answer.to = link->call;
        answer.data = "*** DISCONNECTED From Station " + link->station + "\r" + '\0';
        // The answer has to be filled in before this, because endLink erases the entry that link
        // points to.
        endLink(link);
        deliver(client, answer);
    }
}

bool AgwSim::InjectFrame(int port, std::string_view frame)
{
    if (!radioPort(port))
        return false;
    const auto parsed = ParseFrame(frame);
    SimMessage raw;
    raw.kind = 'K';
    raw.port = port;
    // A frame that cannot be parsed still goes out raw, without calls, but gives no monitor line.
    if (parsed) {
        raw.from = parsed->source;
        raw.to = parsed->destination;
    }
    // The zero byte in front takes the place that transmitted skips in a raw frame from a client.
    raw.data = std::string(1, '\0') + std::string(frame);
    std::optional<SimMessage> monitor;
    if (parsed)
        monitor = MonitorMessage(MonitorKind(*parsed), port, *parsed, MonitorClock());
    for (const auto& [id, client] : std::map(clients_)) {
        if (client->raw)
            deliver(*client, raw);
        if (client->monitor && monitor)
            deliver(*client, *monitor);
    }
    return true;
}

bool AgwSim::ConnectStation(int port, const std::string& station, const std::string& toCall)
{
    SimClient* client = owner(toCall);
    if (!radioPort(port) || client == nullptr || findLink(port, station, toCall) != links_.end())
        return false;
    // The link is added before the message goes out, so a callback can already send data over it.
    links_.push_back({port, upper(station), upper(toCall), client->Id()});
    SimMessage message;
    message.kind = 'C';
    message.port = port;
    message.from = upper(station);
    message.to = upper(toCall);
    message.data = "*** CONNECTED To Station " + upper(station) + "\r" + '\0';
    deliver(*client, message);
    return true;
}

bool AgwSim::StationSend(int port, const std::string& station, const std::string& toCall, std::string_view text)
{
    const auto link = findLink(port, station, toCall);
    if (link == links_.end())
        return false;
    SimMessage message;
    message.kind = 'D';
    message.port = port;
    message.pid = 0xF0;
    message.from = link->station;
    message.to = link->call;
    message.data = std::string(text);
    // The lookup finds the client because closed removes a client's links along with its entry.
    deliver(*clients_.at(link->client), message);
    return true;
}

bool AgwSim::DisconnectStation(int port, const std::string& station, const std::string& toCall)
{
    const auto link = findLink(port, station, toCall);
    if (link == links_.end())
        return false;
    SimMessage message;
    message.kind = 'd';
    message.port = port;
    message.from = link->station;
    message.to = link->call;
    message.data = "*** DISCONNECTED From Station " + link->station + "\r" + '\0';
    // Fetched now because endLink makes link invalid. The link is gone before the message is
    // delivered, so StationConnected is already false in OnDelivered.
    const std::shared_ptr<SimClient> client = clients_.at(link->client);
    endLink(link);
    deliver(*client, message);
    return true;
}

void AgwSim::endLink(std::vector<Link>::iterator link)
{
    // Only the latest few matter: a client's data right after the end.
    if (ended_.size() >= 64)
        ended_.erase(ended_.begin());
    ended_.push_back(*link);
    links_.erase(link);
}

bool AgwSim::StationConnected(int port, const std::string& station, const std::string& toCall) const
{
    return std::any_of(links_.begin(), links_.end(), [&](const Link& link) {
        return link.port == port && link.station == upper(station) && link.call == upper(toCall);
    });
}

bool AgwSim::Registered(const std::string& call) const
{
    return std::any_of(clients_.begin(), clients_.end(),
                       [&](const auto& entry) { return entry.second->calls.count(upper(call)) > 0; });
}

void AgwSim::SetHeard(int port, std::vector<std::string> entries)
{
    heard_[port] = std::move(entries);
}

void AgwSim::DropClient(int client)
{
    const auto found = clients_.find(client);
    if (found == clients_.end())
        return;
    found->second->Close();
    closed(client);
}

void AgwSim::DropClients()
{
    // Clients returns a separate list of ids, so entries can be erased during the loop, and an id
    // that a callback has already dropped is passed over.
    for (int id : Clients())
        DropClient(id);
}

void AgwSim::Close()
{
    asio::error_code ignored;
    // The acceptor goes first so that no new client gets in while the old ones are dropped. Its
    // error is ignored, so Close may run again from the destructor.
    acceptor_.close(ignored);
    DropClients();
}

void AgwSim::deliver(SimClient& client, const SimMessage& message)
{
    if (!client.IsOpen())
        return;
    client.Send(message);
    if (OnDelivered)
        OnDelivered(client.Id(), message);
}

void AgwSim::closed(int client)
{
    // The client object lives on in its own pending handlers until they finish.
    if (clients_.erase(client) == 0)
        return;
    // Links lost this way are not put in ended_, which holds only those ended by a d message from
    // either side.
    std::erase_if(links_, [client](const Link& link) { return link.client == client; });
    if (OnClientClosed)
        OnClientClosed(client);
}

SimClient* AgwSim::owner(const std::string& call)
{
    // The map goes by ascending id, so of two clients with the same call the one that connected
    // first is found.
    for (const auto& [id, client] : clients_)
        if (client->calls.count(upper(call)) > 0)
            return client.get();
    return nullptr;
}

std::vector<AgwSim::Link>::iterator AgwSim::findLink(int port, const std::string& station, const std::string& call)
{
    return std::find_if(links_.begin(), links_.end(), [&](const Link& link) {
        return link.port == port && link.station == upper(station) && link.call == upper(call);
    });
}

}  // namespace kestrel::sim
