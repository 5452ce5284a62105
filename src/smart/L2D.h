#pragma once
// TL2D: the hop-to-hop circuit table of mode SMART. It follows every connection that a station sets
// up through the node as a digipeater and, once the called station has accepted, has two virtual
// TNCs acknowledge the connection's frames on each radio hop. Up to 100 circuits; frames that set
// up or end a connection, UI frames and frames of unknown circuits are never taken.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "agw/AGWL2.h"
#include "digi/L2Digi.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/TTimer.h"
#include "smart/VL2TNC.h"

namespace kestrel {

class TL2D : public Logger {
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
        std::unique_ptr<TVL2TNC> lpFrom;  // faces the calling station
        std::int32_t portB = 0;
        std::string callB;
        std::unique_ptr<TVL2TNC> lpTo;  // faces the called station
        std::int32_t countdown = 0;     // killer ticks left
    };

    explicit TL2D(EventLoop& loop);
    ~TL2D();
    TL2D(const TL2D&) = delete;
    TL2D& operator=(const TL2D&) = delete;

    void SetActive(std::uint8_t flag);
    // A frame the digipeat policy would repeat in mode SMART; true when a circuit took it.
    bool Post(TL2Digi& engine, TL2& link, int inPort, int outPort, const std::string& frame);
    // Block numbers count from 1; 0 is none.
    int Get(int inPort, const std::string& from, const std::string& to, int outPort);
    int Isrt(TL2& link, int portA, const std::string& callA, int portB, const std::string& callB);
    void DestroyLink(int block);
    // The console's RESET: 1 to 100 end that circuit, other numbers nothing.
    void Reset(int block);
    // The console's L: one line per circuit in use.
    std::string List() const;

    std::uint8_t Active = 0;
    std::int32_t FRACK = 15000;
    std::int32_t T3 = 30000;
    std::uint8_t MAXFRAME = 3;
    std::int32_t KillerInterval = 60000;
    std::int32_t KeepTicks = 5;
    std::array<ControlBlock, MaxCircuits> Blocks{};  // Blocks[0] is block 1

    TTimer* KillerTimer() const { return killer_.get(); }

private:
    // A new virtual TNC with this table's settings, for the station on the port.
    std::unique_ptr<TVL2TNC> makeEnd(TL2& link, const std::string& call, int port);
    // Unhooks the two ends from each other and releases them, switched off first when asked.
    void releaseEnds(ControlBlock& block, bool switchOff);
    void clearBlock(ControlBlock& block);
    void KillerTick();

    EventLoop& loop_;
    std::unique_ptr<TTimer> killer_;
};

}  // namespace kestrel
