#pragma once
// BeaconComposer: the text of each beacon. In verbose mode the beacon text is followed by one
// line per configured listener (call, ports and what it serves); otherwise it goes out as it is.
#include <string>

#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

class BeaconComposer {
public:
    BeaconComposer(const Logger& log, const ListenerTable& listeners, bool verbose);

    // The text one port's beacon carries, with the line every beacon leaves in the node's log.
    std::string TextFor(const std::string& text) const;
    std::string Compose(const std::string& text) const;

private:
    const Logger& log_;
    const ListenerTable& listeners_;
    bool verbose_;
};

}  // namespace kestrel
