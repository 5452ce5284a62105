#include "host/ActivityLight.h"

namespace kestrel {

ActivityLight::ActivityLight(EventLoop& loop, TrayIcon& tray, NotifyIconData& icon)
    : tray_(tray), icon_(icon), timer_(loop, 1000, false)
{
    timer_.OnTimer = [this] { OnTick(); };
}

void ActivityLight::Start()
{
    timer_.SetEnabled(true);
}

void ActivityLight::OnRepeat()
{
    if (lit_ && timer_.Enabled())
        return;
    if (!timer_.Enabled()) {
        timer_.SetInterval(1000);
        timer_.SetEnabled(true);
    }
    SetIcon("KESTRELTRX");
    lit_ = tray_.Shown();
}

void ActivityLight::OnTick()
{
    timer_.SetEnabled(false);
    SetIcon("KESTREL");
    lit_ = false;
}

void ActivityLight::SetIcon(std::string_view name)
{
    // Every repeated frame lights the icon; telling the tray again what it already shows changes nothing.
    if (tray_.Shown() && icon_.hIcon == name)
        return;
    icon_.hIcon = name;
    tray_.Shell_NotifyIcon(NIM_MODIFY, icon_);
}

}  // namespace kestrel
