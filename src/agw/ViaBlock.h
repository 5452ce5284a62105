#pragma once
// The via block of the engine's unproto-with-path message (kind V): a count byte, then a
// zero-filled 10-byte field per call. Pure.
#include <string>
#include <string_view>

namespace kestrel::agw {

// From calls separated by blanks: at most eight, each cut to nine characters (a field keeps one
// terminating zero). Empty when the text holds no call.
std::string BuildViaBlock(std::string_view via);

// The calls of the via block data begins with, appended to out each after a ',' (as the monitor
// notation writes a path), their bytes below 0x20 and from 0x7F up as <0xNN>. Returns the block's
// length, where the text after it begins; a block cut short is read as far as it goes.
std::size_t AppendViaCalls(std::string& out, std::string_view data);

}  // namespace kestrel::agw
