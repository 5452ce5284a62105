#pragma once
// Builds raw frames (the engine's leading byte, then the AX.25 frame) from monitor-style texts, so
// tests read like the traffic they describe. Written apart from the codec on purpose: a test must
// not check the codec against itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::test {

// "N0CALL>APRS,RELAY*,WIDE2-1:hi": source, destination, digipeaters, then the information after
// the first ':'. A '*' after a digipeater sets the H bit of that address only. The leading byte
// is 0; the frame is a command (C bit set in the destination, clear in the source). The PID byte
// is written for I and UI control bytes when pid is 0 to 255; pass a negative pid to leave it out.
std::string RawFrame(std::string_view text, std::uint8_t control = 0x03, int pid = 0xF0);

// The inverse for frames RawFrame can build: "SRC>DST,DIGI*:info". The information (after the
// control byte and, for I and UI, the PID) is shown only when present. An address field that
// does not end inside the frame gives "<corrupt>".
std::string FrameText(std::string_view raw);

// One 7-byte address: call text "CALL-SSID", H (or C) bit and end bit as given.
std::string Address(std::string_view call, bool hBit = false, bool last = false);

}  // namespace kestrel::test
