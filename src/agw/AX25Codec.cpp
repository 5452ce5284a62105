/*
 * Decodes raw AX.25 frames into calls, frame type and information, and builds the via block for
 * AGWPE. KissDecode lets KissHeader read the addresses and move a position to the control byte,
 * whose low bits then choose between I, S and U decoding. The position counts from 1 but the frame
 * is indexed from 0, so the control byte is at index position - 1 and the PID, where there is one,
 * at index position. A frame that is too short is logged and leaves the result partly filled.
 */
#include "agw/AX25Codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "text/TextHelpers.h"

namespace kestrel::ax25 {

namespace {

constexpr std::size_t ViaFieldSize = 10;
// A via field keeps at least one terminating zero.
constexpr std::size_t ViaCallMax = ViaFieldSize - 1;
constexpr std::size_t ViaCallsMax = 8;

std::uint8_t byteAt(std::string_view bytes, std::size_t index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

// Bit 0 of the SSID byte marks the last address of the field; the view must hold all 7 bytes.
bool endBit(std::string_view address)
{
    return (byteAt(address, AddressSize - 1) & 0x01) != 0;
}

void logTooShort(const Logger& log)
{
    log.PutLog(3, "{L2} <KissDecode> Frame corrupted - too short ");
}

// PID and information of an I or UI frame; position is the 1-based position of the control byte.
bool readInformation(std::string_view frame, std::size_t position, DecodedFrame& out)
{
    // Index of the PID is the position itself; at least one information byte must follow it.
    if (frame.size() < position + 2)
        return false;
    out.pid = byteAt(frame, position);
    out.info = std::string(frame.substr(position + 1));
    out.infoLength = static_cast<int>(std::min<std::size_t>(out.info.size(), std::numeric_limits<int>::max()));
    return true;
}

// Bits 2 and 3 pick the type: 0x51 is RR and 0x59 is REJ. The remaining value, 3, gives an empty
// type.
const char* supervisoryType(std::uint8_t control)
{
    switch ((control >> 2) & 0x03) {
    case 0: return "RR";
    case 1: return "RNR";
    case 2: return "REJ";
    default: return "";
    }
}

const char* unnumberedType(std::uint8_t control)
{
    // 236 is 0xEC, which drops the two class bits and the poll/final bit, so SABM is found as 0x2F
    // and as 0x3F, both giving 44.
    switch (control & 236) {
    case 0: return "UI";
    case 12: return "DM";
    case 44: return "SABM";
    case 64: return "DISC";
    case 96: return "UA";
    case 132: return "FRMR";
    default: return "";
    }
}

}  // namespace

// A short address is only reported here; it is still passed on for decoding.
Call DecodeCall(const Logger& log, std::string_view address)
{
    if (address.size() < AddressSize)
        log.PutLog(1, "{L2} ERROR Corrupted Call received at FCallSign");
    return DecodeCall(address);
}

std::string FCallSign(const Logger& log, std::string_view address)
{
    return DecodeCall(log, address).Text();
}

std::string XCallSign(const Logger&, std::string_view call)
{
    return EncodeCall(call);
}

// Calls are appended to out.via, so out must come in empty. With no digipeater position ends at
// 16, with one at 23, with two at 30. A frame of 15 bytes or fewer leaves both position and out as
// they were.
void KissHeader(const Logger& log, int tcpPort, std::string_view frame, std::size_t& position, AddressField& out)
{
    try {
        if (frame.size() <= 15)
            return;
        // Positions count from 1 at the leading byte, so index = position - 1.
        const std::string_view destination = frame.substr(1, AddressSize);
        const std::string_view source = frame.substr(8, AddressSize);
        out.from = FCallSign(log, source);
        out.to = FCallSign(log, destination);
        // Index 15, just past both addresses: the control byte if the source has the end bit,
        // otherwise the first digipeater.
        position = 16;
        if (endBit(source))
            return;
        // Every address must be followed by at least one more byte (the control field).
        if (frame.size() < position + AddressSize) {
            log.PutLog(1, "{L2} ERROR Frame too short Port(" + std::to_string(tcpPort) + " From(" + out.from +
                              ") To(" + out.to + ") ,discarded");
            return;
        }
        std::size_t count = 0;
        while (frame.size() >= position + AddressSize) {
            const std::string_view digipeater = frame.substr(position - 1, AddressSize);
            const std::string call = RemoveChar(FCallSign(log, digipeater), ' ');
            log.PutLog(5, "{L2} Frame Digipeater(" + call + ")");
            if (count++ > 0)
                out.via += ',';
            out.via += call;
            if (endBit(digipeater)) {
                log.PutLog(5, "{L2} Last Call of the Frame, abandon");
                position += AddressSize;
                return;
            }
            position += AddressSize;
            if (frame.size() < position + AddressSize) {
                log.PutLog(5, "{L2} Frame Processed Completed without processing");
                return;
            }
        }
    } catch (...) {
        log.PutLog(1, "{L2} Exception on KissHeader Module");
    }
}

DecodedFrame KissDecode(const Logger& log, int tcpPort, std::string_view frame)
{
    DecodedFrame out;
    try {
        std::size_t position = 1;
        KissHeader(log, tcpPort, frame, position, out.address);
        log.PutLog(3, "{L2} <KissDecode> Returned N(" + std::to_string(position) + ") From(" + out.address.from +
                          ") To(" + out.address.to + ") VIA(" + out.address.via + ")");
        // Without a whole address field there is no control byte: the position would still point
        // at the engine's leading byte.
        if (frame.size() <= 15 || frame.size() < position) {
            logTooShort(log);
            return out;
        }
        const std::uint8_t control = byteAt(frame, position - 1);
        out.pf = (control & 0x10) != 0;
        if ((control & 0x01) == 0) {
            log.PutLog(5, "{L2} <KissDecode> I Frame Detected ");
            out.frameClass = 'I';
            out.type = "I";
            // Control 0x54 gives nr 2 from the top three bits, ns 2 from bits 1 to 3, and pf set.
            out.nr = (control >> 5) & 0x07;
            out.ns = (control >> 1) & 0x07;
            if (!readInformation(frame, position, out)) {
                logTooShort(log);
                out.type.clear();
                return out;
            }
            log.PutLog(3, "{L2} Info Buffer decoded Len(" + std::to_string(out.infoLength) + ")");
        } else if ((control & 0x03) == 0x01) {
            log.PutLog(5, "{L2} <KissDecode> S Frame Detected ");
            out.frameClass = 'S';
            out.nr = (control >> 5) & 0x07;
            out.type = supervisoryType(control);
        } else {
            log.PutLog(5, "{L2} <KissDecode> U Frame Detected ");
            out.frameClass = 'U';
            out.pid = 0;
            out.type = unnumberedType(control);
            if (out.type == "UI" && !readInformation(frame, position, out))
                logTooShort(log);
        }
    } catch (...) {
        // Nothing above is expected to fail; keep whatever was decoded so far.
    }
    return out;
}

int CommandResponse(std::string_view frame)
{
    if (frame.size() < 15)
        return 0;
    // Indexes 7 and 14 are the SSID bytes of destination and source. A command has the top bit set
    // only in the destination, a response only in the source; equal bits tell neither.
    const bool destination = (byteAt(frame, 7) & 0x80) != 0;
    const bool source = (byteAt(frame, 14) & 0x80) != 0;
    if (destination == source)
        return 0;
    return destination ? 1 : 2;
}

// Each call is cut to 9 characters and filled to 10 bytes, so two calls make 21 bytes with the
// count. Words after the eighth call are dropped.
std::string BuildViaBlock(std::string_view via)
{
    try {
        std::string rest(via);
        std::string fields;
        std::size_t count = 0;
        while (!rest.empty() && count < ViaCallsMax) {
            const std::string word = NextWord(rest);
            // An empty word takes no field and does not count towards the eight.
            if (word.empty())
                continue;
            fields += PadRight(word.substr(0, ViaCallMax), ViaFieldSize, '\0');
            ++count;
        }
        // Without a call the block is empty, not a lone zero count.
        if (count == 0)
            return {};
        return static_cast<char>(count) + fields;
    } catch (...) {
        return {};
    }
}

}  // namespace kestrel::ax25
