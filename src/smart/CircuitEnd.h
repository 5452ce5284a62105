#pragma once
// CircuitEnd: a virtual TNC, one end of an AX.25 connected-mode link that the node acknowledges
// itself in mode SMART. It takes the frames its station sends, answers them with its own
// supervisory frames, hands every I-frame accepted in sequence to its partner (the other end of the
// circuit) and sends its station the frames the partner hands it, with a window, a retransmission
// timer (T1) and an idle poll timer (T3). It sends through the AGWPE link it is given and knows no
// socket.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "log/Logger.h"
#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class CircuitEnd {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    // The link states; 0 after creation, 2 is not used.
    static constexpr std::uint8_t LAPB_DISCONNECTED = 1;
    static constexpr std::uint8_t LAPB_SETUP = 3;
    static constexpr std::uint8_t LAPB_DISCPENDING = 4;
    static constexpr std::uint8_t LAPB_CONNECTED = 5;
    static constexpr std::uint8_t LAPB_RECOVERY = 6;

    CircuitEnd(EventLoop& loop, FrameSender& sender);
    ~CircuitEnd();
    CircuitEnd(const CircuitEnd&) = delete;
    CircuitEnd& operator=(const CircuitEnd&) = delete;

    void SetActive(std::uint8_t flag);
    // One frame that this end's station sent; true when handled in one of the working states.
    bool Post(const ax25::FrameView& frame);
    // A frame the partner accepted from its station, numbered ns; busy set to 1 refuses it.
    void Store(CircuitEnd& sender, int ns, std::string_view frame, std::uint8_t& busy);
    void SendCtl(std::uint8_t control);
    void SendInfo();
    void LAPBState(std::uint8_t state);

    std::uint8_t Active = 0;
    std::array<std::string, 8> Queue{};  // entry N(S) holds the frame numbered N(S); empty: none
    std::uint8_t VR = 0;  // V(R): the N(S) expected next from the station
    std::uint8_t VA = 0;  // V(A): the first entry not yet acknowledged by the station
    std::int32_t T1 = 15000;
    std::int32_t T3 = 30000;
    std::uint8_t PF = 0;
    std::uint8_t OwnBusy = 0;
    std::uint8_t PeerBusy = 0;
    std::uint8_t DataReceived = 0;
    std::uint8_t QueueEnd = 0;  // the entry after the last frame stored
    std::uint8_t Window = 3;    // most I-frames one SendInfo sends; 0 counts as 1
    std::uint8_t State = 0;
    std::string Call;
    CircuitEnd* Partner = nullptr;
    int Port = 0;
    // The frame whose address field every control frame copies (a copy is kept).
    void SetTemplate(const ax25::FrameView& frame);
    const std::string& TemplateHeader() const { return templateBytes_; }

    // (this end, new state) when the state changes.
    Event<CircuitEnd&, std::uint8_t> OnState;
    // (this end, N(S), frame, busy in/out) for every I-frame accepted in sequence.
    Event<CircuitEnd&, int, std::string_view, std::uint8_t&> OnData;

    bool T1Running() const { return t1_ != nullptr; }
    bool T3Running() const { return t3_ != nullptr; }

private:
    // What the state machine needs of a frame the station sent.
    struct Received {
        std::uint8_t code;  // the kind's control code
        std::uint8_t f;     // 0x10 when the P/F bit is set: added to the UA and DM that answer it
        bool poll;          // P/F set in a command
        bool final;         // P/F set in a response
        int nr;
        int ns;
    };

    void reset();
    // SendCtl; a command (C bit in the destination, not in the source) when asked for, as a poll must be.
    void sendControl(std::uint8_t control, bool command);
    // The I-frame with this end's V(R) as its N(R).
    std::string withOurNR(const std::string& frame) const;
    static constexpr std::size_t DestinationSsid = 7;
    static constexpr std::size_t SourceSsid = 14;
    void inDisconnected(const Received& in);
    void inSetup(const Received& in);
    void inDiscPending(const Received& in);
    void inConnected(const Received& in, std::string_view frame);
    void inRecovery(const Received& in, std::string_view frame);
    // SABM, DISC, DM, UA and FRMR, alike in LAPB_CONNECTED and LAPB_RECOVERY; false for other kinds.
    bool linkControl(const Received& in);
    // A supervisory frame's poll is answered before its N(R) is taken.
    void pollThenAck(const Received& in);
    // Whether nr is one of V(A), V(A)+1, ..., queue end: an N(R) the station may send.
    bool outstanding(int nr) const;
    void Est_Link();
    void Clr_Ex();
    void Enq_Resp();
    void AckOurs(int nr);
    void receiveIFrame(int ns, bool poll, std::string_view frame);
    void startTimer(std::unique_ptr<Timer>& timer, std::int32_t interval, void (CircuitEnd::*tick)(),
                    const char* failure);
    void stopTimer(std::unique_ptr<Timer>& timer, const char* failure);
    void StartT1();
    void StopT1();
    void StartT3();
    void StopT3();
    void T1Tick();
    void T3Tick();

    EventLoop& loop_;
    FrameSender& sender_;
    std::string templateBytes_;
    ax25::FrameView template_;
    std::unique_ptr<Timer> t1_;
    std::unique_ptr<Timer> t3_;
};

}  // namespace kestrel
