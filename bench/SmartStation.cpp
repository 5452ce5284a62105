#include "SmartStation.h"

#include <algorithm>
#include <cstring>

#include "support/FrameText.h"

namespace kestrel::bench {

namespace {

// The SSID bytes of destination, source and RELAY; the top bit of the first two is the
// command/response bit, of the last the repeated mark.
constexpr std::size_t DestinationSsidAt = 7;
constexpr std::size_t SourceSsidAt = 14;
constexpr std::uint8_t TopBit = 0x80;
constexpr std::uint8_t ReceiveMask = 0xE0;

// "Kestrel smart A7>B7", filled to the text's size but for the sequence digits, so that every
// frame of every circuit is as long and a frame handed to the wrong station shows.
std::string infoText(const std::string& from, const std::string& to)
{
    std::string text = "Kestrel smart " + from + ">" + to + " ";
    text.resize(InfoSize - SequenceDigits, '.');
    return text + std::string(SequenceDigits, '0');
}

std::string frameBetween(const std::string& from, const std::string& to, bool marked)
{
    return test::RawFrame(from + ">" + to + (marked ? ",RELAY*:" : ",RELAY:") + infoText(from, to), 0x00, 0xF0);
}

}  // namespace

long CountOf(int nr, long latest)
{
    return latest - ((latest - nr) & 7);
}

Station::Station(const std::string& call, const std::string& partner, std::uint8_t port, bool relayMarked)
    : agwPort(port)
{
    iMessage_ = Message(port, 'K', {}, frameBetween(call, partner, false));
    controlMessage_ = Message(port, 'K', {}, test::RawFrame(call + ">" + partner + ",RELAY:", lapb::RR, -1));
    expected_ = frameBetween(partner, call, relayMarked);
}

void Station::AppendIFrame(std::string& out, long sequence) const
{
    out += iMessage_;
    char* frame = out.data() + out.size() - (iMessage_.size() - HeaderSize);
    frame[ControlAt] = static_cast<char>(((received & 7) << 5) | ((sequence & 7) << 1));
    PutSequence(out.data() + out.size() - SequenceDigits, sequence);
}

void Station::AppendControl(std::string& out, std::uint8_t control, bool command) const
{
    out += controlMessage_;
    char* frame = out.data() + out.size() - (controlMessage_.size() - HeaderSize);
    if ((control & 0x03) == 0x01)
        control = static_cast<std::uint8_t>((control & 0x1F) | ((received & 7) << 5));
    frame[ControlAt] = static_cast<char>(control);
    // The template is a command: destination bit set, source bit clear. A response swaps them.
    if (!command) {
        frame[DestinationSsidAt] = static_cast<char>(frame[DestinationSsidAt] & ~TopBit);
        frame[SourceSsidAt] = static_cast<char>(frame[SourceSsidAt] | TopBit);
    }
}

bool Station::AddressedHere(std::string_view frame) const
{
    if (frame.size() <= ControlAt)
        return false;
    for (std::size_t at = 1; at < ControlAt; ++at) {
        const std::uint8_t mask = (at == DestinationSsidAt || at == SourceSsidAt) ? 0x7F : 0xFF;
        if (((static_cast<std::uint8_t>(frame[at]) ^ static_cast<std::uint8_t>(expected_[at])) & mask) != 0)
            return false;
    }
    return true;
}

long Station::IntactIFrame(std::string_view frame) const
{
    if (frame.size() != expected_.size())
        return -1;
    const std::size_t digits = frame.size() - SequenceDigits;
    const long sequence = ReadSequence(frame.data() + digits);
    const auto control = static_cast<std::uint8_t>(frame[ControlAt]);
    const bool intact =
        sequence >= 0 && std::memcmp(frame.data(), expected_.data(), ControlAt) == 0 &&
        (control & ~ReceiveMask) == ((sequence & 7) << 1) &&
        std::memcmp(frame.data() + ControlAt + 1, expected_.data() + ControlAt + 1, digits - ControlAt - 1) == 0;
    return intact ? sequence : -1;
}

bool Station::TakeAck(int nr)
{
    // Any frame numbered so far may be acknowledged: after going back to a frame the node asked
    // for again, the frames sent before still reach it, and it may take them.
    const long ahead = (nr - acked) & 7;
    if (ahead > highest - acked)
        return false;
    acked += ahead;
    sent = std::max(sent, acked);
    return true;
}

void Station::TakeAckUpTo(long count)
{
    acked = std::max(acked, count);
    sent = std::max(sent, acked);
}

}  // namespace kestrel::bench
