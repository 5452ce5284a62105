#pragma once
// PortTable: the engine's radio ports as it reported them on the current connection: names,
// parameters, heard lists, and the stations each port heard in raw frames; and the console's
// listings of them. Ports are the node's 1-based numbers; the table holds 16 whatever the engine
// announces.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/HeardList.h"
#include "log/Logger.h"
#include "platform/EventLoop.h"

namespace kestrel {

class PortTable {
public:
    static constexpr int MaxPorts = 16;
    static constexpr int MaxHeard = 20;

    struct Port {
        std::string name;
        bool active = false;
        std::array<std::uint8_t, 8> parameters{};
        int bytesCount = 0;
        std::array<std::string, MaxHeard> heard;  // the engine's answers to the heard-list request
        // Whether the engine answered that request on this connection; until then the port's own
        // list of what it heard in raw frames is shown.
        bool heardAnswered = false;
        HeardList stations;
    };
    static_assert(HeardList::Capacity == MaxHeard);

    // Lines go through the link's log; the loop's clock dates the stations heard.
    PortTable(const Logger& log, const EventLoop& loop);

    // A new connection: names and heard lists are forgotten; parameters and bytes count keep
    // their last values until the engine reports again.
    void Reset();

    // The port list "count;name;name;...": the ports it names, or -1 when its count is no number.
    int ReadPortList(std::string_view data);
    void ReadParameters(int port, std::string_view data);
    // One answer to the heard-list request; any answer, an empty one too, makes the engine's
    // list the port's from now on.
    void ReadHeardEntry(int port, bool named, std::string_view text);
    // The source of a raw frame heard on the port, at nowMs.
    void Hear(int port, std::string_view frame, std::int64_t nowMs);

    // The ports the engine announced, as the listings count them (0 to 16).
    int Count() const { return count_; }
    // Whether the engine's port list came on this connection: until then Count is the most the
    // table holds, and no port number is known to be beyond the engine's.
    bool Listed() const { return listed_; }
    // A port the engine's list does not hold; none is, before the list comes.
    bool Missing(int port) const { return listed_ && (port < 1 || port > count_); }
    const Port& operator[](int port) const { return ports_[static_cast<std::size_t>(port - 1)]; }

    std::string ListPort() const;
    std::string ListHeard(int port) const;
    std::string ListParm(int port) const;
    // The name of a port the engine reported; empty for any other number.
    std::string GetPort(int port) const;

private:
    int reportedPorts() const;
    bool holds(int port) const { return port >= 1 && port <= MaxPorts; }

    const Logger& log_;
    const EventLoop& loop_;
    std::array<Port, MaxPorts> ports_{};
    int count_ = MaxPorts;
    bool listed_ = false;
};

}  // namespace kestrel
