/*
 * Keeps a fixed array of circuit blocks and an index from station pairs to block numbers, and
 * decides whether a frame offered to it is taken by a virtual TNC or left to the engine. A SABM
 * between unknown stations takes a free block with two paired ends, the called station's UA starts
 * both, and from then on link traffic goes to the end facing its sender. DISC, DM, FRMR, a reset
 * or the killer's countdown frees the block. Block n is entry n - 1, and 0 means no circuit. Find
 * and insert give 0 until SetActive gets a nonzero flag.
 */
#include "smart/CircuitTable.h"

#include "smart/DecodeTrace.h"

namespace kestrel {

namespace {

using smart::CircuitKey;
using smart::Station;

// Guards the array access at number - 1: 1 maps to entry 0 and 100 to entry 99, while 0, which
// stands for no circuit, is refused.
bool isBlockNumber(int block)
{
    return block >= 1 && block <= CircuitTable::MaxCircuits;
}

// The kinds a virtual TNC acknowledges; every other kind is left to the engine.
bool isLinkTraffic(ax25::FrameKind kind)
{
    using Kind = ax25::FrameKind;
    return kind == Kind::I || kind == Kind::RR || kind == Kind::RNR || kind == Kind::REJ;
}

// A virtual TNC's line in the circuit list: "[S" V(A) " R" V(R) "-" own busy ") ".
void appendEnd(std::string& out, const CircuitEnd& end)
{
    out += "[S";
    out += std::to_string(end.VA());
    out += " R";
    out += std::to_string(end.VR());
    out += '-';
    out += end.OwnBusy() ? "TRUE" : "FALSE";
    out += ") ";
}

}  // namespace

// The table starts inactive: Active is 0 and there is no killer timer until SetActive gets a
// nonzero flag.
CircuitTable::CircuitTable(EventLoop& loop, FrameSender& sender)
    : log_("NOT", 1, "TL2DLOG"), loop_(loop), sender_(sender)
{
    log_.PutLog(1, "{L2D} Master Hop-To-Hop Circuit Tables Created");
}

CircuitTable::~CircuitTable()
{
    try {
        log_.PutLog(1, "{L2D} Destroy Smart Circuits");
        // The timer's callback holds this table's address, so it is stopped and destroyed before
        // the blocks are taken down.
        if (killer_) {
            killer_->SetEnabled(false);
            killer_.reset();
        }
        for (int number = 1; number <= MaxCircuits; ++number) {
            Circuit& circuit = circuits_[number - 1];
            if (circuit.callerEnd)
                log_.PutLog(1, "{L2D} Destroying Control Block(", number, ")");
            // The ends are released here without being switched off first; clearCircuit then finds
            // both pointers null, and its own release has nothing left to do.
            releaseEnds(circuit, false);
            clearCircuit(number);
        }
    } catch (...) {
        // Nothing may leave a destructor; the circuits release their ends themselves.
    }
}

void CircuitTable::SetActive(std::uint8_t flag)
{
    log_.Guard("{L2D} Exception on module SetActive", [&] {
        // A zero flag only makes Find and insert refuse. Blocks in use, the index and a running
        // killer timer stay as they are.
        Active = flag;
        if (flag == 0)
            return;
        // Activating clears the blocks even when circuits are in use, so a second activation drops
        // the existing ones. A new timer then replaces the previous one.
        log_.PutLog(1, "{L2D} Table Initialized");
        for (int number = 1; number <= MaxCircuits; ++number)
            clearCircuit(number);
        killer_ = std::make_unique<Timer>(loop_, KillerInterval, true);
        killer_->OnTimer = [this] { killerTick(); };
    });
}

// Runs the tests from the cheapest refusal to the hand-over. False leaves the frame to the engine,
// and true comes solely from the last step, after an end has been given the frame.
bool CircuitTable::Offer(int inPort, int outPort, const ax25::FrameView& frame)
{
    return log_.Guard("{L2D} Exception on Module Post", false, [&] {
        using Kind = ax25::FrameKind;
        smart::TraceDecode(log_, frame);
        // Each call decoded once, held in place: finding the circuit builds no string.
        const ax25::Call source = frame.Source();
        const ax25::Call destination = frame.Destination();
        // The views read the text held by source and destination, so those two locals must live as
        // long as from and to are used.
        const std::string_view from = source.View();
        const std::string_view to = destination.View();
        const Kind type = frame.Kind();
        // The level is asked first so that the field text is not built for a frame when nobody
        // logs it.
        if (log_.Logs(3))
            log_.PutLog(3, "{L2D} " + smart::FrameFields(inPort, outPort, frame));
        if (frame.Class() == ax25::FrameClass::I && frame.Pid() != 0xF0) {
            log_.PutLog(3, "{L2D} Non Layer 2 AX.25, passthru");
            return false;
        }
        if (type == Kind::UI) {
            log_.PutLog(3, "{L2D} UNPROTO, passthru");
            return false;
        }
        if (type == Kind::SABM) {
            log_.PutLog(3, "{L2D} <SABM> Detected");
            // A SABM for a circuit already in the index makes no second block. It goes on to the
            // lookup below and leaves at the isLinkTraffic test.
            if (Find(inPort, from, to, outPort) == 0) {
                log_.PutLog(3, "{L2D} AX.25 not found, creating it");
                const int created = insert({inPort, std::string(from)}, {outPort, std::string(to)});
                if (created == 0) {
                    log_.PutLog(1, "{L2D} <SABM> Can not create Virtual TNCs <PassThru>");
                    return false;
                }
                log_.PutLog(3, "{L2D} Storing Header for TO");
                log_.DumpHex(3, frame.Bytes());
                // The SABM travels towards the called station, so it becomes the template of the
                // end facing that station. The UA, travelling the other way, later does the same
                // for the caller's end.
                circuits_[created - 1].calledEnd->SetTemplate(frame);
                // The SABM itself is repeated by the engine.
                return false;
            }
        }
        const int number = Find(inPort, from, to, outPort);
        if (number == 0) {
            log_.PutLog(3, "{L2D} AX.25 L2D Circuit not found passthru frame");
            return false;
        }
        Circuit& circuit = circuits_[number - 1];
        // The block is freed at once, but the frame still passes, so the engine can repeat it to
        // the other station.
        if (type == Kind::DISC || type == Kind::DM || type == Kind::FRMR) {
            log_.PutLog(3, "{L2D} DISC/DM/FRMR Detected Destroying Hop-To-Hop Link");
            endCircuit(number);
            return false;
        }
        if (type == Kind::UA) {
            // Only the called station's UA opens the circuit; the UA itself is repeated all the same.
            if (from == circuit.called.call && circuit.callerEnd && circuit.calledEnd) {
                log_.PutLog(3, "{L2D} To->From with UA Starting");
                circuit.callerEnd->StartConnected();
                circuit.calledEnd->StartConnected();
                circuit.state = CircuitState::Established;
                circuit.callerEnd->SetTemplate(frame);
            }
            return false;
        }
        // Despite the word in the log line, false leaves the frame to the engine. A repeated SABM
        // of a known circuit ends up here.
        if (!isLinkTraffic(type)) {
            log_.PutLog(3, "{L2D} Unknown frame type (", ax25::KindText(type), "), discarded");
            return false;
        }
        // Until the UA has been seen the circuit is merely Allocated, and its frames pass as if
        // there were none.
        if (circuit.state != CircuitState::Established || !circuit.callerEnd || !circuit.calledEnd) {
            log_.PutLog(3, "{L2D} Link not established yet, passthru frame");
            return false;
        }
        // Find has matched both stations, so a sender that is not the caller is the called
        // station. The frame goes to the end that faces its sender, not to the end on the far
        // side.
        if (from == circuit.caller.call) {
            log_.PutLog(3, "{L2D} From->To Frame, Posted at lpFrom");
            circuit.callerEnd->Post(frame);
        } else {
            log_.PutLog(3, "{L2D} To->From Frame, Posted at lpTo");
            circuit.calledEnd->Post(frame);
        }
        return true;
    });
}

int CircuitTable::Find(int inPort, std::string_view from, std::string_view to, int outPort)
{
    return log_.Guard("{L2D} Exception on module Get", 0, [&] {
        if (Active == 0) {
            log_.PutLog(1, "{L2D} Master AX25 Table not active");
            return 0;
        }
        // Of sorts the two stations, so a frame from 1:AA to 2:BB and the answer from 2:BB to 1:AA
        // build the same key and find the same block.
        const auto found = index_.find(CircuitKey::Of({inPort, from}, {outPort, to}));
        if (found == index_.end()) {
            log_.PutLog(4, "{L2D} Not Found");
            return 0;
        }
        circuits_[found->second - 1].countdown = KeepTicks;
        return found->second;
    });
}

// The table's settings are handed over here and nowhere else, so a later change of FRACK, T3,
// MAXFRAME or HandOverWay is not passed on to ends already made. The end starts disconnected;
// Offer starts it connected on the UA.
std::unique_ptr<CircuitEnd> CircuitTable::makeEnd(const Station& station)
{
    auto end = std::make_unique<CircuitEnd>(loop_, sender_);
    end->Log().CopySettings(log_);
    end->SetCall(station.call);
    end->SetT1(FRACK);
    end->SetT3(T3);
    end->SetWindow(MAXFRAME);
    end->SetHandOver(HandOverWay);
    end->StartDisconnected();
    end->SetPort(station.port);
    return end;
}

int CircuitTable::insert(const Station& caller, const Station& called)
{
    int taken = 0;
    try {
        if (Active == 0) {
            log_.PutLog(3, "{L2D} Master AX25 Table not active");
            return 0;
        }
        for (int number = 1; number <= MaxCircuits; ++number) {
            Circuit& circuit = circuits_[number - 1];
            if (circuit.state != CircuitState::Free)
                continue;
            // Noted before anything that can throw, so the handler below knows which block to
            // undo. It stays 0 when no block was touched.
            taken = number;
            circuit.state = CircuitState::Allocated;
            circuit.caller = caller;
            circuit.callerEnd = makeEnd(caller);
            circuit.called = called;
            circuit.calledEnd = makeEnd(called);
            // What one end accepts in sequence from its station is stored at the other end for the
            // other station.
            CircuitEnd::Pair(*circuit.callerEnd, *circuit.calledEnd);
            circuit.countdown = KeepTicks;
            // The ends are switched on once they are paired, and the index entry comes last, so
            // Find cannot return a half-made circuit.
            circuit.calledEnd->SetActive(true);
            circuit.callerEnd->SetActive(true);
            // Offer inserts only when Find found no circuit: a key is never in the index twice.
            index_[CircuitKey::Of(smart::StationKey(caller), smart::StationKey(called))] = number;
            return number;
        }
        log_.PutLog(1, "{L2D} Not Free entry Found to be allocated");
        return 0;
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on module Isrt");
        // A half-made circuit is never left behind: its frames then pass as they would without one.
        if (taken != 0) {
            // The clean-up has a handler of its own, so that a second failure still ends in
            // returning 0.
            try {
                releaseEnds(circuits_[taken - 1], true);
                clearCircuit(taken);
            } catch (...) {
            }
        }
        return 0;
    }
}

void CircuitTable::endCircuit(int number)
{
    // Logged at level 3, unlike the other failures: a RESET of a free block writes the same line.
    try {
        log_.PutLog(3, "{L2D} <DestroyLink>");
        if (!isBlockNumber(number) || (!circuits_[number - 1].callerEnd && !circuits_[number - 1].calledEnd)) {
            log_.PutLog(3, "{L2D} Exception on module DestroyLink");
            return;
        }
        Circuit& circuit = circuits_[number - 1];
        // Must come before the stations are emptied, because the key to erase is rebuilt from
        // them.
        unindex(number);
        circuit.state = CircuitState::Free;
        releaseEnds(circuit, false);
        circuit.caller = {};
        circuit.called = {};
    } catch (...) {
        log_.PutLog(3, "{L2D} Exception on module DestroyLink");
    }
}

// Numbers out of range stop here, before endCircuit would write its log lines for them.
void CircuitTable::Reset(int block)
{
    if (isBlockNumber(block))
        endCircuit(block);
}

// Builds one line per block whose caller port is not 0, such as "Pid(1) (1:AA)->(2:BB) St(4)
// From[S2 R3-FALSE) To[S3 R2-FALSE) " and a carriage return. The text is declared outside the
// guarded part, so lines finished before an exception are still returned.
std::string CircuitTable::List() const
{
    std::string out;
    log_.Guard("{L2D} Exception on module List", [&] {
        for (int number = 1; number <= MaxCircuits; ++number) {
            const Circuit& circuit = circuits_[number - 1];
            if (circuit.caller.port == 0)
                continue;
            out += "Pid(" + std::to_string(number) + ") ";
            out += "(" + std::to_string(circuit.caller.port) + ":" + circuit.caller.call + ")->";
            out += "(" + std::to_string(circuit.called.port) + ":" + circuit.called.call + ") ";
            out += "St(" + std::to_string(static_cast<int>(circuit.state)) + ") ";
            if (circuit.callerEnd) {
                out += "From";
                appendEnd(out, *circuit.callerEnd);
            }
            if (circuit.calledEnd) {
                out += "To";
                appendEnd(out, *circuit.calledEnd);
            }
            out += '\r';
        }
    });
    return out;
}

void CircuitTable::releaseEnds(Circuit& circuit, bool switchOff)
{
    // Unpairing comes first, so that neither end stays hooked to one already destroyed. Asking the
    // caller's end is enough: insert makes it first, so a pair never exists without it.
    if (circuit.callerEnd)
        circuit.callerEnd->Unpair();
    // The loop goes over the addresses of the block's own pointers, since reset must empty those.
    // Null ends are skipped, which makes a second call harmless.
    for (std::unique_ptr<CircuitEnd>* end : {&circuit.callerEnd, &circuit.calledEnd}) {
        if (*end) {
            if (switchOff)
                (*end)->SetActive(false);
            end->reset();
        }
    }
}

void CircuitTable::unindex(int number)
{
    const Circuit& circuit = circuits_[number - 1];
    const auto found =
        index_.find(CircuitKey::Of(smart::StationKey(circuit.caller), smart::StationKey(circuit.called)));
    // The entry is erased only if it names this block, so clearing one block cannot remove
    // another's key.
    if (found != index_.end() && found->second == number)
        index_.erase(found);
}

void CircuitTable::clearCircuit(int number)
{
    Circuit& circuit = circuits_[number - 1];
    // As in endCircuit, the key is rebuilt from the stations, so this precedes emptying them.
    unindex(number);
    circuit.state = CircuitState::Free;
    circuit.caller = {};
    circuit.called = {};
    circuit.countdown = KeepTicks;
    releaseEnds(circuit, true);
}

void CircuitTable::killerTick()
{
    log_.PutLog(3, "{L2D} Killer Timer Tick Activated");
    for (int number = 1; number <= MaxCircuits; ++number) {
        // Each block on its own: a failure in one never spares the others their time-out.
        log_.Guard("{L2D} Exception on module KillerTick", [&] {
            Circuit& circuit = circuits_[number - 1];
            // With KeepTicks 5 the count goes 4, 3, 2, 1 and returns each time; the fifth tick
            // without a Find reaches 0 and goes on to clear the block. An idle circuit thus lasts
            // between four and five timer intervals.
            if (circuit.countdown > 0) {
                --circuit.countdown;
                if (circuit.countdown > 0)
                    return;
            }
            if (circuit.state != CircuitState::Free) {
                log_.PutLog(3, "{L2D} Timeout on Control Block(", number, ")");
                releaseEnds(circuit, false);
            }
            // Free blocks are cleared as well, which merely sets their countdown back to
            // KeepTicks.
            clearCircuit(number);
        });
    }
    if (killer_)
        killer_->SetEnabled(true);
}

}  // namespace kestrel
