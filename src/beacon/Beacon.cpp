#include "beacon/Beacon.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "agw/MessageCodec.h"
#include "agw/PortTable.h"
#include "agw/ViaBlock.h"

namespace kestrel {

Beacon::Beacon(EventLoop& loop, UnprotoSender& link, const BeaconComposer* composer)
    : log_("NOT", 1, "L2Digi.LOG"), loop_(loop), link_(link), composer_(composer)
{
}

Beacon::~Beacon()
{
    CycleTimer.reset();
    log_.PutLog(5, "{L2Beacon} L2 BroadCast Object Released");
}

int Beacon::timerInterval() const
{
    return static_cast<int>(std::min<std::uint32_t>(Interval, INT_MAX));
}

void Beacon::SetActive(bool on)
{
    log_.Guard("{L2Beacon} Exception on module SetActive", [&] {
        if (on == Active)
            return;
        if (on) {
            Active = true;
            CycleTimer = std::make_unique<Timer>(loop_, timerInterval(), true);
            CycleTimer->OnTimer = [this] { TimerTick(); };
            TimerTick();
            log_.PutLog(1, "{L2Beacon} L2 BroadCast Object started");
        } else {
            Active = false;
            if (CycleTimer) {
                CycleTimer->SetEnabled(false);
                CycleTimer.reset();
            }
            log_.PutLog(1, "{L2Beacon} L2 BroadCast Object stopped");
        }
    });
}

void Beacon::TimerTick()
{
    log_.Guard("{L2Beacon} Exception on module TimerTick", [&] {
        log_.PutLog(4, "{L2Beacon} Beacon Timer Tick");
        const int ports = std::clamp(link_.PortCount(), 0, PortTable::MaxPorts);
        for (int port = ports; port >= 1; --port)
            Post(port, FromCall, ID, Via, composer_ ? composer_->TextFor(Text) : Text);
        // A port's send may have stopped the beacon and released the timer that runs this tick.
        if (CycleTimer) {
            // Restarted rather than merely set: the next cycle counts from the end of this one.
            CycleTimer->SetEnabled(false);
            CycleTimer->SetInterval(timerInterval());
            CycleTimer->SetEnabled(true);
        }
    });
}

void Beacon::Post(int port, const std::string& from, const std::string& id, const std::string& via,
                  const std::string& text)
{
    log_.Guard("{L2Beacon} Exception on module Post", [&] {
        // A path of blanks only gives no via block; sent as 'V', the engine would take the
        // text's first byte for the count of calls.
        const std::string block = via.empty() ? std::string() : agw::BuildViaBlock(via);
        // The beacon goes as one message: data the link splits would reach the engine as a second
        // message whose first text byte it reads as the count of via calls.
        const std::size_t limit = agw::MaxChunk - block.size();
        std::string_view body = text;
        if (body.size() > limit) {
            const std::size_t lineEnd = body.substr(0, limit).find_last_of("\r\n");
            if (lineEnd == std::string_view::npos) {
                log_.PutLog(1, "{L2Beacon} ERROR Beacon text too long Len(", body.size(), ") Max(", limit,
                            "), not sent for Port(", port, ")");
                return;
            }
            body = body.substr(0, lineEnd + 1);
            log_.PutLog(2, "{L2Beacon} Beacon text cut at a line end Len(", text.size(), ") Max(", limit, ") Sent(",
                        body.size(), ") for Port(", port, ")");
        }
        if (block.empty())
            link_.SendUnproto(port, Pid, from, id, body);
        else
            link_.SendUnprotoVia(port, Pid, from, id, block + std::string(body));
        log_.PutLog(4, "{L2Beacon} Post Performed for Port(", port, ")");
    });
}

}  // namespace kestrel
