#include <algorithm>
#include <ctime>

#include "agw/EngineLink.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

constexpr int RefreshIntervalMs = 60000;
// An engine that leaves the port list unanswered for two refresh periods has stopped reading or
// answering though its connection stands; an answer at the very end of the second period counts.
constexpr int AnswerDeadlineMs = 2 * RefreshIntervalMs + 1;

std::string portText(int port)
{
    return PadLeft(std::to_string(port), 3, '0');
}

std::string valueText(long value)
{
    return PadLeft(std::to_string(value), 6, '0');
}

}  // namespace

// The table has 16 records whatever the engine announces.
int EngineLink::reportedPorts() const
{
    return std::clamp(PortCount, 0, MaxPorts);
}

void EngineLink::ParsePort(const std::string& data)
{
    try {
        // Only this answer stops the watch: other messages do not show that the engine still reads
        // what the node writes, and this one is what starts the next refresh.
        if (answerTimer_)
            answerTimer_->SetEnabled(false);
        // Only the answer to a request asks for the ports' heard lists and parameters: a sound
        // engine answers each request once, and answers nobody asked for must not multiply the
        // node's writes.
        const bool asked = portListsAsked_ > 0;
        if (asked)
            --portListsAsked_;
        std::string rest = data;
        const std::string count = NextToken(rest, ';');
        if (!IsNumeric(count))
            return;
        const long long announced = DigitsValue(count);
        if (announced > MaxPorts)
            log_.PutLog(1, "{L2} WARNING Port list announces " + std::to_string(announced) + " ports, only 16 are kept");
        PortCount = static_cast<int>(std::min<long long>(announced, MaxPorts));
        for (int port = 1; port <= PortCount; ++port) {
            PortRecord& record = Ports[port - 1];
            record.name = AsciizToText(NextToken(rest, ';'));
            record.active = true;
            record.heard.fill(std::string());
            if (asked) {
                request('H', port);
                request('g', port);
            }
        }
        if (AutoRefresh) {
            if (!refreshTimer_) {
                refreshTimer_ = std::make_unique<Timer>(loop_, RefreshIntervalMs, false);
                refreshTimer_->OnTimer = [this] { RefreshPorts(); };
            }
            refreshTimer_->SetEnabled(false);
            refreshTimer_->SetInterval(RefreshIntervalMs);
            refreshTimer_->SetEnabled(true);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ParsePort");
    }
}

void EngineLink::RefreshPorts()
{
    // Runs on the loop: nothing may escape.
    try {
        if (refreshTimer_)
            refreshTimer_->SetEnabled(false);
        AskPortList();
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module RefreshPorts");
    }
}

void EngineLink::AskPortList()
{
    if (request('G'))
        ++portListsAsked_;
    // Without the refresh nothing says how soon an answer is due.
    if (!AutoRefresh)
        return;
    if (!answerTimer_) {
        answerTimer_ = std::make_unique<Timer>(loop_, AnswerDeadlineMs, false);
        answerTimer_->OnTimer = [this] { PortListOverdue(); };
    }
    answerTimer_->SetEnabled(false);
    answerTimer_->SetEnabled(true);
}

void EngineLink::PortListOverdue()
{
    // Runs on the loop: nothing may escape.
    try {
        answerTimer_->SetEnabled(false);
        log_.PutLog(1, "{L2} ERROR No answer from AGWPE for 120 s, connection reset");
        connectionFailed("no answer for 120 s");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module PortListOverdue");
    }
}

void EngineLink::ParseParam(int port, const std::string& data)
{
    try {
        if (port < 1 || port > MaxPorts)
            return;
        // Missing bytes of a short answer read as 0.
        auto byte = [&data](std::size_t at) {
            return at < data.size() ? static_cast<std::uint8_t>(data[at]) : std::uint8_t{0};
        };
        PortRecord& record = Ports[port - 1];
        for (std::size_t at = 0; at < record.parameters.size(); ++at)
            record.parameters[at] = byte(at);
        record.bytesCount = byte(8) + 256 * byte(9) + 65536 * byte(10);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ParseParam");
    }
}

void EngineLink::ParseHeard(int port, const std::string& data)
{
    try {
        if (port < 1 || port > MaxPorts)
            return;
        auto& heard = Ports[port - 1].heard;
        const auto slot = std::find(heard.begin(), heard.end(), std::string());
        if (slot != heard.end())
            *slot = AsciizToText(data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ParseHeard");
    }
}

std::string EngineLink::ListPort() const
{
    try {
        std::string text;
        for (int port = 1; port <= reportedPorts(); ++port) {
            const PortRecord& record = Ports[port - 1];
            if (record.active)
                text += "P(" + portText(port) + ") " + record.name + "\r";
        }
        return text;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ListPort");
        return std::string();
    }
}

std::string EngineLink::ListHeard(int port) const
{
    try {
        if (port < 1 || port > reportedPorts()) {
            log_.PutLog(4, "{L2} ListHeard for port (" + std::to_string(port) + ") skipped MaxPort(" +
                          std::to_string(PortCount) + ")");
            return "\r";
        }
        const PortRecord& record = Ports[port - 1];
        std::string text = "Stations Heard on Port (" + portText(port) + ") " + record.name + "\r";
        if (!record.active)
            return text;
        if (record.heardAnswered) {
            for (const std::string& entry : record.heard)
                if (!entry.empty())
                    text += entry + "\r";
            return text;
        }
        // Stored on the loop's clock, shown on the wall clock: now less each entry's age.
        const std::time_t wallNow = std::time(nullptr);
        const std::int64_t nowMs = loop_.NowMs();
        for (std::size_t at = 0; at < record.stations.Size(); ++at) {
            const HeardList::Entry& entry = record.stations[at];
            const auto ageSeconds = static_cast<std::time_t>((nowMs - entry.heardMs) / 1000);
            text += HeardEntryText(FCallSign(entry.Address()), wallNow - ageSeconds) + "\r";
        }
        return text;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ListHeard");
        return std::string();
    }
}

std::string EngineLink::ListParm(int port) const
{
    try {
        if (port < 1 || port > reportedPorts()) {
            log_.PutLog(4, "{L2} ListParm for port (" + std::to_string(port) + ") skipped MaxPort(" +
                          std::to_string(PortCount) + ")");
            return "\r";
        }
        static constexpr const char* labels[] = {
            "OnAirBaud    (", "Traffic Level(", "TxDelay      (", "TxTail       (",
            "Persist      (", "SlotTime     (", "MaxFrame     (", "AX25Channel  (",
        };
        const PortRecord& record = Ports[port - 1];
        std::string text = "Parameters for Port (" + portText(port) + ") " + record.name + "\r";
        for (std::size_t at = 0; at < record.parameters.size(); ++at)
            text += std::string(labels[at]) + valueText(record.parameters[at]) + ")\r";
        text += "HowManyBytes (" + valueText(record.bytesCount) + ")\r";
        return text;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module ListParm");
        return std::string();
    }
}

std::string EngineLink::GetPort(int port) const
{
    try {
        if (port < 1 || port > reportedPorts())
            return std::string();
        return Ports[port - 1].name;
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on module GetPort");
        return std::string();
    }
}

}  // namespace kestrel
