/*
 * Keeps the engine's answers in a fixed table of ports and prints it as console text with CR line
 * ends. Reset starts a connection, ReadPortList names and activates ports, and ReadParameters,
 * ReadHeardEntry and Hear fill in one port at a time. These three accept numbers 1 to 16, while
 * the listings and GetPort stop at count_, so data stored for a port past the count stays hidden.
 */
#include "agw/PortTable.h"

#include <algorithm>
#include <ctime>

#include "ax25/Address.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

std::string portText(int port)
{
    return PadLeft(std::to_string(port), 3, '0');
}

std::string valueText(long value)
{
    return PadLeft(std::to_string(value), 6, '0');
}

}  // namespace

PortTable::PortTable(const Logger& log, const EventLoop& loop) : log_(log), loop_(loop) {}

// Ports are cleared field by field, not replaced whole, because parameters and bytesCount must
// outlive the connection.
void PortTable::Reset()
{
    count_ = MaxPorts;
    listed_ = false;
    for (Port& port : ports_) {
        port.name.clear();
        port.active = false;
        port.heard.fill(std::string());
        port.heardAnswered = false;
        port.stations.Clear();
    }
}

// Bounds the listings and their range checks; the clamp keeps operator[], which checks nothing
// itself, inside ports_.
int PortTable::reportedPorts() const
{
    return std::clamp(count_, 0, MaxPorts);
}

int PortTable::ReadPortList(std::string_view data)
{
    std::string rest(data);
    const std::string count = NextToken(rest, ';');
    // A count that is no number leaves the whole table as it was, listed_ included.
    if (!IsNumeric(count))
        return -1;
    const long long announced = DigitsValue(count);
    if (announced > MaxPorts)
        log_.PutLog(1, "{L2} WARNING Port list announces ", announced, " ports, only 16 are kept");
    // The minimum is taken while the value is still long long, so a huge count cannot wrap in the
    // cast; 40 gives 16.
    count_ = static_cast<int>(std::min<long long>(announced, MaxPorts));
    listed_ = true;
    for (int number = 1; number <= count_; ++number) {
        Port& port = ports_[static_cast<std::size_t>(number - 1)];
        port.name = AsciizToText(NextToken(rest, ';'));
        port.active = true;
        // Emptied so that answers from before a repeated list do not hold slots; parameters and
        // stations stay.
        port.heard.fill(std::string());
    }
    return count_;
}

void PortTable::ReadParameters(int number, std::string_view data)
{
    if (!holds(number))
        return;
    // Missing bytes of a short answer read as 0.
    auto byte = [&data](std::size_t at) {
        return at < data.size() ? static_cast<std::uint8_t>(data[at]) : std::uint8_t{0};
    };
    Port& port = ports_[static_cast<std::size_t>(number - 1)];
    for (std::size_t at = 0; at < port.parameters.size(); ++at)
        port.parameters[at] = byte(at);
    // Three bytes, lowest first: 16, 2, 1 give 16 + 512 + 65536 = 66064. The largest sum,
    // 16777215, fits an int.
    port.bytesCount = byte(8) + 256 * byte(9) + 65536 * byte(10);
}

void PortTable::ReadHeardEntry(int number, bool named, std::string_view text)
{
    if (!holds(number))
        return;
    Port& port = ports_[static_cast<std::size_t>(number - 1)];
    port.heardAnswered = true;
    if (!named)
        return;
    // The first empty string is the next free slot, so entries keep their order of arrival.
    // Duplicates take a slot each, and once all 20 are filled further entries are dropped.
    const auto slot = std::find(port.heard.begin(), port.heard.end(), std::string());
    if (slot != port.heard.end())
        *slot = AsciizToText(std::string(text));
}

void PortTable::Hear(int number, std::string_view frame, std::int64_t nowMs)
{
    // The engine's leading byte, then the destination and the source address.
    constexpr std::size_t sourceAt = 1 + HeardList::AddressSize;
    // Both addresses must be there in full, or the frame is ignored.
    if (holds(number) && frame.size() >= sourceAt + HeardList::AddressSize)
        ports_[static_cast<std::size_t>(number - 1)].stations.Hear(frame.substr(sourceAt, HeardList::AddressSize),
                                                                   nowMs);
}

std::string PortTable::ListPort() const
{
    return log_.Guard("{L2} Exception on module ListPort", std::string(), [&] {
        std::string text;
        for (int number = 1; number <= reportedPorts(); ++number) {
            const Port& port = (*this)[number];
            if (port.active)
                text += "P(" + portText(number) + ") " + port.name + "\r";
        }
        return text;
    });
}

std::string PortTable::ListHeard(int number) const
{
    return log_.Guard("{L2} Exception on module ListHeard", std::string(), [&] {
        if (number < 1 || number > reportedPorts()) {
            log_.PutLog(4, "{L2} ListHeard for port (" + std::to_string(number) + ") skipped MaxPort(" +
                               std::to_string(count_) + ")");
            return std::string("\r");
        }
        const Port& port = (*this)[number];
        std::string text = "Stations Heard on Port (" + portText(number) + ") " + port.name + "\r";
        if (!port.active)
            return text;
        if (port.heardAnswered) {
            for (const std::string& entry : port.heard)
                if (!entry.empty())
                    text += entry + "\r";
            return text;
        }
        // Stored on the loop's clock, shown on the wall clock: now less each entry's age.
        const std::time_t wallNow = std::time(nullptr);
        const std::int64_t nowMs = loop_.NowMs();
        for (std::size_t at = 0; at < port.stations.Size(); ++at) {
            const HeardList::Entry& entry = port.stations[at];
            // Whole seconds, the rest cut off: heard at 90000 and now 95500 is an age of 5500 ms,
            // so 5 seconds come off wallNow.
            const auto ageSeconds = static_cast<std::time_t>((nowMs - entry.heardMs) / 1000);
            text += HeardEntryText(ax25::DecodeCall(entry.Address()), wallNow - ageSeconds) + "\r";
        }
        return text;
    });
}

std::string PortTable::ListParm(int number) const
{
    return log_.Guard("{L2} Exception on module ListParm", std::string(), [&] {
        if (number < 1 || number > reportedPorts()) {
            log_.PutLog(4, "{L2} ListParm for port (" + std::to_string(number) + ") skipped MaxPort(" +
                               std::to_string(count_) + ")");
            return std::string("\r");
        }
        // Paired by position with the eight bytes of Port::parameters; a ninth parameter would
        // need its label here, or the loop would read past the array.
        static constexpr const char* labels[] = {
            "OnAirBaud    (", "Traffic Level(", "TxDelay      (", "TxTail       (",
            "Persist      (", "SlotTime     (", "MaxFrame     (", "AX25Channel  (",
        };
        const Port& port = (*this)[number];
        std::string text = "Parameters for Port (" + portText(number) + ") " + port.name + "\r";
        for (std::size_t at = 0; at < port.parameters.size(); ++at)
            text += std::string(labels[at]) + valueText(port.parameters[at]) + ")\r";
        text += "HowManyBytes (" + valueText(port.bytesCount) + ")\r";
        return text;
    });
}

std::string PortTable::GetPort(int number) const
{
    // Before a list arrives the bound is 16, and the names Reset cleared come back empty.
    if (number < 1 || number > reportedPorts())
        return std::string();
    return (*this)[number].name;
}

}  // namespace kestrel
