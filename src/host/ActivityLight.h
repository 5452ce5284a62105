#pragma once
// ActivityLight: the tray icon lights on every repeated frame and goes dark a second after the
// last one.
#include <memory>
#include <string_view>

#include "digi/RepeaterStages.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "platform/TrayIcon.h"

namespace kestrel {

class ActivityLight final : public RepeatSignal {
public:
    ActivityLight(EventLoop& loop, TrayIcon& tray, NotifyIconData& icon);

    // Starts the light's clock; a repeat before it lights the icon all the same.
    void Start();
    void OnRepeat() override;
    // A second after the light went on.
    void OnTick();
    // Shows the icon given; telling the tray again what it already shows changes nothing.
    void SetIcon(std::string_view name);

    Timer& LightTimer() { return timer_; }

private:
    TrayIcon& tray_;
    NotifyIconData& icon_;
    Timer timer_;
    // Lit and shown: a repeat then has nothing to change.
    bool lit_ = false;
};

}  // namespace kestrel
