// Every message the node writes to the engine: checked, logged and written whole or not at all.
#include "agw/EngineLink.h"

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// The call of a message that names none.
const std::string noCall;

}  // namespace

bool EngineLink::Write(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
                       std::string_view data)
{
    return log_.Guard("{L2} Exception on module Write", false, [&] {
        if (!socket_->Active()) {
            log_.PutLog(3, "{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE");
            return false;
        }
        // Split messages stay at 255 bytes; only a raw frame can exceed what the engine accepts.
        if (kind == 'K' && data.size() > MaxDataLength) {
            log_.PutLog(1, "{L2} ERROR Frame of ", data.size(), " bytes is too long for AGWPE, discarded");
            return false;
        }
        // The engine hangs on data or a disconnect for a link it has not reported on this connection.
        if ((kind == 'D' || kind == 'd') && !linkReported(port, to))
            return false;
        // An engine asked to transmit on a port it does not have only logs it: the frame is lost.
        if ((kind == 'K' || kind == 'M' || kind == 'V') && ports_.Missing(port))
            return noSuchPort(port, kind, from, to, data);
        log_.PutLog(3, "{L2} <L2 Send> Port(", port, ") DK[", kind, "] Pid(", pid, ") From(", from, ") To(", to,
                    ") DK[", kind, "] Len(", data.size(), ") using object(", callSign_, ")");
        log_.DumpHex(4, data);
        if (!send(port, pid, kind, from, to, data))
            return false;
        if (kind == 'M' || kind == 'V' || kind == 'D')
            tellSent(port, kind, from, to, data);
        return true;
    });
}

bool EngineLink::noSuchPort(int port, char kind, const std::string& from, const std::string& to, std::string_view data)
{
    ++notSentNoSuchPort_;
    noSuchPort_.Add();
    if (receivers_.sent)
        receivers_.sent->OnNoSuchPort(port, kind, from, to, data);
    return false;
}

void EngineLink::tellSent(int port, char kind, const std::string& from, const std::string& to, std::string_view data)
{
    if (receivers_.sent)
        receivers_.sent->OnMessageSent(port, kind, from, to, data);
}

bool EngineLink::send(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
                      std::string_view data)
{
    return log_.Guard("{L2} Exception on module Send", false, [&] {
        // An engine that stops reading must not make the node hold its writes without end. Whole
        // messages are dropped, all parts of a split one together, so the stream stays in step.
        if (socket_->Pending() + agw::MessagesLength(kind, data.size()) > MaxPending) {
            droppedWrites_.Add();
            return false;
        }
        agw::WriteMessages(log_, port, kind, pid, from, to, data,
                           [this](std::string_view head, std::string_view body) { write(head, body); });
        return true;
    });
}

// Write has found the socket active: nothing between that and the last piece closes it.
void EngineLink::write(std::string_view head, std::string_view body)
{
    log_.Guard("{L2} Exception on module SendAGW", [&] { socket_->WriteMessage(head, body); });
}

bool EngineLink::linkReported(int port, const std::string& call) const
{
    if (links_.Holds({port, UpperCase(call)}))
        return true;
    log_.PutLog(1, "{L2} ERROR No connected link Port(", port, ") Call(", call, "), message not sent");
    return false;
}

void EngineLink::SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data)
{
    log_.Guard("{L2} Exception on module SendData", [&] {
        log_.PutLog(4, "{L2} SendData Received Port(" + std::to_string(port) + ") Pid(" + std::to_string(pid) +
                           ") To(" + to + ")");
        log_.DumpHex(5, data);
        Write(port, pid, 'D', callSign_, to, data);
    });
}

// Every repeated frame leaves here: Write, send and write are taken into this body, so their
// checks and lines stay where they are and the frame does not pay three calls for them.
[[gnu::flatten]] void EngineLink::SendFrame(int port, std::string_view frame)
{
    log_.Guard("{L2} Exception on module SendKiss", [&] {
        log_.PutLog(3, "{L2} <SendKiss> Sending Frame Port(", port, ")");
        if (Write(port, 0, 'K', noCall, noCall, frame) && receivers_.sent)
            receivers_.sent->OnFrameSent(port, frame);
    });
}

void EngineLink::Disconnect(int port, const std::string& to)
{
    log_.Guard("{L2} Exception on module Disconnect", [&] { Write(port, 0, 'd', callSign_, to, std::string_view()); });
}

void EngineLink::AskOutstanding(int port, const std::string& to)
{
    // The node's call first: Dire Wolf up to 1.6 finds the link only so (and answers 0 for a link it
    // does not find); later versions take either order.
    log_.Guard("{L2} Exception on module AskOutstanding",
               [&] { Write(port, 0, 'Y', callSign_, to, std::string_view()); });
}

void EngineLink::SendUnproto(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                             std::string_view text)
{
    Write(port, pid, 'M', from, to, text);
}

void EngineLink::SendUnprotoVia(int port, std::uint8_t pid, const std::string& from, const std::string& to,
                                std::string_view viaBlockAndText)
{
    Write(port, pid, 'V', from, to, viaBlockAndText);
}

bool EngineLink::RegisterCall(const std::string& call)
{
    return log_.Guard("{L2} Exception on module AGWRegister", false, [&] {
        if (call.empty())
            return false;
        Write(0, 0, 'X', call, noCall, std::string_view());
        return true;
    });
}

bool EngineLink::UnregisterCall(const std::string& call)
{
    return log_.Guard("{L2} Exception on module AGWUnRegister", false, [&] {
        if (call.empty())
            return false;
        Write(0, 0, 'x', call, noCall, std::string_view());
        return true;
    });
}

// A request that concerns at most a port: no PID, no calls, no data.
bool EngineLink::request(char kind, int port)
{
    return Write(port, 0, kind, noCall, noCall, std::string_view());
}

}  // namespace kestrel
