#pragma once
// The configuration block of the log: the values the node runs on, one line each, written from the
// rows of the settings table that have a block line, in the block's own order.
#include "host/Settings.h"
#include "log/Logger.h"
#include "node/NodeTables.h"

namespace kestrel {

// The tables are those built from the settings: the modes' lines come from them.
void WriteConfigurationBlock(const Logger& log, const Settings& settings, const NodeTables& tables);

}  // namespace kestrel
