#include "beacon/Beacon.h"

#include <algorithm>
#include <climits>

namespace kestrel {

Beacon::Beacon(EventLoop& loop) : log_("NOT", 1, "L2Digi.LOG"), loop_(loop)
{
    log_.PutLog(1, "{L2Beacon} L2 Broadcast Object Created");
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
    try {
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
    } catch (...) {
        log_.PutLog(1, "{L2Beacon} Exception on module SetActive");
    }
}

void Beacon::TimerTick()
{
    try {
        if (!AGWL2) {
            log_.PutLog(1, "{L2Beacon} ERROR No L2 Object Assigned (AGWL2 property)");
            return;
        }
        log_.PutLog(4, "{L2Beacon} Beacon Timer Tick");
        const int ports = std::clamp(AGWL2->PortCount, 0, EngineLink::MaxPorts);
        for (int port = ports; port >= 1; --port) {
            if (OnBeacon)
                OnBeacon(AGWL2, port, FromCall, ID, Via, Text);
            else
                Post(AGWL2, port, FromCall, ID, Via, Text);
        }
        // A port's send may have stopped the beacon and released the timer that runs this tick.
        if (CycleTimer) {
            // Restarted rather than merely set: the next cycle counts from the end of this one.
            CycleTimer->SetEnabled(false);
            CycleTimer->SetInterval(timerInterval());
            CycleTimer->SetEnabled(true);
        }
    } catch (...) {
        log_.PutLog(1, "{L2Beacon} Exception on module TimerTick");
    }
}

void Beacon::Post(EngineLink* link, int port, const std::string& from, const std::string& id, const std::string& via,
                     const std::string& text)
{
    try {
        if (!link) {
            log_.PutLog(1, "{L2Beacon} ERROR Invalid Reference to L2 Object");
            log_.DumpHex(5, Text);
            return;
        }
        // A path of blanks only gives no via block; sent as 'V', the engine would take the
        // text's first byte for the count of calls.
        const std::string block = via.empty() ? std::string() : EngineLink::BuildViaBlock(via);
        if (block.empty()) {
            link->Write(port, Pid, 'M', from, id, text.size(), text);
        } else {
            const std::string data = block + text;
            link->Write(port, Pid, 'V', from, id, data.size(), data);
        }
        log_.PutLog(4, "{L2Beacon} Post Performed for Port(", port, ")");
    } catch (...) {
        log_.PutLog(1, "{L2Beacon} Exception on module Post");
    }
}

}  // namespace kestrel
