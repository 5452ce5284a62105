#pragma once
// Beacon: the node's periodic UI beacon. Every Interval milliseconds it hands one unproto frame
// per radio port to the link, highest port first; the engine builds the UI frame. With a
// composer, each port's text is the composer's.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/Senders.h"
#include "beacon/BeaconComposer.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class Beacon {
public:
    Beacon(EventLoop& loop, UnprotoSender& link, const BeaconComposer* composer = nullptr);
    ~Beacon();
    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    // Starts (the first cycle goes out at once) or stops the beacon; the state it is in is kept.
    void SetActive(bool on);
    // One cycle: a beacon on every port the link knows, then the next cycle is Interval away.
    void TimerTick();
    // Sends one beacon on the port: 'M' without a via path, 'V' with the via block before the text.
    // Block and text go as one message of at most agw::MaxChunk bytes: a longer text is cut after
    // the last line end that fits, and without one it is not sent (a level-1 line says so).
    void Post(int port, const std::string& from, const std::string& id, const std::string& via,
              const std::string& text);

    bool Active = false;
    std::uint32_t Interval = 240000;  // ms between two cycles
    std::string Text = "*** Beacon ****";
    std::string ID = "ID";  // destination call
    std::string FromCall = "NOBODY";
    std::string Via;  // via path: calls separated by blanks
    std::uint8_t Pid = 240;
    std::unique_ptr<Timer> CycleTimer;  // present only while running

private:
    // Interval as the timer takes it.
    int timerInterval() const;

    Logger log_;
    EventLoop& loop_;
    UnprotoSender& link_;
    const BeaconComposer* composer_;
};

}  // namespace kestrel
