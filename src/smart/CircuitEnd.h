#pragma once
// CircuitEnd: a virtual TNC, one end of an AX.25 connected-mode link that the node acknowledges
// itself in mode SMART. It takes the frames its station sends, answers them with its own
// supervisory frames, stores every I-frame accepted in sequence at its partner (the other end of
// the circuit) and sends its station the frames stored at it, with a window, a retransmission
// timer (T1) and an idle poll timer (T3). It sends through the AGWPE link it is given and knows no
// socket. How it hands frames over is a choice (HandOver): the eager way or as an AX.25 2.0 TNC.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class CircuitEnd {
public:
    // The values are the numbers the log shows ("<LAPBState> State(5)"); 2 is not used.
    enum class LinkState : std::uint8_t {
        Created = 0,
        Disconnected = 1,
        Setup = 3,
        DiscPending = 4,
        Connected = 5,
        Recovery = 6,
    };
    static constexpr int QueueSize = 8;

    // Eager: every frame handed over sends the window again from the first frame not acknowledged,
    // and every RR of the station is answered, so a lossy hop catches up at once, at the price of
    // duplicates on the air. Ax25: as an AX.25 2.0 TNC, a frame goes out once and again only after
    // a REJ (from its N(R)) or T1 (a poll, then from the N(R) of its answer); an RR is answered
    // only when it polls, with F=1.
    enum class HandOver : std::uint8_t { Eager, Ax25 };

    CircuitEnd(EventLoop& loop, FrameSender& sender);
    ~CircuitEnd();
    CircuitEnd(const CircuitEnd&) = delete;
    CircuitEnd& operator=(const CircuitEnd&) = delete;

    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    // The two ends of one circuit; each stores what it accepts at the other. Unpair unhooks both.
    static void Pair(CircuitEnd& one, CircuitEnd& other);
    void Unpair();

    // What the circuit table configures.
    void SetCall(std::string call) { call_ = std::move(call); }
    void SetPort(int port) { port_ = port; }
    void SetT1(std::int32_t ms) { t1Interval_ = ms; }
    void SetT3(std::int32_t ms) { t3Interval_ = ms; }
    void SetWindow(std::uint8_t frames) { window_ = frames; }
    void SetHandOver(HandOver way) { handOver_ = way; }
    // The frame whose address field every control frame copies (a copy is kept).
    void SetTemplate(const ax25::FrameView& frame);
    // Switched on, the link variables start afresh, the window back at 3 whatever was set.
    void SetActive(bool active);
    // A new circuit's end waits for its station; the called station's UA starts both ends
    // connected. Neither writes the transition line.
    void StartDisconnected() { state_ = LinkState::Disconnected; }
    void StartConnected() { state_ = LinkState::Connected; }

    // One frame that this end's station sent; true when handled in one of the working states.
    bool Post(const ax25::FrameView& frame);
    // A frame the partner accepted from its station, numbered ns; false when it would fill the
    // queue, and the partner's station must send it again. The view is the one the partner was
    // posted: where its control field is comes from the decode, not from a walk of the bytes.
    bool Store(int ns, const ax25::FrameView& frame);
    // The same for raw bytes: the address field is walked to find the control field.
    bool Store(int ns, std::string_view frame);
    void SendControl(std::uint8_t control);
    // The frames queued, from the first not acknowledged, at most a window of them.
    void SendInfo();

    bool Active() const { return active_; }
    LinkState State() const { return state_; }
    const std::string& Call() const { return call_; }
    int Port() const { return port_; }
    std::int32_t T1() const { return t1Interval_; }
    std::int32_t T3() const { return t3Interval_; }
    std::uint8_t Window() const { return window_; }
    HandOver HandOverWay() const { return handOver_; }
    const CircuitEnd* Partner() const { return partner_; }
    const std::string& TemplateHeader() const { return templateBytes_; }
    // V(R): the N(S) expected next from the station.
    std::uint8_t VR() const { return vr_; }
    // V(A): the first entry not yet acknowledged by the station.
    std::uint8_t VA() const { return va_; }
    // V(S), in the AX.25 2.0 way only: the first entry not yet sent.
    std::uint8_t VS() const { return vs_; }
    // The entry after the last frame stored.
    std::uint8_t QueueEnd() const { return queueEnd_; }
    // Entry n holds the frame numbered n; empty: none.
    const std::string& QueueEntry(int n) const { return queue_[static_cast<std::size_t>(n)].bytes; }
    // P/F of the last frame posted.
    bool PF() const { return pf_; }
    // This end refused its station's I-frame for want of room at the partner.
    bool OwnBusy() const { return ownBusy_; }
    // The station said RNR.
    bool PeerBusy() const { return peerBusy_; }
    bool DataReceived() const { return dataReceived_; }
    bool T1Running() const { return t1_.Enabled(); }
    bool T3Running() const { return t3_.Enabled(); }

private:
    // Tests put an end straight into a state that no frame leads to (DiscPending, 2).
    friend struct CircuitEndTestAccess;

    // A frame the station sent, decoded once for the state functions.
    struct Received {
        ax25::FrameKind kind;  // a control field of no known kind counts as an I-frame
        std::uint8_t f;        // 0x10 when the P/F bit is set: added to the UA and DM that answer it
        bool poll;             // P/F set in a command
        bool final;            // P/F set in a response
        int nr;
        int ns;
        const ax25::FrameView& frame;
    };

    // A frame stored for the station. The string keeps its room when emptied, so the queue stops
    // allocating once its entries have grown to the frames' size.
    struct Queued {
        std::string bytes;
        // The I-frame's control field, whose N(R) is this end's on the way out; npos when the
        // frame is not an I-frame.
        std::size_t controlAt = std::string_view::npos;
    };

    // A control frame's C bits: the template's, or those of a command (C in the destination, not
    // in the source), as a poll must be, or of a response, as the answer to a poll must be.
    enum class Role : std::uint8_t { AsTemplate, Command, Response };

    void resetVariables();
    void sendControl(std::uint8_t control, Role role);
    bool store(int ns, std::string_view frame, std::size_t controlAt);
    // The queued frame with this end's V(R) as its N(R), and without its P bit when asked (a poll
    // is the sending station's question to its own hop), written into the send buffer; a frame
    // that is not an I-frame as it is.
    std::string_view withOurNR(const Queued& entry, bool keepPoll = true);

    // CircuitEndStates.cpp: one function per state, and the transition.
    void inDisconnected(const Received& in);
    void inSetup(const Received& in);
    void inDiscPending(const Received& in);
    void inConnected(const Received& in);
    void inRecovery(const Received& in);
    // SABM, DISC, DM, UA and FRMR, alike in Connected and Recovery; false for other kinds.
    bool linkControl(const Received& in);
    // A supervisory frame's poll is answered before its N(R) is taken.
    void pollThenAcknowledge(const Received& in);
    void receiveIFrame(const Received& in);
    void enterState(LinkState state);
    void establishLink();
    void clearExceptions();
    void enquiryResponse();
    // Whether nr is one of V(A), V(A)+1, ..., queue end: an N(R) the station may send.
    bool outstanding(int nr) const;
    void acknowledgeUpTo(int nr);
    // The partner has room again for the frame this end refused.
    void resumeAfterBusy();

    // CircuitEndAx25.cpp: the AX.25 2.0 way of Connected and Recovery, and of sending.
    void connectedAx25(const Received& in);
    void recoveryAx25(const Received& in);
    void receiveIFrameAx25(const Received& in);
    // An N(R) taken in Connected: T1 stops once all that was sent is acknowledged, and counts
    // again from the start when some of it is.
    void takeAcknowledgement(int nr);
    // The frames stored and not yet sent, as far as the window allows; how many went out.
    int sendNew();
    // Go-back-N: everything sent and not acknowledged counts as not sent, and goes out again.
    void resendFromVA();
    // T1 ran out with frames outstanding: a poll, and Recovery until its answer.
    void pollForAcknowledgement();

    // CircuitEndTimers.cpp.
    void startTimer(Timer& timer, std::int32_t interval, std::string_view failure);
    void stopTimer(Timer& timer, std::string_view failure);
    void startT1();
    void stopT1();
    void startT3();
    void stopT3();
    void t1Expired();
    void t3Expired();

    Logger log_;
    EventLoop& loop_;
    FrameSender& sender_;
    CircuitEnd* partner_ = nullptr;

    bool active_ = false;
    LinkState state_ = LinkState::Created;
    std::string call_;
    int port_ = 0;
    std::int32_t t1Interval_ = 15000;
    std::int32_t t3Interval_ = 30000;
    std::uint8_t window_ = 3;  // most I-frames one SendInfo sends; 0 counts as 1

    std::array<Queued, QueueSize> queue_{};
    std::uint8_t vr_ = 0;
    std::uint8_t va_ = 0;
    std::uint8_t vs_ = 0;
    std::uint8_t queueEnd_ = 0;
    bool pf_ = false;
    bool ownBusy_ = false;
    bool peerBusy_ = false;
    bool dataReceived_ = false;
    bool rejectSent_ = false;  // a REJ went out and no frame in sequence followed it yet
    HandOver handOver_ = HandOver::Eager;

    std::string templateBytes_;
    ax25::FrameView template_;
    // The frame being sent (a control frame, or a queued I-frame with this end's N(R)), built in
    // room kept from frame to frame.
    std::string outgoing_;
    // Made once and started and stopped for the end's life: a frame's way makes no timer.
    Timer t1_{loop_, 0, false};
    Timer t3_{loop_, 0, false};
};

}  // namespace kestrel
