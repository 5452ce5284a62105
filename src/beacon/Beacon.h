#pragma once
// Beacon: the node's periodic UI beacon. Every Interval milliseconds it hands one unproto frame
// per radio port to the link, highest port first; the engine builds the UI frame.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/EngineLink.h"
#include "log/Logger.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class Beacon {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    explicit Beacon(EventLoop& loop);
    ~Beacon();
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    // Starts (the first cycle goes out at once) or stops the beacon; the state it is in is kept.
    void SetActive(bool on);
    // One cycle: a beacon on every port the link knows, then the next cycle is Interval away.
    void TimerTick();
    // Sends one beacon on the port: 'M' without a via path, 'V' with the via block before the text.
    void Post(EngineLink* link, int port, const std::string& from, const std::string& id, const std::string& via,
              const std::string& text);

    bool Active = false;
    std::uint32_t Interval = 240000;  // ms between two cycles
    std::string Text = "*** Beacon ****";
    std::string ID = "ID";  // destination call
    std::string FromCall = "NOBODY";
    std::string Via;  // via path: calls separated by blanks
    std::uint8_t Pid = 240;
    EngineLink* AGWL2 = nullptr;
    std::unique_ptr<Timer> CycleTimer;  // present only while running
    // Called for every port instead of Post when set: link, port, from call, ID, via, text.
    Event<EngineLink*, int, const std::string&, const std::string&, const std::string&, const std::string&> OnBeacon;

private:
    // Interval as the timer takes it.
    int timerInterval() const;

    EventLoop& loop_;
};

}  // namespace kestrel
