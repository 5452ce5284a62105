#pragma once
// CircuitTable: the hop-to-hop circuit table of mode SMART. It follows every connection that a station sets
// up through the node as a digipeater and, once the called station has accepted, has two virtual
// TNCs acknowledge the connection's frames on each radio hop. Up to 100 circuits; frames that set
// up or end a connection, UI frames and frames of unknown circuits are never taken.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agw/Senders.h"
#include "ax25/Frame.h"
#include "digi/RepeaterStages.h"
#include "log/Logger.h"
#include "node/Listings.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "smart/CircuitEnd.h"
#include "smart/CircuitKey.h"

namespace kestrel {

class CircuitTable : public CircuitOffer, public CircuitListing {
public:
    static constexpr int MaxCircuits = 100;

    // The values are the numbers the L listing shows ("St(4)").
    enum class CircuitState : std::uint8_t { Free = 0, Allocated = 1, Established = 4 };

    struct Circuit {
        CircuitState state = CircuitState::Free;
        smart::Station caller;  // port 0 in a free block
        smart::Station called;
        std::unique_ptr<CircuitEnd> callerEnd;  // faces the calling station
        std::unique_ptr<CircuitEnd> calledEnd;  // faces the called station
        std::int32_t countdown = 0;             // killer ticks left
    };

    CircuitTable(EventLoop& loop, FrameSender& sender);
    ~CircuitTable() override;
    CircuitTable(const CircuitTable&) = delete;
    CircuitTable& operator=(const CircuitTable&) = delete;

    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    void SetActive(std::uint8_t flag);
    // A frame the digipeat policy would repeat in mode SMART; true when a circuit took it.
    bool Offer(int inPort, int outPort, const ax25::FrameView& frame) override;
    // The circuit between the two stations, either way round, as its block number (from 1; 0 is
    // none); a find starts the circuit's killer countdown again.
    int Find(int inPort, std::string_view from, std::string_view to, int outPort);
    // The console's RESET: 1 to 100 end that circuit, other numbers nothing.
    void Reset(int block) override;
    // The console's L: one line per circuit in use.
    std::string List() const override;

    std::uint8_t Active = 0;
    std::int32_t FRACK = 15000;
    std::int32_t T3 = 30000;
    std::uint8_t MAXFRAME = 3;
    CircuitEnd::HandOver HandOverWay = CircuitEnd::HandOver::Eager;
    std::int32_t KillerInterval = 60000;
    std::int32_t KeepTicks = 5;

    // Block n is entry n - 1.
    const std::array<Circuit, MaxCircuits>& Circuits() const { return circuits_; }
    Timer* KillerTimer() const { return killer_.get(); }

private:
    // The lowest free block, taken for the two stations; 0 when none is free.
    int insert(const smart::Station& caller, const smart::Station& called);
    void endCircuit(int number);
    // A new virtual TNC with this table's settings, for the station.
    std::unique_ptr<CircuitEnd> makeEnd(const smart::Station& station);
    // Unhooks the two ends from each other and releases them, switched off first when asked.
    void releaseEnds(Circuit& circuit, bool switchOff);
    void clearCircuit(int number);
    // The index holds the key of every block in use.
    void unindex(int number);
    void killerTick();

    Logger log_;
    EventLoop& loop_;
    FrameSender& sender_;
    std::array<Circuit, MaxCircuits> circuits_{};
    std::unordered_map<smart::CircuitKey, int, smart::CircuitKeyHash> index_;
    std::unique_ptr<Timer> killer_;
};

}  // namespace kestrel
