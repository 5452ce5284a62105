#include "smart/CircuitTable.h"

#include "smart/DecodeTrace.h"
#include "text/Hex.h"

namespace kestrel {

namespace {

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
    out += std::to_string(end.VA);
    out += " R";
    out += std::to_string(end.VR);
    out += '-';
    out += end.OwnBusy != 0 ? "TRUE" : "FALSE";
    out += ") ";
}

}  // namespace

CircuitTable::CircuitTable(EventLoop& loop, FrameSender& sender)
    : log_("NOT", 1, "TL2DLOG"), loop_(loop), sender_(sender)
{
    log_.PutLog(1, "{L2D} Master Hop-To-Hop Circuit Tables Created");
}

CircuitTable::~CircuitTable()
{
    try {
        log_.PutLog(1, "{L2D} Destroy Smart Circuits");
        if (killer_) {
            killer_->SetEnabled(false);
            killer_.reset();
        }
        for (int number = 1; number <= MaxCircuits; ++number) {
            ControlBlock& block = Blocks[number - 1];
            if (block.lpFrom)
                log_.PutLog(1, "{L2D} Destroying Control Block(", number, ")");
            releaseEnds(block, false);
            clearBlock(block);
        }
    } catch (...) {
        // Nothing may leave a destructor; the blocks release their ends themselves.
    }
}

void CircuitTable::SetActive(std::uint8_t flag)
{
    try {
        Active = flag;
        if (flag == 0)
            return;
        log_.PutLog(1, "{L2D} Table Initialized");
        for (ControlBlock& block : Blocks)
            clearBlock(block);
        killer_ = std::make_unique<Timer>(loop_, KillerInterval, true);
        killer_->OnTimer = [this] { KillerTick(); };
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on module SetActive");
    }
}

bool CircuitTable::Offer(int inPort, int outPort, const ax25::FrameView& frame)
{
    try {
        using Kind = ax25::FrameKind;
        smart::TraceDecode(log_, frame);
        const std::string from = frame.Source().Text();
        const std::string to = frame.Destination().Text();
        const Kind type = frame.Kind();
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
            if (Get(inPort, from, to, outPort) == 0) {
                log_.PutLog(3, "{L2D} AX.25 not found, creating it");
                const int created = Isrt(inPort, from, outPort, to);
                if (created == 0) {
                    log_.PutLog(1, "{L2D} <SABM> Can not create Virtual TNCs <PassThru>");
                    return false;
                }
                log_.PutLog(3, "{L2D} Storing Header for TO");
                log_.DumpHex(3, frame.Bytes());
                Blocks[created - 1].lpTo->SetTemplate(frame);
                // The SABM itself is repeated by the engine.
                return false;
            }
        }
        const int number = Get(inPort, from, to, outPort);
        if (number == 0) {
            log_.PutLog(3, "{L2D} AX.25 L2D Circuit not found passthru frame");
            return false;
        }
        ControlBlock& block = Blocks[number - 1];
        if (type == Kind::DISC || type == Kind::DM || type == Kind::FRMR) {
            log_.PutLog(3, "{L2D} DISC/DM/FRMR Detected Destroying Hop-To-Hop Link");
            DestroyLink(number);
            return false;
        }
        if (type == Kind::UA) {
            // Only the called station's UA opens the circuit; the UA itself is repeated all the same.
            if (from == block.callB && block.lpFrom && block.lpTo) {
                log_.PutLog(3, "{L2D} To->From with UA Starting");
                block.lpFrom->State = CircuitEnd::LAPB_CONNECTED;
                block.lpTo->State = CircuitEnd::LAPB_CONNECTED;
                block.flag = Established;
                block.lpFrom->SetTemplate(frame);
            }
            return false;
        }
        if (!isLinkTraffic(type)) {
            log_.PutLog(3, "{L2D} Unknown frame type (", ax25::KindText(type), "), discarded");
            return false;
        }
        if (block.flag != Established || !block.lpFrom || !block.lpTo) {
            log_.PutLog(3, "{L2D} Link not established yet, passthru frame");
            return false;
        }
        if (from == block.callA) {
            log_.PutLog(3, "{L2D} From->To Frame, Posted at lpFrom");
            block.lpFrom->Post(frame);
        } else {
            log_.PutLog(3, "{L2D} To->From Frame, Posted at lpTo");
            block.lpTo->Post(frame);
        }
        return true;
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on Module Post");
        return false;
    }
}

int CircuitTable::Get(int inPort, const std::string& from, const std::string& to, int outPort)
{
    try {
        if (Active == 0) {
            log_.PutLog(1, "{L2D} Master AX25 Table not active");
            return 0;
        }
        for (int number = 1; number <= MaxCircuits; ++number) {
            ControlBlock& block = Blocks[number - 1];
            if (block.flag == Free)
                continue;
            const bool sameWay =
                block.callA == from && block.callB == to && block.portA == inPort && block.portB == outPort;
            const bool otherWay =
                block.callA == to && block.callB == from && block.portA == outPort && block.portB == inPort;
            if (sameWay || otherWay) {
                block.countdown = KeepTicks;
                return number;
            }
        }
        log_.PutLog(4, "{L2D} Not Found");
        return 0;
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on module Get");
        return 0;
    }
}

std::unique_ptr<CircuitEnd> CircuitTable::makeEnd(const std::string& call, int port)
{
    auto end = std::make_unique<CircuitEnd>(loop_, sender_);
    end->Log().CopySettings(log_);
    end->Call = call;
    end->T1 = FRACK;
    end->T3 = T3;
    end->Window = MAXFRAME;
    end->State = CircuitEnd::LAPB_DISCONNECTED;
    end->Port = port;
    return end;
}

int CircuitTable::Isrt(int portA, const std::string& callA, int portB, const std::string& callB)
{
    ControlBlock* taken = nullptr;
    try {
        if (Active == 0) {
            log_.PutLog(3, "{L2D} Master AX25 Table not active");
            return 0;
        }
        for (int number = 1; number <= MaxCircuits; ++number) {
            ControlBlock& block = Blocks[number - 1];
            if (block.flag != Free)
                continue;
            taken = &block;
            block.flag = Allocated;
            block.callA = callA;
            block.portA = portA;
            block.lpFrom = makeEnd(callA, portA);
            block.callB = callB;
            block.portB = portB;
            block.lpTo = makeEnd(callB, portB);

            CircuitEnd* fromEnd = block.lpFrom.get();
            CircuitEnd* toEnd = block.lpTo.get();
            fromEnd->Partner = toEnd;
            toEnd->Partner = fromEnd;
            block.countdown = KeepTicks;
            // What one end accepts in sequence from its station is queued at the other end for the
            // other station. The ends are unhooked before either is released.
            toEnd->OnData = [fromEnd](CircuitEnd& self, int ns, std::string_view frame, std::uint8_t& busy) {
                fromEnd->Store(self, ns, frame, busy);
            };
            fromEnd->OnData = [toEnd](CircuitEnd& self, int ns, std::string_view frame, std::uint8_t& busy) {
                toEnd->Store(self, ns, frame, busy);
            };
            toEnd->SetActive(1);
            fromEnd->SetActive(1);
            return number;
        }
        log_.PutLog(1, "{L2D} Not Free entry Found to be allocated");
        return 0;
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on module Isrt");
        // A half-made circuit is never left behind: its frames then pass as they would without one.
        if (taken) {
            try {
                releaseEnds(*taken, true);
                clearBlock(*taken);
            } catch (...) {
            }
        }
        return 0;
    }
}

void CircuitTable::DestroyLink(int number)
{
    try {
        log_.PutLog(3, "{L2D} <DestroyLink>");
        if (!isBlockNumber(number) || (!Blocks[number - 1].lpFrom && !Blocks[number - 1].lpTo)) {
            // A free block has nothing to end; the console's RESET of its number shows this line.
            log_.PutLog(3, "{L2D} Exception on module DestroyLink");
            return;
        }
        ControlBlock& block = Blocks[number - 1];
        block.flag = Free;
        releaseEnds(block, false);
        block.callA.clear();
        block.callB.clear();
        block.portA = 0;
        block.portB = 0;
    } catch (...) {
        log_.PutLog(3, "{L2D} Exception on module DestroyLink");
    }
}

void CircuitTable::Reset(int block)
{
    if (isBlockNumber(block))
        DestroyLink(block);
}

std::string CircuitTable::List() const
{
    std::string out;
    try {
        for (int number = 1; number <= MaxCircuits; ++number) {
            const ControlBlock& block = Blocks[number - 1];
            if (block.portA == 0)
                continue;
            out += "Pid(" + std::to_string(number) + ") ";
            out += "(" + std::to_string(block.portA) + ":" + block.callA + ")->";
            out += "(" + std::to_string(block.portB) + ":" + block.callB + ") ";
            out += "St(" + std::to_string(block.flag) + ") ";
            if (block.lpFrom) {
                out += "From";
                appendEnd(out, *block.lpFrom);
            }
            if (block.lpTo) {
                out += "To";
                appendEnd(out, *block.lpTo);
            }
            out += '\r';
        }
    } catch (...) {
        log_.PutLog(1, "{L2D} Exception on module List");
    }
    return out;
}

void CircuitTable::releaseEnds(ControlBlock& block, bool switchOff)
{
    // Unhooked first: each end holds its partner's address, in Partner and in its OnData handler.
    for (CircuitEnd* end : {block.lpFrom.get(), block.lpTo.get()}) {
        if (end) {
            end->Partner = nullptr;
            end->OnData = nullptr;
        }
    }
    for (std::unique_ptr<CircuitEnd>* end : {&block.lpFrom, &block.lpTo}) {
        if (*end) {
            if (switchOff)
                (*end)->SetActive(0);
            end->reset();
        }
    }
}

void CircuitTable::clearBlock(ControlBlock& block)
{
    block.flag = Free;
    block.portA = 0;
    block.portB = 0;
    block.callA.clear();
    block.callB.clear();
    block.countdown = KeepTicks;
    releaseEnds(block, true);
}

void CircuitTable::KillerTick()
{
    log_.PutLog(3, "{L2D} Killer Timer Tick Activated");
    for (int number = 1; number <= MaxCircuits; ++number) {
        // Each block on its own: a failure in one never spares the others their time-out.
        try {
            ControlBlock& block = Blocks[number - 1];
            if (block.countdown > 0) {
                --block.countdown;
                if (block.countdown > 0)
                    continue;
            }
            if (block.flag != Free) {
                log_.PutLog(3, "{L2D} Timeout on Control Block(", number, ")");
                releaseEnds(block, false);
            }
            clearBlock(block);
        } catch (...) {
            log_.PutLog(1, "{L2D} Exception on module KillerTick");
        }
    }
    if (killer_)
        killer_->SetEnabled(true);
}

}  // namespace kestrel
