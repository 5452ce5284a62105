#pragma once
// The simulator reads and shows frames in the shared monitor notation, under its own namespace.
#include "ax25/FrameText.h"

namespace kestrel::sim {

using ax25::FrameAddress;
using ax25::FrameFromText;
using ax25::FrameToText;
using ax25::ParsedFrame;
using ax25::ParseFrame;

}  // namespace kestrel::sim
