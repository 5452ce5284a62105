#pragma once
// One station of a connection through the node's RELAY listener in mode SMART, as the load
// generator plays it: its frames, built once as whole AGWPE K messages so that sending one is a
// copy and a few patched bytes, the checks of what reaches it, and its side of the AX.25 link.
// Sequence numbers are kept as absolute counts; the wire carries them modulo 8.
#include <cstdint>
#include <string>
#include <string_view>

#include "AgwWire.h"

namespace kestrel::bench {

namespace lapb {
constexpr std::uint8_t RR = 0x01;
constexpr std::uint8_t RNR = 0x05;
constexpr std::uint8_t REJ = 0x09;
constexpr std::uint8_t SABM = 0x2F;
constexpr std::uint8_t UA = 0x63;
constexpr std::uint8_t PF = 0x10;
}  // namespace lapb

// The offsets in a raw frame between two stations through one digipeater: the engine's leading
// byte, destination, source and RELAY (7 bytes each), the control byte, then PID and text.
constexpr std::size_t ControlAt = 22;
constexpr std::size_t InfoAt = 24;
constexpr std::size_t InfoSize = 40;

// The count an N(R) (modulo 8) stands for when it was written at some time when the count was at
// most latest: the highest such count. Never above latest, whatever the time.
long CountOf(int nr, long latest);

struct Station {
    // call on the 0-based agwPort talks to partner there; relayMarked: frames reach it with
    // RELAY marked repeated (through the node) or as they were sent (from the echo relay).
    Station(const std::string& call, const std::string& partner, std::uint8_t agwPort, bool relayMarked);

    // Appends an I-frame carrying sequence (N(S) its low 3 bits, N(R) from received).
    void AppendIFrame(std::string& out, long sequence) const;
    // A supervisory or unnumbered frame; an S frame gets N(R) from received.
    void AppendControl(std::string& out, std::uint8_t control, bool command) const;

    // Whether a frame's addresses are those of one from the partner to this station; the
    // command/response bits are not looked at.
    bool AddressedHere(std::string_view frame) const;
    // The sequence number of an I-frame from the partner that arrived whole and unchanged (but
    // for its N(R)), or -1.
    long IntactIFrame(std::string_view frame) const;

    // Takes an N(R) that the node sent on this station's hop; false when it names a frame this
    // station never numbered (nothing is then taken).
    bool TakeAck(int nr);
    // Takes an acknowledgement known in full (never beyond what was sent).
    void TakeAckUpTo(long count);

    std::uint8_t agwPort;
    long sent = 0;      // V(S): the next frame to send
    long acked = 0;     // V(A): the first frame the node has not acknowledged
    long received = 0;  // V(R): frames from the partner delivered here, in order
    long highest = 0;   // frames numbered so far (sent goes back when the node asks for frames again)
    long quota = 0;     // frames to send in the current phase
    long duplicates = 0;
    bool connected = false;
    bool peerBusy = false;  // the node said RNR; nothing goes until it says RR
    bool ownBusy = false;   // this station refuses I-frames with RNR
    bool refused = false;   // the node refused one of its frames during the fill phase
    bool ackDue = false;
    bool pollDue = false;
    bool dirty = false;  // on the generator's list of stations to serve after this read

private:
    std::string iMessage_;  // header of the K message and the I-frame; control and digits patched
    std::string controlMessage_;
    std::string expected_;  // the partner's I-frame as it must arrive, digits and N(R) aside
};

}  // namespace kestrel::bench
