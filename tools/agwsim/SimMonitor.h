#pragma once
// The monitor lines an AGWPE engine gives monitoring clients for a frame it heard (kinds U, I, S)
// or sent itself (kind T), in the layout the node's monitor reader takes apart:
// " 1:Fm SRC To DST Via D1*,D2 <UI pid=F0 Len=5 >[12:00:00]" CR info CR, and a zero byte.
#include <string>

#include "agwsim/FrameText.h"
#include "agwsim/SimMessage.h"

namespace kestrel::sim {

// 'U' for UI frames, 'I' for I frames, 'S' for every other frame.
char MonitorKind(const ParsedFrame& frame);

// The whole message; kind is MonitorKind's, or 'T' for a frame the engine transmitted.
// clock is the "hh:mm:ss" stamp shown in brackets.
SimMessage MonitorMessage(char kind, int port, const ParsedFrame& frame, const std::string& clock);

// The local time as "hh:mm:ss".
std::string MonitorClock();

}  // namespace kestrel::sim
