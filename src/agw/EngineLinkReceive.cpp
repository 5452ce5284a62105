// What the engine sends, message by message: decoded once, then acted on by kind.
#include "agw/EngineLink.h"

#include <algorithm>

#include "text/Hex.h"
#include "text/TextHelpers.h"

namespace kestrel {

// Works in two steps: the message is logged, then decoded into its own type, and overload
// resolution on that type picks the receive method that acts on it. Nothing is kept between
// messages here, so whatever must outlast one goes into the members the receive methods write.
void EngineLink::OnMessage(const agw::Header& header, std::string_view data)
{
    // The guard yields false when logging throws, and the message is then dropped before it is
    // decoded.
    const bool logged = log_.Guard("{L2} Exception on Module TL2.Decode (Initial)", false, [&] {
        logReceived(header, data.size());
        if (header.kind == 'I' || header.kind == 'S' || header.kind == 'T') {
            log_.PutLog(3, std::string("AGWMessage <") + header.kind + ">");
            log_.DumpHex(5, data);
        }
        return true;
    });
    if (!logged)
        return;
    // A raw frame comes for every frame heard: it is decoded without going through the variant.
    if (header.kind == 'K') {
        receive(header, agw::DecodeRawFrame(header, data));
        return;
    }
    // The generic lambda is compiled for every type the variant can hold, so a new message type
    // needs a receive overload of its own. Kinds the node has no use for land in the empty
    // overload for Ignored.
    std::visit([&](const auto& message) { receive(header, message); }, agw::DecodeMessage(header, data));
}

void EngineLink::logReceived(const agw::Header& header, std::size_t length) const
{
    const char kind = header.kind;
    // A raw frame's line is given in parts: this runs for every frame heard.
    if (kind == 'K') {
        log_.PutLog(3, "{L2} Decode KISS Port(", header.port, ") Kind[", kind, "] Len(", length, ") + RAW AX.25 Frame");
        return;
    }
    // Level 3 stays for kinds not named below. The port answers go to 5 because they come in bulk:
    // a list of 4 ports that was asked for leads to 8 further requests.
    std::uint8_t level = 3;
    if (kind == 'H' || kind == 'G' || kind == 'g')
        level = 5;
    else if (kind == 'I' || kind == 'U' || kind == 'S' || kind == 'T')
        level = 4;
    // The level is tested first so that the string is put together only when the line will be
    // logged.
    if (log_.Logs(level)) {
        log_.PutLog(level, "{L2} Decode Args Port(" + std::to_string(header.port) + ") Kind[" + kind + "] {" +
                               ByteToHex(header.pid) + "} <" + header.from + "> <" + header.to + "> Len(" +
                               std::to_string(length) + ") + DATA");
    }
}

// The frame is entered in the port's heard list before the frame handler runs, so the station
// counts as heard even if the handler throws. The time is that of the read, so frames cut from one
// read share it.
void EngineLink::receive(const agw::Header&, const agw::RawFrame& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameK)", [&] {
        const std::string_view frame = message.frame.Bytes();
        log_.PutLog(5, "AGW Message <K>");
        log_.DumpHex(5, frame);
        ports_.Hear(message.port, frame, readAtMs_);
        if (receivers_.frames)
            receivers_.frames->OnFrame(message.port, message.frame);
    });
}

// Takes in the answers to the 'H' requests that the port list handler below sends for each port.
void EngineLink::receive(const agw::Header&, const agw::HeardEntry& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameH)",
               [&] { ports_.ReadHeardEntry(message.port, message.named, message.text); });
}

void EngineLink::receive(const agw::Header&, const agw::PortParameters& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (Frameg)",
               [&] { ports_.ReadParameters(message.port, message.data); });
}

void EngineLink::receive(const agw::Header&, const agw::PortList& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameG)", [&] {
        // The inner guard keeps a failure in the table or timer work from reaching the outer one,
        // so the watcher is still told that a port list came.
        log_.Guard("{L2} Exception on module ParsePort", [&] {
            // Only this answer stops the watch: other messages do not show that the engine still
            // reads what the node writes, and this one is what starts the next refresh.
            if (answerTimer_)
                answerTimer_->SetEnabled(false);
            // Only the answer to a request asks for the ports' heard lists and parameters: a sound
            // engine answers each request once, and answers nobody asked for must not multiply
            // the node's writes.
            const bool asked = portListsAsked_ > 0;
            // Counted down before the list is parsed, so an answer that cannot be read still uses
            // up its request.
            if (asked)
                --portListsAsked_;
            const int ports = ports_.ReadPortList(message.data);
            // A negative count leaves only the inner lambda: no port is queried and the refresh
            // timer is not restarted, but OnPorts below is still called.
            if (ports < 0)
                return;
            // Ports count from 1, so an answer of 2 ports sends H and g for port 1, then H and g
            // for port 2. An unasked list sends nothing but still updates the table.
            for (int port = 1; asked && port <= ports; ++port) {
                request('H', port);
                request('g', port);
            }
            if (autoRefresh_) {
                if (!refreshTimer_) {
                    refreshTimer_ = std::make_unique<Timer>(loop_, 60000, false);
                    refreshTimer_->OnTimer = [this] { refreshPorts(); };
                }
                // Switching the timer off and on starts its minute afresh, so the next refresh is
                // due 60 s after the latest list, not after the latest request.
                refreshTimer_->SetEnabled(false);
                refreshTimer_->SetInterval(60000);
                refreshTimer_->SetEnabled(true);
            }
        });
        if (receivers_.watcher) {
            fired("FOnPort");
            receivers_.watcher->OnPorts();
        }
    });
}

void EngineLink::receive(const agw::Header&, const agw::Version& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameR)", [&] {
        // Stored before the watcher is called, so VersionMajor and VersionMinor already agree with
        // what it is told.
        versionMajor_ = message.major;
        versionMinor_ = message.minor;
        if (receivers_.watcher) {
            fired("FOnVersion");
            receivers_.watcher->OnVersion(versionMajor_, versionMinor_);
        }
    });
}

void EngineLink::receive(const agw::Header&, const agw::RegisterAnswer& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameX)", [&] {
        // The flag is only ever raised here; a refusal leaves it as it was, and the watcher hears
        // of either answer.
        if (message.registered)
            registered_ = true;
        if (receivers_.watcher)
            receivers_.watcher->OnRegistered(message.call, std::string(message.data));
    });
}

void EngineLink::receive(const agw::Header&, const agw::UnregisterAnswer& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (Framex)", [&] {
        if (receivers_.watcher)
            receivers_.watcher->OnUnregistered(message.call, std::string(message.data));
    });
}

void EngineLink::receive(const agw::Header&, const agw::Connected& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameC)", [&] {
        for (int at = 0; at < message.reports; ++at) {
            const agw::ConnectReport& report = message.report[static_cast<std::size_t>(at)];
            // The link is recorded before OnConnect runs, because Write refuses 'D' and 'd' for a
            // link not in this table and the station handler may answer at once. The call is
            // upper-cased as in linkReported, so both sides use the same key. A true result means
            // the full table gave up an older link.
            if (links_.Report({message.port, UpperCase(report.call)}))
                forgottenLinks_.Add();
            log_.PutLog(4, std::string(report.his ? "{L2} Connect (his) String->" : "{L2} Connect (my) String->") +
                               report.text);
            if (receivers_.stations)
                receivers_.stations->OnConnect(message.port, report.call, report.line);
        }
    });
}

void EngineLink::receive(const agw::Header&, const agw::Disconnected& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (Framed)", [&] {
        using Way = agw::Disconnected::Way;
        const char* shown = message.way == Way::RetryOut ? "{L2} Disconnect (retryout) String->"
                            : message.way == Way::His    ? "{L2} Disconnect (his) String->"
                                                         : "{L2} Disconnect (my) String->";
        log_.PutLog(4, std::string(shown) + std::string(message.text));
        if (message.way == Way::His)
            log_.DumpHex(4, message.call);
        // Forgotten before the handler is told, so data it tries to send to this station from
        // OnDisconnect is already refused by Write.
        links_.Forget({message.port, UpperCase(message.call)});
        if (receivers_.stations)
            receivers_.stations->OnDisconnect(message.port, message.call, message.line);
    });
}

void EngineLink::receive(const agw::Header&, const agw::StationData& message)
{
    if (!receivers_.stations)
        return;
    // Copied outside the try block so that the catch below can still log it.
    const std::string data(message.data);
    try {
        log_.PutLog(4, "{L2} About to convert cPid <FOnData>");
        log_.DumpHex(4, std::string(1, static_cast<char>(message.pid)));
        fired("FOnData");
        receivers_.stations->OnData(message.port, message.from, message.to, message.pid, data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameD)");
        log_.PutLog(1, "{L2} szFrom=", message.from, " szTo=", message.to, " Data=", data);
    }
}

void EngineLink::receive(const agw::Header&, const agw::Outstanding& message)
{
    log_.Guard("{L2} Exception on Module TL2.Decode (FrameY)", [&] {
        // The station is the call that is not the node's, whichever order the engine gives them in.
        const std::string& call = message.from == UpperCase(callSign_) ? message.to : message.from;
        log_.PutLog(4, "{L2} Outstanding frames Port(", message.port, ") <", call, "> (", message.frames, ")");
        // The count is unsigned and the handler takes an int, so it is capped: 3000000000 is
        // passed on as 2147483647 rather than turning negative.
        if (receivers_.stations)
            receivers_.stations->OnOutstanding(message.port, call,
                                               static_cast<int>(std::min<std::uint32_t>(message.frames, 0x7FFFFFFF)));
    });
}

void EngineLink::receive(const agw::Header&, const agw::MonitorText& message)
{
    // The monitor texts are only logged: the raw frames carry everything the node acts on.
    try {
        log_.PutLog(4, "{L2} GetHeader ->", message.text);
        log_.DumpHex(5, message.text);
        if (!message.hasPort)
            log_.PutLog(3, "{L2} GetHeader Monitor text without a port, discarded");
    } catch (...) {
        if (message.kind == 'U')
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameU)");
        else
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameTSI) Kind{", message.kind, "}");
    }
}

}  // namespace kestrel
