/*
 * Plays both ends of many simultaneous LAPB circuits over one socket, so that frames sent by one
 * end must cross a node or an echo relay to reach the other, and measures throughput, repeats, CPU
 * and memory. The serve loop feeds each message to handle, which updates the addressed station and
 * puts it on the dirty_ list; serveStations then turns that state into acknowledgements and new
 * I-frames in out_, and advance decides whether the phase is over. Phases run from opening through
 * setup and flow to done, with fill and drain in between when asked for. A fault, a stall or the
 * time limit ends the run early, and the report is still printed.
 */
#include "SmartLoad.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "BenchSocket.h"

namespace kestrel::bench {

namespace {

// Offsets into raw frame data, where one leading byte comes before the addresses: the destination
// call takes bytes 1 to 6 and its SSID byte 7, the source call bytes 8 to 13 and its SSID byte 14.
constexpr std::size_t DestinationSsidAt = 7;
constexpr std::size_t SourceSsidAt = 14;
// A calling station goes on sending in the fill phase until the node refuses it, but never
// beyond this many frames: a node that takes them all has an unbounded queue, which the run says.
constexpr long FillCap = 64;
constexpr long ProblemsShown = 10;
// Stands for "no station" in problem, for frames whose address matches none.
constexpr std::size_t NoStation = static_cast<std::size_t>(-1);

// Stations lie in pairs, the calling end at the even index and the called end right after it.
// Loops that step by two, and partnerOf, rely on this layout.
bool isCalling(std::size_t index)
{
    return index % 2 == 0;
}

// Flipping the lowest bit swaps the two ends of a pair: 4 gives 5 and 5 gives 4.
std::size_t partnerOf(std::size_t index)
{
    return index ^ 1;
}

// A1, B1, A2, ...; built by appending, which g++ 12 does not misread as an overlapping copy.
std::string callOf(std::size_t index)
{
    // Both ends of a circuit share its number, counted from 1: index 4 is A3 and index 5 is B3.
    // stationFor does the reverse.
    std::string call(1, isCalling(index) ? 'A' : 'B');
    call += std::to_string(index / 2 + 1);
    return call;
}

}  // namespace

SmartLoad::SmartLoad(Options options) : options_(std::move(options)), peer_(options_.watchPidFile)
{
    const bool marked = !options_.echo;
    for (std::size_t index = 0; index < 2 * static_cast<std::size_t>(options_.circuits); ++index)
        stations_.emplace_back(callOf(index), callOf(partnerOf(index)), isCalling(index) ? 0 : 1, marked);
    // The frame count is spread evenly over the stations and rounded up, so the run may send more
    // than asked: 100 frames over 3 circuits is 6 ends, (100 + 5) / 6 = 17 frames each and 102 in
    // total. The warm-up is capped at a tenth of that, here 10, so the mark that ends it falls
    // inside the flow. There must be at least one circuit, since the count is divided by the ends.
    const long ends = 2L * options_.circuits;
    perStation_ = std::max(1L, (options_.count + ends - 1) / ends);
    flowTotal_ = perStation_ * ends;
    warmup_ = std::min(options_.warmup, flowTotal_ / 10);
    // touch lists a station at most once between two servings, so this capacity is enough for
    // good.
    dirty_.reserve(stations_.size());
}

// Exit code 2 means no peer was accepted; 0 and 1 come from RunOn.
int SmartLoad::Run()
{
    const int fd = AcceptPeer(options_.port, options_.portFile, options_.connectTimeout);
    return fd < 0 ? 2 : RunOn(fd);
}

// Takes over the socket and closes it before reporting.
int SmartLoad::RunOn(int fd)
{
    const bool served = serve(fd);
    // A run that stopped before the flow was complete has no closing mark yet; the report
    // subtracts the two marks, so one is taken here.
    if (!cpuTo_.taken)
        mark(cpuTo_, to_, Now());
    close(fd);
    report();
    // The fault count is tested even after serve succeeds: the batch that completes the last phase
    // may also hold a bad frame, and serve looks for Done before it looks for faults.
    return (served && bad_ == 0 && phase_ == Phase::Done) ? 0 : 1;
}

bool SmartLoad::serve(int fd)
{
    Reassembler in;
    const double connectedAt = Now();
    for (;;) {
        const double now = Now();
        // The last acknowledgements may still be waiting in out_, so they are written before the
        // loop ends.
        if (phase_ == Phase::Done) {
            WriteAll(fd, out_, 1000);
            return true;
        }
        if (phase_ == Phase::Opening && startAt_ < 0 && now - connectedAt > options_.connectTimeout) {
            std::fprintf(stderr, "loadgen: the peer never asked for raw frames\n");
            return false;
        }
        if (phase_ == Phase::Opening && startAt_ >= 0 && now >= startAt_)
            enter(Phase::Setup, now);
        if (bad_ > 0) {
            dumpCircuits("stopped at the first fault");
            return false;
        }
        if (now - connectedAt > options_.limit) {
            dumpCircuits("stopped at the time limit");
            return false;
        }
        // The opening is left out because lastProgress_ is first set on entering setup; the
        // connect timeout covers the time before that.
        if (phase_ != Phase::Opening && now - lastProgress_ > options_.stallTimeout) {
            dumpCircuits("stuck: nothing delivered, set up or refused within the stall time");
            return false;
        }
        const long count =
            in.Exchange(fd, out_, 0.05, [&](const MessageView& message, double at) { handle(message, at); });
        if (count < 0)
            return false;
        // Stations are served after the whole batch, not per message, so one RR can acknowledge
        // several I-frames. Phases advance last, on counts that already include the batch.
        if (count > 0) {
            serveStations();
            advance(Now());
        }
    }
}

// A negative startAt_ means the request for raw frames has not come yet; only the first one sets
// the start time, so a repeated request does not postpone it.
void SmartLoad::handle(const MessageView& message, double now)
{
    if (AnswerOpening(message, out_))
        return;
    if (message.kind == 'K') {
        frame(message, now);
    } else if (message.kind == 'k' && startAt_ < 0) {
        // The circuits are called a moment after the request, once the rest of the opening is answered.
        startAt_ = now + options_.startDelay;
    }
}

// Works out the station index from the destination call, whose characters are shifted left by one
// bit in the frame. B12 gives number 12 and side B, hence 2 * 11 + 1 = 23. A call without digits
// leaves the number at 0 and is turned down. A frame that gets an index is long enough for its
// control byte to be read.
int SmartLoad::stationFor(std::string_view frame) const
{
    if (frame.size() <= ControlAt)
        return -1;
    const char side = static_cast<char>(static_cast<std::uint8_t>(frame[1]) >> 1);
    if (side != 'A' && side != 'B')
        return -1;
    int number = 0;
    for (std::size_t at = 2; at < DestinationSsidAt; ++at) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(frame[at]) >> 1);
        if (c == ' ')
            break;
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > options_.circuits)
        return -1;
    return 2 * (number - 1) + (side == 'B' ? 1 : 0);
}

void SmartLoad::frame(const MessageView& message, double now)
{
    ++framesIn_;
    const std::string_view frame = message.data;
    const int found = stationFor(frame);
    if (found < 0) {
        problem(NoStation, "a frame addressed to no station of the run");
        return;
    }
    const auto index = static_cast<std::size_t>(found);
    Station& to = stations_[index];
    // The echo relay returns a frame on the port it came from; the node sends it on the far one.
    if (!to.AddressedHere(frame) || (!options_.echo && message.agwPort != to.agwPort)) {
        problem(index, "a frame with other addresses or on the wrong port");
        return;
    }
    const auto control = static_cast<std::uint8_t>(frame[ControlAt]);
    // A command has the top bit set in the destination SSID byte and clear in the source's. The
    // poll/final bit asks for an answer only in a command; in a response it is itself the answer
    // and must not be answered again.
    const bool command = (static_cast<std::uint8_t>(frame[DestinationSsidAt]) & 0x80) != 0 &&
                         (static_cast<std::uint8_t>(frame[SourceSsidAt]) & 0x80) == 0;
    const bool poll = command && (control & lapb::PF) != 0;
    // The low bits of the control byte tell the kinds apart: 0 in the lowest bit is an I-frame, 01
    // in the lowest two a supervisory frame, and what remains is unnumbered.
    if ((control & 0x01) == 0) {
        iFrame(index, frame, poll, now);
        return;
    }
    if ((control & 0x03) == 0x01) {
        supervisory(index, control, poll);
        return;
    }
    const auto kind = static_cast<std::uint8_t>(control & ~lapb::PF);
    if (kind == lapb::SABM && !isCalling(index)) {
        // The called station accepts the call it was handed.
        to.AppendControl(out_, lapb::UA | lapb::PF, false);
        ++framesOut_;
        to.connected = true;
        return;
    }
    if (kind == lapb::UA && isCalling(index)) {
        // A repeated acceptance is ignored, so connected_ counts each circuit once; advance
        // compares it with the number of circuits for equality.
        if (!to.connected) {
            to.connected = true;
            ++connected_;
            lastProgress_ = now;
        }
        return;
    }
    problem(index, "an unnumbered frame other than the call and its acceptance, control", control);
}

// Checks one I-frame and counts it as delivered only if it is intact, the station has room and it
// is the very next one due. The poll is noted before these checks, so a refused or repeated frame
// that polls still gets its answer.
void SmartLoad::iFrame(std::size_t index, std::string_view frame, bool poll, double now)
{
    Station& to = stations_[index];
    Station& from = stations_[partnerOf(index)];
    if (poll)
        to.pollDue = true;
    touch(index);
    const long sequence = to.IntactIFrame(frame);
    if (sequence < 0) {
        problem(index, "an I-frame changed on its way, control", static_cast<std::uint8_t>(frame[ControlAt]));
        return;
    }
    if (to.ownBusy) {
        // No room: refused, so the node keeps it and sends it again once this station says RR.
        ++discarded_;
        to.ackDue = true;
        return;
    }
    // A repeat is harmless and only counted: with 5 frames received, number 4 is a duplicate, 5 is
    // the one due and 6 is a fault that ends the run.
    if (sequence < to.received) {
        ++to.duplicates;
        ++duplicates_;
        return;
    }
    if (sequence > to.received) {
        ++outOfOrder_;
        problem(index, "an I-frame came before the one due, frame", sequence);
        return;
    }
    ++to.received;
    ++delivered_;
    lastProgress_ = now;
    to.ackDue = true;
    // Its N(R) is the partner's count of this station's frames when it sent it. Read against the
    // partner's count now it never acknowledges a frame the partner lacks, hence one the node
    // has not taken, however long the frame waited in the node.
    to.TakeAckUpTo(CountOf(static_cast<std::uint8_t>(frame[ControlAt]) >> 5, from.received));
    // Supervisory frames are ignored in echo mode, so delivery is what opens the sender's window
    // here, and the sender is touched so that serveStations fills it.
    if (options_.echo) {
        // The relay "takes" a frame by returning it.
        from.TakeAckUpTo(sequence + 1);
        touch(partnerOf(index));
    }
    // delivered_ grows by one at a time, so this equality holds once. Without a warm-up the mark
    // is taken on entering the flow instead.
    if (phase_ == Phase::Flow && delivered_ == warmup_ && warmup_ > 0)
        mark(cpuFrom_, from_, now);
}

// Applies the peer's RR, RNR or REJ to the sending side of a station. Falling back to the last
// acknowledged frame is done by setting sent to acked: with 10 sent and 7 acknowledged, frames 7,
// 8 and 9 go again when the station is next served.
void SmartLoad::supervisory(std::size_t index, std::uint8_t control, bool poll)
{
    Station& to = stations_[index];
    if (poll)
        to.pollDue = true;
    touch(index);
    // From the echo relay these are the partner's own acknowledgements, returned: no news.
    if (options_.echo)
        return;
    const int nr = control >> 5;
    if (!to.TakeAck(nr)) {
        problem(index, "an N(R) naming a frame never sent:", nr);
        return;
    }
    switch (control & 0x0F) {
    case lapb::RR:
        if (to.peerBusy) {
            // Room again: the frames the node refused go again.
            to.peerBusy = false;
            to.sent = to.acked;
        }
        break;
    case lapb::RNR:
        ++refusals_;
        to.peerBusy = true;
        to.sent = to.acked;
        // The first refusal in the fill phase marks the circuit full and stops its I-frames until
        // the drain; the flag keeps later RNRs from counting the circuit twice.
        if (phase_ == Phase::Fill && isCalling(index) && !to.refused) {
            to.refused = true;
            ++refusedCircuits_;
            lastProgress_ = Now();
        }
        break;
    case lapb::REJ:
        // The node rejects the frames that followed one it refused: they go again with it once
        // the node has room, not now.
        ++rejects_;
        if (!to.peerBusy)
            to.sent = to.acked;
        break;
    default:
        problem(index, "a supervisory frame of no known kind, control", control);
        break;
    }
}

void SmartLoad::touch(std::size_t index)
{
    Station& station = stations_[index];
    if (!station.dirty) {
        station.dirty = true;
        dirty_.push_back(index);
    }
}

void SmartLoad::serveStations()
{
    // Sequence numbers have three bits, so at most 7 frames may be outstanding; with 8, an N(R)
    // could mean either none or all of them.
    const long window = std::clamp(options_.window, 1, 7);
    for (const std::size_t index : dirty_) {
        Station& station = stations_[index];
        station.dirty = false;
        // One supervisory frame settles both a poll and a pending acknowledgement, and carries the
        // final bit if there was a poll. A station without room says RNR instead of RR.
        if (station.pollDue || station.ackDue) {
            const std::uint8_t kind = station.ownBusy ? lapb::RNR : lapb::RR;
            station.AppendControl(out_, station.pollDue ? kind | lapb::PF : kind, false);
            ++framesOut_;
            station.pollDue = false;
            station.ackDue = false;
        }
        if (!station.connected || station.peerBusy || station.refused)
            continue;
        while (station.sent < station.quota && station.sent - station.acked < window) {
            station.AppendIFrame(out_, station.sent);
            ++framesOut_;
            // highest keeps the furthest point ever numbered, while sent may fall back for a
            // repeat: after 12 frames and a fall back to 9 it stays 12.
            station.highest = std::max(station.highest, ++station.sent);
        }
    }
    dirty_.clear();
}

// Moves at most one phase per call. Equality is enough for the delivery counts, because the quotas
// keep stations from numbering frames beyond the totals.
void SmartLoad::advance(double now)
{
    switch (phase_) {
    case Phase::Setup:
        if (connected_ == options_.circuits)
            enter(Phase::Flow, now);
        break;
    case Phase::Flow:
        if (delivered_ == flowTotal_)
            enter(options_.fill && !options_.echo ? Phase::Fill : Phase::Done, now);
        break;
    case Phase::Fill:
        if (refusedCircuits_ == options_.circuits)
            enter(Phase::Drain, now);
        break;
    case Phase::Drain:
        if (delivered_ == drainTotal_)
            enter(Phase::Done, now);
        break;
    default:
        break;
    }
}

void SmartLoad::enter(Phase phase, double now)
{
    phase_ = phase;
    // Each phase starts with a full stall time of its own.
    lastProgress_ = now;
    switch (phase) {
    case Phase::Setup:
        setupAt_ = now;
        for (std::size_t index = 0; index < stations_.size(); index += 2) {
            stations_[index].AppendControl(out_, lapb::SABM | lapb::PF, true);
            ++framesOut_;
        }
        break;
    case Phase::Flow:
        setupMs_ = (now - setupAt_) * 1e3;
        if (warmup_ == 0)
            mark(cpuFrom_, from_, now);
        for (std::size_t index = 0; index < stations_.size(); ++index) {
            stations_[index].quota = perStation_;
            touch(index);
        }
        serveStations();
        break;
    case Phase::Fill:
    case Phase::Done:
        // Whichever of fill and done comes first closes the measured interval, so frames delivered
        // in the drain do not alter the flow's figures.
        if (!cpuTo_.taken) {
            mark(cpuTo_, to_, now);
            peakRss_ = peer_.StatusKb("VmHWM");
            flowRss_ = peer_.StatusKb("VmRSS");
        }
        if (phase == Phase::Done)
            break;
        // The called stations have no room any more; the calling ones go on until refused.
        for (std::size_t index = 0; index < stations_.size(); ++index) {
            Station& station = stations_[index];
            if (isCalling(index)) {
                // The fill quota starts from what was already numbered: a station that sent 17
                // frames may go on to 81.
                station.quota = station.highest + FillCap;
                touch(index);
            } else {
                station.ownBusy = true;
                station.AppendControl(out_, lapb::RNR, false);
                ++framesOut_;
            }
        }
        // Served only after the loop, so that the RNRs of the called stations stand in out_ ahead
        // of the first fill frame.
        serveStations();
        break;
    case Phase::Drain:
        // Memory is read before any called station says RR, while the peer still holds its queues.
        fullRss_ = peer_.StatusKb("VmRSS");
        fullPeakRss_ = peer_.StatusKb("VmHWM");
        drainTotal_ = flowTotal_;
        for (std::size_t index = 0; index < stations_.size(); ++index) {
            Station& station = stations_[index];
            if (isCalling(index)) {
                // Frames the node has acknowledged but the partner has not received are those
                // queued in the node. With 17 frames per station in the flow, 30 numbered and 25
                // acknowledged, 8 are queued and the drain must deliver 13 more than the flow.
                queuedAtFull_ += station.acked - stations_[partnerOf(index)].received;
                // Every frame numbered must arrive, the refused one and those after it too.
                station.quota = station.highest;
                station.refused = false;
                drainTotal_ += station.highest - perStation_;
            } else {
                station.ownBusy = false;
                station.AppendControl(out_, lapb::RR, false);
                ++framesOut_;
            }
            touch(index);
        }
        serveStations();
        break;
    default:
        break;
    }
}

// Takes the CPU mark and the message counts at the same instant, so differences between two marks
// cover the same frames.
void SmartLoad::mark(CpuMark& cpu, Tally& tally, double now)
{
    cpu = MarkCpu(peer_, now, delivered_);
    tally = Tally{duplicates_, framesIn_, framesOut_};
}

// Counts the fault even when its message is held back; a single batch can bring many before serve
// stops the run. A negative value is not printed.
void SmartLoad::problem(std::size_t index, const char* what, long value)
{
    ++bad_;
    if (problemsShown_++ >= ProblemsShown)
        return;
    const std::string who = index == NoStation ? "the peer" : callOf(index);
    std::fprintf(stderr, "loadgen: %s: %s", who.c_str(), what);
    if (value >= 0)
        std::fprintf(stderr, " %ld", value);
    std::fprintf(stderr, "\n");
}

void SmartLoad::dumpCircuits(const char* why) const
{
    // Indexed by the phase's number, so the names must keep the order of Phase.
    static const char* const phases[] = {"opening", "setup", "flow", "fill", "drain", "done"};
    std::fprintf(stderr, "loadgen: %s, in the %s phase (%ld of %ld frames delivered)\n", why,
                 phases[static_cast<int>(phase_)], delivered_, phase_ == Phase::Drain ? drainTotal_ : flowTotal_);
    int shown = 0;
    for (std::size_t index = 0; index < stations_.size(); index += 2) {
        const Station& a = stations_[index];
        const Station& b = stations_[index + 1];
        // In the fill phase a circuit is open until it is refused; otherwise it is open while it
        // is not connected or either end has received less than its partner's quota.
        const bool open =
            phase_ == Phase::Fill ? !a.refused : !a.connected || b.received < a.quota || a.received < b.quota;
        // shown goes on counting open circuits past the limit, which gives the total in the last
        // line.
        if (!open || shown++ >= ProblemsShown)
            continue;
        for (const Station* station : {&a, &b}) {
            const std::size_t at = station == &a ? index : index + 1;
            std::fprintf(stderr,
                         "  %s: connected %d sent %ld acked %ld numbered %ld quota %ld received %ld "
                         "busy(peer %d own %d)\n",
                         callOf(at).c_str(), station->connected ? 1 : 0, station->sent, station->acked,
                         station->highest, station->quota, station->received, station->peerBusy ? 1 : 0,
                         station->ownBusy ? 1 : 0);
        }
    }
    if (shown > ProblemsShown)
        std::fprintf(stderr, "  ... %d circuits open in all\n", shown);
}

void SmartLoad::report() const
{
    // Rates cover only the frames between the two marks: 102 delivered after a warm-up of 10 makes
    // 92.
    const long counted = cpuTo_.frames - cpuFrom_.frames;
    const double span = cpuTo_.at - cpuFrom_.at;
    const auto perFrame = [counted](long events) {
        return counted > 0 ? static_cast<double>(events) / static_cast<double>(counted) : 0.0;
    };
    std::printf("circuits %d\n", options_.circuits);
    std::printf("window %d\n", options_.window);
    std::printf("setup_ms %.1f\n", setupMs_);
    std::printf("frames_expected %ld\n", flowTotal_);
    // Drain frames are held out of this figure and printed separately below.
    std::printf("frames_delivered %ld\n", std::min(delivered_, flowTotal_));
    std::printf("frames_per_s %.0f\n", counted > 0 && span > 0 ? static_cast<double>(counted) / span : 0.0);
    std::printf("duplicates %ld\n", duplicates_);
    std::printf("duplicates_per_frame %.3f\n", perFrame(to_.duplicates - from_.duplicates));
    // Messages each way per frame delivered: the I/O a frame costs on either side.
    std::printf("msgs_to_peer_per_frame %.3f\n", perFrame(to_.framesOut - from_.framesOut));
    std::printf("msgs_from_peer_per_frame %.3f\n", perFrame(to_.framesIn - from_.framesIn));
    std::printf("refusals %ld\n", refusals_);
    std::printf("rejects %ld\n", rejects_);
    std::printf("frames_bad %ld\n", bad_);
    std::printf("frames_out_of_order %ld\n", outOfOrder_);
    // Relies on drain and done being the last phases in Phase. drainTotal_ is set only on entering
    // the drain, so earlier stops are measured against the flow.
    const long expected = phase_ >= Phase::Drain ? drainTotal_ : flowTotal_;
    std::printf("frames_lost %ld\n", std::max(0L, expected - delivered_));
    PrintCpuFigures(cpuFrom_, cpuTo_);
    if (peakRss_ >= 0)
        std::printf("peak_rss_kb %ld\n", peakRss_);
    if (flowRss_ >= 0)
        std::printf("rss_kb_after_flow %ld\n", flowRss_);
    if (options_.fill && !options_.echo) {
        std::printf("full_circuits %ld\n", refusedCircuits_);
        std::printf("full_queued_frames %ld\n", queuedAtFull_);
        std::printf("full_discarded %ld\n", discarded_);
        std::printf("drain_frames_delivered %ld\n", std::max(0L, delivered_ - flowTotal_));
        if (fullRss_ >= 0) {
            std::printf("full_rss_kb %ld\n", fullRss_);
            std::printf("full_peak_rss_kb %ld\n", fullPeakRss_);
        }
    }
    std::fflush(stdout);
}

}  // namespace kestrel::bench
