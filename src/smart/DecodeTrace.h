#pragma once
// The lines the decode of a frame has always left in the log ("{L2} <KissDecode> ..."), written
// where a circuit looks at a frame it was handed decoded: the frame is decoded once, on the
// link, and the trace of each step stays as it was.
#include <string>

#include "ax25/Frame.h"
#include "log/Logger.h"

namespace kestrel::smart {

// The lines below, written only at their trace levels; the levels are checked here, in the
// caller, as every frame of a circuit passes.
void WriteAddressWalk(const Logger& log, const ax25::FrameView& frame);
void WriteDecode(const Logger& log, const ax25::FrameView& frame);

// The digipeaters of the address field, as the walk along it logs them (level 5).
inline void TraceAddressWalk(const Logger& log, const ax25::FrameView& frame)
{
    if (log.Logs(5))
        WriteAddressWalk(log, frame);
}
// The walk, then what the control field turned out to be (level 3, some lines 5).
inline void TraceDecode(const Logger& log, const ax25::FrameView& frame)
{
    if (log.Logs(3))
        WriteDecode(log, frame);
}

// The fields as the decode gave them: comma-separated digipeaters, N(R) of I and S frames,
// N(S) of I frames, the PID and length of information that is there.
std::string ViaText(const ax25::FrameView& frame);
int DecodedNR(const ax25::FrameView& frame);
int DecodedNS(const ax25::FrameView& frame);
int InfoLength(const ax25::FrameView& frame);
// "From(1:CALL) To(2:CALL) VIA(...) Kind(I) R(0) S(0) Type(I) PID(F0) Len(5)", the circuit
// lines' picture of a frame, after the tag given.
std::string FrameFields(int fromPort, int toPort, const ax25::FrameView& frame);

}  // namespace kestrel::smart
