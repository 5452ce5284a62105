/*
 * Turns a raw frame into a FrameView in one pass and offers small checks on the result.
 * DecodeFrame first finds where the address field ends, because the control byte's place depends
 * on it, then sorts the control byte through the two kind helpers and notes where the information
 * starts. If no end is found, digipeaters_ stays -1, so Valid() has to be asked before the control
 * fields mean anything. The view points into the caller's bytes, which must outlive it.
 */
#include "ax25/Frame.h"

namespace kestrel::ax25 {

namespace {

// Bits 2-3 pick the kind: 0x09 gives 2, a REJ. Value 3 has no kind here, though DecodeFrame still
// puts the frame in class S.
FrameKind supervisoryKind(std::uint8_t control)
{
    switch ((control >> 2) & 0x03) {
    case 0:
        return FrameKind::RR;
    case 1:
        return FrameKind::RNR;
    case 2:
        return FrameKind::REJ;
    default:
        return FrameKind::None;
    }
}

// The labels lack the masked bits: UI is 0x00 here, not 0x03, and a SABM with P set, 0x3F, becomes
// 0x2C. A SABME, 0x6F, becomes 0x6C and ends as None.
FrameKind unnumberedKind(std::uint8_t control)
{
    // The P/F bit and the two class bits left out.
    switch (control & 0xEC) {
    case 0x00:
        return FrameKind::UI;
    case 0x0C:
        return FrameKind::DM;
    case 0x2C:
        return FrameKind::SABM;
    case 0x40:
        return FrameKind::DISC;
    case 0x60:
        return FrameKind::UA;
    case 0x84:
        return FrameKind::FRMR;
    default:
        return FrameKind::None;
    }
}

}  // namespace

const char* KindText(FrameKind kind)
{
    switch (kind) {
    case FrameKind::I:
        return "I";
    case FrameKind::RR:
        return "RR";
    case FrameKind::RNR:
        return "RNR";
    case FrameKind::REJ:
        return "REJ";
    case FrameKind::UI:
        return "UI";
    case FrameKind::DM:
        return "DM";
    case FrameKind::SABM:
        return "SABM";
    case FrameKind::DISC:
        return "DISC";
    case FrameKind::UA:
        return "UA";
    case FrameKind::FRMR:
        return "FRMR";
    case FrameKind::None:
        break;
    }
    return "";
}

char ClassLetter(FrameClass frameClass)
{
    switch (frameClass) {
    case FrameClass::I:
        return 'I';
    case FrameClass::S:
        return 'S';
    case FrameClass::U:
        return 'U';
    case FrameClass::None:
        break;
    }
    return 0;
}

FrameView DecodeFrame(std::string_view raw)
{
    FrameView view;
    view.bytes_ = raw;
    // The destination without the end mark, then an end mark within the next nine addresses,
    // each with at least one byte after it.
    auto follows = [&raw](int n) { return raw.size() >= FrameView::AddressAt(n) + AddressSize + 1; };
    if (!follows(0) || view.ended(0))
        return view;
    // follows(n) guarantees a byte after address n, so the control byte read below exists: without
    // digipeaters it is byte 15 of at least 16.
    for (int n = 1; n <= 1 + MaxDigipeaters && follows(n); ++n) {
        if (view.ended(n)) {
            view.digipeaters_ = n - 1;
            break;
        }
    }
    if (!view.Valid())
        return view;
    const std::size_t control = view.ControlAt();
    view.control_ = static_cast<std::uint8_t>(raw[control]);
    // An I or UI frame's PID and information: at least one information byte after the PID.
    auto information = [&] {
        if (raw.size() < control + 3) {
            view.infoCut_ = true;
            return false;
        }
        view.pid_ = static_cast<std::uint8_t>(raw[control + 1]);
        view.infoAt_ = control + 2;
        return true;
    };
    if ((view.control_ & 0x01) == 0) {
        view.class_ = FrameClass::I;
        view.kind_ = information() ? FrameKind::I : FrameKind::None;
    } else if ((view.control_ & 0x03) == 0x01) {
        view.class_ = FrameClass::S;
        view.kind_ = supervisoryKind(view.control_);
    } else {
        view.class_ = FrameClass::U;
        view.kind_ = unnumberedKind(view.control_);
        if (view.kind_ == FrameKind::UI)
            information();
    }
    return view;
}

FrameView FrameView::In(std::string_view bytes) const
{
    FrameView view = *this;
    view.bytes_ = bytes;
    return view;
}

// Control, PID and kind are carried over, not read again; only the offset moves. Going from 2
// digipeaters to 1 takes infoAt_ from 31 to 31 + 7 - 14 = 24, and a 0 stays 0.
FrameView FrameView::Rewritten(std::string_view bytes, int digipeaters) const
{
    FrameView view = *this;
    view.bytes_ = bytes;
    if (infoAt_ != 0)
        view.infoAt_ = infoAt_ + AddressSize * static_cast<std::size_t>(digipeaters) -
                       AddressSize * static_cast<std::size_t>(Digipeaters());
    view.digipeaters_ = digipeaters;
    return view;
}

bool CallsValid(const FrameView& frame)
{
    if (!frame.Valid())
        return false;
    for (int n = 0; n < 2 + frame.Digipeaters(); ++n)
        if (!ValidCallAddress(frame.Address(n)))
            return false;
    return true;
}

Direction DirectionOf(std::string_view raw)
{
    if (raw.size() < FrameView::ShortestFrame)
        return Direction::Neither;
    // The SSID bytes of destination and source, counted with the leading byte. Equal C bits give
    // no direction.
    const bool destination = (static_cast<std::uint8_t>(raw[7]) & 0x80) != 0;
    const bool source = (static_cast<std::uint8_t>(raw[14]) & 0x80) != 0;
    if (destination == source)
        return Direction::Neither;
    return destination ? Direction::Command : Direction::Response;
}

}  // namespace kestrel::ax25
