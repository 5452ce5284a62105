#include "agw/EngineLink.h"

#include "text/TextHelpers.h"

namespace kestrel {

namespace {

// The call of a message that names none.
const std::string noCall;

}  // namespace

bool EngineLink::Write(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
                std::size_t length, std::string_view data)
{
    try {
        if (!socket_->Active()) {
            log_.PutLog(3, "{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE");
            return false;
        }
        // Split messages stay at 255 bytes; only a raw frame can exceed what the engine accepts.
        if (kind == 'K' && data.size() > MaxDataLength) {
            log_.PutLog(1, "{L2} ERROR Frame of " + std::to_string(data.size()) + " bytes is too long for AGWPE, discarded");
            return false;
        }
        // The engine hangs on data or a disconnect for a link it has not reported on this connection.
        if ((kind == 'D' || kind == 'd') && !linkReported(port, to))
            return false;
        log_.PutLog(3, "{L2} <L2 Send> Port(", port, ") DK[", kind, "] Pid(", pid, ") From(", from, ") To(", to, ") DK[",
               kind, "] Len(", length, ") using object(", CallSign, ")");
        log_.DumpHex(4, data);
        return Send(port, pid, kind, from, to, data.size(), data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module Write");
        return false;
    }
}

bool EngineLink::Send(int port, std::uint8_t pid, char kind, const std::string& from, const std::string& to,
               std::size_t /*length: each message announces what it carries*/, std::string_view data)
{
    try {
        // An engine that stops reading must not make the node hold its writes without end. Whole
        // messages are dropped, all parts of a split one together, so the stream stays in step.
        if (socket_->Pending() + agw::MessagesLength(kind, data.size()) > MaxPending) {
            droppedWrites_.Add();
            return false;
        }
        agw::WriteMessages(log_, port, kind, pid, from, to, data,
                           [this](std::string_view head, std::string_view body) { SendAGW(head, body); });
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module Send");
        return false;
    }
}

void EngineLink::SendAGW(std::string_view bytes)
{
    try {
        if (socket_->Active())
            socket_->Write(bytes);
        else
            log_.PutLog(1, "{L2} ERROR attempt to send to AGWPE with no active connection");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module SendAGW");
    }
}

void EngineLink::SendAGW(std::string_view head, std::string_view body)
{
    try {
        if (socket_->Active())
            socket_->WriteMessage(head, body);
        else
            log_.PutLog(1, "{L2} ERROR attempt to send to AGWPE with no active connection");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module SendAGW");
    }
}

bool EngineLink::linkReported(int port, const std::string& call) const
{
    if (links_.Holds({port, UpperCase(call)}))
        return true;
    log_.PutLog(1, "{L2} ERROR No connected link Port(" + std::to_string(port) + ") Call(" + call + "), message not sent");
    return false;
}

void EngineLink::SendData(int port, std::uint8_t pid, const std::string& to, std::string_view data)
{
    try {
        log_.PutLog(4, "{L2} SendData Received Port(" + std::to_string(port) + ") Pid(" + std::to_string(pid) + ") To(" +
                      to + ")");
        log_.DumpHex(5, data);
        Write(port, pid, 'D', CallSign, to, data.size(), data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module SendData");
    }
}

// Every repeated frame leaves here: Write, Send and SendAGW are taken into this body, so their
// checks and lines stay where they are and the frame does not pay three calls for them.
[[gnu::flatten]] void EngineLink::SendKiss(int port, std::string_view frame)
{
    try {
        log_.PutLog(3, "{L2} <SendKiss> Sending Frame Port(", port, ")");
        if (Write(port, 0, 'K', noCall, noCall, frame.size(), frame))
            FOnKissSent(*this, port, frame);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module SendKiss");
    }
}

void EngineLink::Disconnect(int port, const std::string& to)
{
    try {
        Write(port, 0, 'd', CallSign, to, 0, std::string_view());
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module Disconnect");
    }
}

bool EngineLink::AGWRegister(const std::string& call)
{
    try {
        if (call.empty())
            return false;
        Write(0, 0, 'X', call, noCall, 0, std::string_view());
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWRegister");
        return false;
    }
}

bool EngineLink::AGWUnRegister(const std::string& call)
{
    try {
        if (call.empty())
            return false;
        Write(0, 0, 'x', call, noCall, 0, std::string_view());
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module AGWUnRegister");
        return false;
    }
}

// A request that concerns at most a port: no PID, no calls, no data.
bool EngineLink::request(char kind, int port)
{
    return Write(port, 0, kind, noCall, noCall, 0, std::string_view());
}

}  // namespace kestrel
