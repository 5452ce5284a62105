#pragma once
// Digipeater: the first stage of a heard frame's way. For every frame the link hears it finds the
// first digipeater address that has not repeated the frame, marks it and hands the marked copy
// to the next stage (the repeater).
#include <cstdint>
#include <string>

#include "agw/Receivers.h"
#include "ax25/Frame.h"
#include "digi/Repeater.h"
#include "log/Logger.h"

namespace kestrel {

class Digipeater final : public FrameHandler {
public:
    explicit Digipeater(HopHandler& next);
    ~Digipeater() override;
    Digipeater(const Digipeater&) = delete;
    Digipeater& operator=(const Digipeater&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }
    // The node's call, as the lines name it.
    void SetOwnCall(const std::string& call) { ownCall_ = call; }
    // Mode BRUTUS from the start, announced in the digipeater's log.
    void SetBrutus(bool on);
    // Off, no frame is looked at.
    void SetActive(bool on);
    bool Active() const { return active_; }

    void OnFrame(int port, const ax25::FrameView& frame) override;

private:
    Logger log_;
    HopHandler& next_;
    std::string ownCall_;
    bool active_ = false;
    // Room for the marked copy, kept between frames: a steady flow allocates nothing.
    std::string marked_;
    bool walking_ = false;  // marked_ holds the frame being walked
};

}  // namespace kestrel
