// T1, the retransmission timer, and T3, the idle poll timer, of a circuit end.
#include "smart/CircuitEnd.h"
#include "smart/ControlBytes.h"

namespace kestrel {

// A start counts the whole interval again from now, as a timer made anew would.
void CircuitEnd::startTimer(Timer& timer, std::int32_t interval, std::string_view failure)
{
    log_.Guard(failure, [&] { timer.Start(interval); });
}

void CircuitEnd::stopTimer(Timer& timer, std::string_view failure)
{
    log_.Guard(failure, [&] { timer.Stop(); });
}

void CircuitEnd::startT1()
{
    startTimer(t1_, t1Interval_, "{VL2TNC} Exception on Module StartT1");
}

void CircuitEnd::stopT1()
{
    stopTimer(t1_, "{VL2TNC} Exception on Module StopT1");
}

void CircuitEnd::startT3()
{
    startTimer(t3_, t3Interval_, "{VL2TNC} Exception on Module StartT2");
}

void CircuitEnd::stopT3()
{
    stopTimer(t3_, "{VL2TNC} Exception on Module StopT3");
}

void CircuitEnd::t1Expired()
{
    log_.Guard("{VL2TNC} Exception on Module T1Tick", [&] {
        log_.PutLog(3, "{VL2TNC} <T1Tick> T1 Timer Tick");
        stopT1();
        switch (state_) {
        case LinkState::Setup:
        case LinkState::DiscPending:
            startT1();
            break;
        case LinkState::Connected:
        case LinkState::Recovery:
            if (handOver_ == HandOver::Ax25) {
                pollForAcknowledgement();
                break;
            }
            SendInfo();
            enterState(LinkState::Recovery);
            stopT3();
            startT1();
            break;
        default:
            break;
        }
    });
}

void CircuitEnd::t3Expired()
{
    log_.Guard("{VL2TNC} Exception on Module T3Tick", [&] {
        log_.PutLog(3, "{VL2TNC} <T2Tick> T3 Timer Tick");
        stopT3();
        const bool ax25 = handOver_ == HandOver::Ax25;
        if (ax25 && vs_ != va_) {
            // Frames outstanding are sent again only after a poll, as on T1.
            pollForAcknowledgement();
        } else if (queueEnd_ == va_ || ax25) {
            sendControl(smart::control::RR | smart::control::PollFinal, Role::Command);
            startT3();
        } else {
            SendInfo();
        }
    });
}

}  // namespace kestrel
