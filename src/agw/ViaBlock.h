#pragma once
// The via block of the engine's unproto-with-path message (kind V): a count byte, then a
// zero-filled 10-byte field per call. Pure.
#include <string>
#include <string_view>

namespace kestrel::agw {

// From calls separated by blanks: at most eight, each cut to nine characters (a field keeps one
// terminating zero). Empty when the text holds no call.
std::string BuildViaBlock(std::string_view via);

}  // namespace kestrel::agw
