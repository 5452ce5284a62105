// Feeds arbitrary bytes, as they might come from the radio or the engine, to the frame codec and
// the monitor-text reader. Logging is off, so the run writes no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/AX25Codec.h"
#include "log/Logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrel;
    static const Logger log("NOT", 5, "");
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ax25::DecodedFrame frame = ax25::KissDecode(log, 8000, input);
    if (frame.info.size() > size || frame.infoLength != static_cast<int>(frame.info.size()))
        __builtin_trap();
    ax25::CommandResponse(input);

    ax25::MonitorHeader header;
    ax25::GetHeader(log, input, header);

    ax25::FCallSign(log, input);
    const std::string address = ax25::XCallSign(log, input);
    ax25::FCallSign(log, address);
    const std::string block = ax25::BuildViaBlock(input);
    if (!block.empty() && block.size() != 1 + 10 * static_cast<std::uint8_t>(block[0]))
        __builtin_trap();
    return 0;
}
