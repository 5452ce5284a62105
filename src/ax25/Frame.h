#pragma once
// A raw frame as the engine hands it over (its leading byte, then the AX.25 frame without check
// sequence) decoded once into a view: the address field with its end and H bits, the control
// field's class, kind, N(S), N(R) and P/F, the PID and the information. The view holds offsets
// into the bytes it was decoded from and nothing else, so decoding allocates nothing; every
// stage a frame passes takes the same view. Pure: nothing here logs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ax25/Address.h"

namespace kestrel::ax25 {

enum class FrameClass : std::uint8_t { None, I, S, U };

// None: a control field of no kind below (an SREJ, a SABME), or an I-frame cut before its PID
// and first information byte.
enum class FrameKind : std::uint8_t { None, I, RR, RNR, REJ, UI, DM, SABM, DISC, UA, FRMR };

// The kind as the log lines write it; "" for None.
const char* KindText(FrameKind kind);
// 'I', 'S' or 'U'; 0 for None.
char ClassLetter(FrameClass frameClass);

// Who sent the frame, from the C bits of the destination and the source.
enum class Direction : std::uint8_t { Neither, Command, Response };

class FrameView {
public:
    // Raw frames of this many bytes or fewer hold no address field at all.
    static constexpr std::size_t ShortestFrame = 15;
    // The offset of address n in the raw frame: 0 the destination, 1 the source, 2 and on the
    // digipeaters.
    static constexpr std::size_t AddressAt(int n) { return 1 + AddressSize * static_cast<std::size_t>(n); }
    static constexpr std::size_t DigipeaterAt(int n) { return AddressAt(2 + n); }

    FrameView() = default;

    std::string_view Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    // More than ShortestFrame bytes: the destination and the source are there.
    bool HasAddresses() const { return bytes_.size() > ShortestFrame; }
    // The source address carries the end mark: the frame names no digipeater.
    bool SourceEnds() const { return HasAddresses() && ended(1); }
    // The field is AX.25: the destination without the end mark, then the end mark on the source or
    // on one of at most eight digipeaters, each address followed by at least one more byte.
    bool Valid() const { return digipeaters_ >= 0; }
    // The digipeaters of a valid field.
    int Digipeaters() const { return digipeaters_ < 0 ? 0 : digipeaters_; }

    std::string_view Address(int n) const { return bytes_.substr(AddressAt(n), AddressSize); }
    Call Destination() const { return DecodeCall(Address(0)); }
    Call Source() const { return DecodeCall(Address(1)); }
    Call Digipeater(int n) const { return DecodeCall(Address(2 + n)); }
    bool Repeated(int n) const { return (ssid(2 + n) & RepeatedBit) != 0; }
    // The digipeater whose address ends the field.
    bool LastDigipeater(int n) const { return ended(2 + n); }

    // The control field and what follows, of a valid field.
    std::size_t ControlAt() const { return DigipeaterAt(Digipeaters()); }
    std::uint8_t Control() const { return control_; }
    FrameClass Class() const { return class_; }
    FrameKind Kind() const { return kind_; }
    int NR() const { return (control_ >> 5) & 0x07; }
    int NS() const { return (control_ >> 1) & 0x07; }
    bool PF() const { return (control_ & 0x10) != 0; }
    bool IsUI() const { return Valid() && (control_ & 0xEF) == 0x03; }
    // 0 unless an I or UI frame holds a PID and at least one information byte.
    std::uint8_t Pid() const { return pid_; }
    std::string_view Info() const { return infoAt_ == 0 ? std::string_view() : bytes_.substr(infoAt_); }
    // An I or UI frame that ends before its first information byte.
    bool InfoCut() const { return infoCut_; }

    // The same frame in another buffer that holds the same bytes (a copy to mark or keep).
    FrameView In(std::string_view bytes) const;
    // The frame after its address field was rewritten to hold this many digipeaters: the control
    // field and what follows moved with the field's end.
    FrameView Rewritten(std::string_view bytes, int digipeaters) const;

private:
    friend FrameView DecodeFrame(std::string_view raw);
    std::uint8_t ssid(int n) const { return static_cast<std::uint8_t>(bytes_[AddressAt(n) + AddressSize - 1]); }
    bool ended(int n) const { return (ssid(n) & EndBit) != 0; }

    std::string_view bytes_;
    int digipeaters_ = -1;
    std::size_t infoAt_ = 0;  // 0: no information
    std::uint8_t control_ = 0;
    std::uint8_t pid_ = 0;
    FrameClass class_ = FrameClass::None;
    FrameKind kind_ = FrameKind::None;
    bool infoCut_ = false;
};

// Reads at most the ten SSID bytes of the address field and the control field: it runs for every
// frame heard.
FrameView DecodeFrame(std::string_view raw);

// Whether every address of a valid field holds a call as AX.25 writes one (ValidCallAddress): the
// field is then fit to be transmitted.
bool CallsValid(const FrameView& frame);

// The direction of a raw frame of at least 15 bytes; Neither for a shorter one.
Direction DirectionOf(std::string_view raw);

}  // namespace kestrel::ax25
