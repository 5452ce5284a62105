/*
 * Writes the log lines that describe a decoded frame and builds the one-line text of its fields.
 * WriteDecode traces the address walk first, then the addresses, then what the frame's class calls
 * for; FrameFields puts the same frame into a single string for the circuit table's log. Both take
 * the digipeaters from ViaText and the length from InfoLength, and the frame is only read.
 */
#include "smart/DecodeTrace.h"

#include <algorithm>
#include <climits>

#include "text/Hex.h"

namespace kestrel::smart {

void WriteAddressWalk(const Logger& log, const ax25::FrameView& frame)
{
    for (int hop = 0; hop < frame.Digipeaters(); ++hop) {
        log.PutLog(5, "{L2} Frame Digipeater(", frame.Digipeater(hop), ")");
        if (frame.LastDigipeater(hop))
            log.PutLog(5, "{L2} Last Call of the Frame, abandon");
    }
}

std::string ViaText(const ax25::FrameView& frame)
{
    std::string via;
    for (int hop = 0; hop < frame.Digipeaters(); ++hop) {
        // The comma goes before every call but the first: two hops give "AA,BB", and none gives an
        // empty text.
        if (hop > 0)
            via += ',';
        via += frame.Digipeater(hop).View();
    }
    return via;
}

int DecodedNR(const ax25::FrameView& frame)
{
    // The condition covers both classes, as || binds tighter than the conditional. Other frames
    // carry no N(R) and show 0, the same as a real N(R) of 0.
    return frame.Class() == ax25::FrameClass::I || frame.Class() == ax25::FrameClass::S ? frame.NR() : 0;
}

int DecodedNS(const ax25::FrameView& frame)
{
    return frame.Class() == ax25::FrameClass::I ? frame.NS() : 0;
}

int InfoLength(const ax25::FrameView& frame)
{
    // Capped before the cast, so a size beyond int cannot turn negative.
    return static_cast<int>(std::min<std::size_t>(frame.Info().size(), INT_MAX));
}

void WriteDecode(const Logger& log, const ax25::FrameView& frame)
{
    TraceAddressWalk(log, frame);
    log.PutLog(3, "{L2} <KissDecode> Returned N(", frame.ControlAt() + 1, ") From(", frame.Source(), ") To(",
               frame.Destination(), ") VIA(", ViaText(frame), ")");
    auto tooShort = [&log] { log.PutLog(3, "{L2} <KissDecode> Frame corrupted - too short "); };
    switch (frame.Class()) {
    case ax25::FrameClass::I:
        log.PutLog(5, "{L2} <KissDecode> I Frame Detected ");
        if (frame.InfoCut())
            tooShort();
        else
            log.PutLog(3, "{L2} Info Buffer decoded Len(", InfoLength(frame), ")");
        break;
    case ax25::FrameClass::S:
        log.PutLog(5, "{L2} <KissDecode> S Frame Detected ");
        break;
    case ax25::FrameClass::U:
        log.PutLog(5, "{L2} <KissDecode> U Frame Detected ");
        if (frame.InfoCut())
            tooShort();
        break;
    case ax25::FrameClass::None:
        break;
    }
}

std::string FrameFields(int fromPort, int toPort, const ax25::FrameView& frame)
{
    const char letter = ax25::ClassLetter(frame.Class());
    std::string text = "From(" + std::to_string(fromPort) + ":" + frame.Source().Text() + ") To(";
    // Port 0 is left out, giving "To(BB)" instead of "To(2:BB)".
    if (toPort != 0)
        text += std::to_string(toPort) + ":";
    text += frame.Destination().Text() + ") VIA(" + ViaText(frame) + ") Kind(" +
            (letter != 0 ? std::string(1, letter) : std::string()) + ") R(" + std::to_string(DecodedNR(frame)) +
            ") S(" + std::to_string(DecodedNS(frame)) + ") Type(" + ax25::KindText(frame.Kind()) + ") PID(" +
            ByteToHex(frame.Pid()) + ") Len(" + std::to_string(InfoLength(frame)) + ")";
    return text;
}

}  // namespace kestrel::smart
