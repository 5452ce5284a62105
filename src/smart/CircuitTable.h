#pragma once
// CircuitTable: the hop-to-hop circuit table of mode SMART. It follows every connection that a station sets
// up through the node as a digipeater and, once the called station has accepted, has two virtual
// TNCs acknowledge the connection's frames on each radio hop. Up to 100 circuits; frames that set
// up or end a connection, UI frames and frames of unknown circuits are never taken.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "digi/RepeaterStages.h"
#include "log/Logger.h"
#include "node/Listings.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "smart/CircuitEnd.h"

namespace kestrel {

class CircuitTable : public CircuitOffer, public CircuitListing {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    static constexpr int MaxCircuits = 100;
    // Block flags.
    static constexpr std::uint8_t Free = 0;
    static constexpr std::uint8_t Allocated = 1;
    static constexpr std::uint8_t Established = 4;

    struct ControlBlock {
        std::uint8_t flag = Free;
        std::int32_t portA = 0;  // the calling station's port; 0 in a free block
        std::string callA;
        std::unique_ptr<CircuitEnd> lpFrom;  // faces the calling station
        std::int32_t portB = 0;
        std::string callB;
        std::unique_ptr<CircuitEnd> lpTo;  // faces the called station
        std::int32_t countdown = 0;     // killer ticks left
    };

    CircuitTable(EventLoop& loop, FrameSender& sender);
    ~CircuitTable() override;
    CircuitTable(const CircuitTable&) = delete;
    CircuitTable& operator=(const CircuitTable&) = delete;

    void SetActive(std::uint8_t flag);
    // A frame the digipeat policy would repeat in mode SMART; true when a circuit took it.
    bool Offer(int inPort, int outPort, const ax25::FrameView& frame) override;
    // Block numbers count from 1; 0 is none.
    int Get(int inPort, const std::string& from, const std::string& to, int outPort);
    int Isrt(int portA, const std::string& callA, int portB, const std::string& callB);
    void DestroyLink(int block);
    // The console's RESET: 1 to 100 end that circuit, other numbers nothing.
    void Reset(int block) override;
    // The console's L: one line per circuit in use.
    std::string List() const override;

    std::uint8_t Active = 0;
    std::int32_t FRACK = 15000;
    std::int32_t T3 = 30000;
    std::uint8_t MAXFRAME = 3;
    std::int32_t KillerInterval = 60000;
    std::int32_t KeepTicks = 5;
    std::array<ControlBlock, MaxCircuits> Blocks{};  // Blocks[0] is block 1

    Timer* KillerTimer() const { return killer_.get(); }

private:
    // A new virtual TNC with this table's settings, for the station on the port.
    std::unique_ptr<CircuitEnd> makeEnd(const std::string& call, int port);
    // Unhooks the two ends from each other and releases them, switched off first when asked.
    void releaseEnds(ControlBlock& block, bool switchOff);
    void clearBlock(ControlBlock& block);
    void KillerTick();

    EventLoop& loop_;
    FrameSender& sender_;
    std::unique_ptr<Timer> killer_;
};

}  // namespace kestrel
