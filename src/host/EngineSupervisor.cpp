// Watching the connection to the packet engine: registration, reconnection, version and ports.
#include <algorithm>

#include "host/TForm1.h"

namespace kestrel {

namespace {

constexpr int FirstRetryMs = 1000;
constexpr int LongestRetryMs = 30000;

std::string resultText(const std::string& data)
{
    return std::to_string(data.empty() ? 0 : static_cast<unsigned char>(data[0]));
}

}  // namespace

void TForm1::OnAGWUp(TL2& sender)
{
    PutLog(1, "{KESTREL} Event <OnAGWUp> AGWPE(" + sender.CallSign + ")");
    reconnectBackoffMs_ = 0;
    sender.SetRegister(true);
}

void TForm1::OnAGWDown(TL2& sender)
{
    PutLog(1, "{KESTREL} Event <OnAGWDown> AGWPE(" + sender.CallSign + ")");
    PutLog(3, "{KESTREL} Main Node L2 Object Terminated");
    for (ConsoleUser& user : Users) {
        user.timer.reset();
        user.port = 0;
        user.call.clear();
        user.input.clear();
        PutLog(4, "{KESTREL} Link terminated");
    }
    if (!settings_.reconnect)
        return;
    // An unattended node outlives an engine restart: a close is then handled like an error.
    sender.Reset();
    PutLog(1, "{KESTREL} Main AGWL2 object reset");
    reopenLink();
}

void TForm1::OnAGWError(TL2& sender)
{
    PutLog(1, "{KESTREL} Event <OnAGWError> AGWPE(" + sender.CallSign + ")");
    PutLog(1, "{KESTREL} Link with AGWPE is broken");
    sender.Reset();
    PutLog(1, "{KESTREL} Main AGWL2 object reset");
    reopenLink();
}

void TForm1::reopenLink()
{
    // Waits 1 s after the first failure, doubling up to 30 s, so an absent engine costs nothing.
    reconnectBackoffMs_ = reconnectBackoffMs_ == 0 ? FirstRetryMs : std::min(2 * reconnectBackoffMs_, LongestRetryMs);
    if (!reconnectTimer_) {
        reconnectTimer_ = std::make_unique<TTimer>(loop_, reconnectBackoffMs_, false);
        reconnectTimer_->OnTimer = [this] {
            reconnectTimer_->SetEnabled(false);
            link_->SetActive(true);
        };
    }
    reconnectTimer_->SetEnabled(false);
    reconnectTimer_->SetInterval(reconnectBackoffMs_);
    reconnectTimer_->SetEnabled(true);
}

int TForm1::ReconnectDelayMs() const
{
    return reconnectTimer_ && reconnectTimer_->Enabled() ? reconnectTimer_->Interval() : 0;
}

void TForm1::OnRegister(TL2&, const std::string& call, const std::string& data)
{
    const std::string result = resultText(data);
    PutLog(3, "{KESTREL} Event <OnRegister> " + call + " (" + result + ")");
    PutLog(3, "{KESTREL} Registered <" + call + "> rc(" + result + ")");
}

void TForm1::OnUnRegister(TL2&, const std::string& call, const std::string& data)
{
    PutLog(1, "{KESTREL} Event <OnUnRegister> " + call + " (" + resultText(data) + ")");
}

void TForm1::OnVersion(TL2&, int major, int minor)
{
    PutLog(1, "{KESTREL} Event <OnVersion>");
    PutLog(3, "{KESTREL} Version=" + std::to_string(major) + "." + std::to_string(minor));
}

void TForm1::OnPort(TL2& sender)
{
    PutLog(2, "{KESTREL} Event <OnPort> AGWPE(" + sender.CallSign + ")");
}

}  // namespace kestrel
