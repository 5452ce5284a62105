#pragma once
// BeaconComposer: the host's beacon hook. In verbose mode the beacon text is followed by one line
// per configured listener (call, ports and what it serves); otherwise the text goes out as it is.
#include <string>

#include "agw/EngineLink.h"
#include "beacon/Beacon.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

class BeaconComposer {
public:
    BeaconComposer(const Logger& log, const ListenerTable& listeners, bool verbose);

    // Composes the port's text and posts it through the beacon.
    void OnBeacon(Beacon& beacon, EngineLink* link, int port, const std::string& from, const std::string& id,
                  const std::string& via, const std::string& text) const;
    std::string Compose(const std::string& text) const;

private:
    const Logger& log_;
    const ListenerTable& listeners_;
    bool verbose_;
};

}  // namespace kestrel
