// Feeds arbitrary bytes, as they might come from the radio or the engine, to the frame decoder, the
// address codec, the reader of the engine's messages and the via block builder. Each reads only
// the bytes it is given and says what they hold, whatever they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agw/EngineMessages.h"
#include "agw/MessageCodec.h"
#include "agw/ViaBlock.h"
#include "ax25/Address.h"
#include "ax25/Frame.h"

namespace {

using namespace kestrel;

bool inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// A call decodes to at most "CALLSN-15", and a base without a '-' reads back from its own address.
void checkCall(std::string_view address)
{
    const ax25::Call call = ax25::DecodeCall(address);
    if (call.View().size() > 9 || call.View().find(' ') != std::string_view::npos)
        __builtin_trap();
    const unsigned ssid = (static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F;
    const std::size_t suffix = ssid == 0 ? 0 : ssid >= 10 ? 3 : 2;
    if (call.View().size() < suffix)
        __builtin_trap();
    if (call.View().substr(0, call.View().size() - suffix).find('-') != std::string_view::npos)
        return;
    const std::string encoded = ax25::EncodeCall(call);
    if (!call.Empty() && encoded.size() != ax25::AddressSize)
        __builtin_trap();
    if (ax25::DecodeCall(encoded).View() != call.View())
        __builtin_trap();
}

void checkFrame(std::string_view raw)
{
    const ax25::FrameView frame = ax25::DecodeFrame(raw);
    ax25::DirectionOf(raw);
    if (!frame.Valid()) {
        if (frame.Digipeaters() != 0 || frame.Kind() != ax25::FrameKind::None || !frame.Info().empty())
            __builtin_trap();
        return;
    }
    const int digipeaters = frame.Digipeaters();
    if (digipeaters > ax25::MaxDigipeaters || frame.ControlAt() >= raw.size())
        __builtin_trap();
    if (frame.SourceEnds() != (digipeaters == 0))
        __builtin_trap();
    checkCall(frame.Address(0));
    checkCall(frame.Address(1));
    for (int n = 0; n < digipeaters; ++n) {
        if (frame.LastDigipeater(n) != (n + 1 == digipeaters))
            __builtin_trap();
        checkCall(frame.Address(2 + n));
        frame.Repeated(n);
    }
    const std::string_view info = frame.Info();
    if (!inside(info, raw) || (!info.empty() && frame.ControlAt() + 2 + info.size() != raw.size()))
        __builtin_trap();
    if (frame.Kind() == ax25::FrameKind::I && info.empty())
        __builtin_trap();
    if (frame.Control() != static_cast<std::uint8_t>(raw[frame.ControlAt()]))
        __builtin_trap();
    // A copy of the bytes holds the same frame, and so does the field rewritten to the same length.
    const std::string copy(raw);
    if (frame.In(copy).Info() != info || frame.Rewritten(copy, digipeaters).Info() != info)
        __builtin_trap();
}

// Every text a message's value holds is a view into the data it was read from.
void checkMessage(const agw::Header& header, std::string_view data)
{
    const agw::EngineMessage message = agw::DecodeMessage(header, data);
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, agw::RawFrame>) {
                if (value.frame.Bytes() != data)
                    __builtin_trap();
            } else if constexpr (std::is_same_v<T, agw::HeardEntry> || std::is_same_v<T, agw::MonitorText> ||
                                 std::is_same_v<T, agw::Disconnected>) {
                if (!inside(value.text, data))
                    __builtin_trap();
            } else if constexpr (std::is_same_v<T, agw::PortParameters> || std::is_same_v<T, agw::PortList> ||
                                 std::is_same_v<T, agw::RegisterAnswer> || std::is_same_v<T, agw::UnregisterAnswer> ||
                                 std::is_same_v<T, agw::StationData>) {
                if (!inside(value.data, data))
                    __builtin_trap();
            } else if constexpr (std::is_same_v<T, agw::Connected>) {
                if (value.reports < 0 || value.reports > 2)
                    __builtin_trap();
                for (int n = 0; n < value.reports; ++n)
                    if (value.report[static_cast<std::size_t>(n)].line.size() > data.size())
                        __builtin_trap();
            }
        },
        message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    checkFrame(input);
    if (input.size() >= ax25::AddressSize)
        checkCall(input);
    ax25::EncodeCall(input);

    // The input as the data of every kind the engine sends, then as a whole message of its own.
    for (const char kind : {'K', 'H', 'g', 'G', 'R', 'X', 'x', 'C', 'd', 'D', 'U', 'I', 'S', 'T', 'y'}) {
        agw::Header header;
        header.port = 1;
        header.kind = kind;
        header.from = "n0call-1";
        header.to = "N0DIG";
        header.length = input.size();
        checkMessage(header, input);
    }
    if (input.size() >= agw::HeaderSize) {
        const agw::Header header = agw::DecodeHeader(input);
        checkMessage(header, input.substr(agw::HeaderSize));
    }

    const std::string block = agw::BuildViaBlock(input);
    if (!block.empty() && block.size() != 1 + 10 * static_cast<std::uint8_t>(block[0]))
        __builtin_trap();
    return 0;
}
