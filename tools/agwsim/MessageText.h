#pragma once
// One readable line for a message, as the simulator program logs traffic:
// kind, port, PID, calls, data length, then the data as text, a decoded frame or hex bytes.
#include <string>

#include "agwsim/SimMessage.h"

namespace kestrel::sim {

std::string DescribeMessage(const SimMessage& message);

}  // namespace kestrel::sim
