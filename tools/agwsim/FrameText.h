#pragma once
// The simulator reads and shows frames in the shared monitor notation, under its own namespace.
#include "frametext/FrameText.h"

namespace kestrel::sim {

using frametext::FrameAddress;
using frametext::FrameFromText;
using frametext::FrameToText;
using frametext::ParsedFrame;
using frametext::ParseFrame;

}  // namespace kestrel::sim
