/*
 * Converts a typed path to the engine's via block and back to text: "WIDE1-1 WIDE2-1" becomes a
 * byte 2 and two fields, 21 bytes.
 */
#include "agw/ViaBlock.h"

#include <algorithm>
#include <cstring>

#include "ax25/FrameText.h"
#include "text/TextHelpers.h"

namespace kestrel::agw {

namespace {

constexpr std::size_t FieldSize = 10;
constexpr std::size_t CallMax = FieldSize - 1;
constexpr std::size_t CallsMax = 8;

}  // namespace

std::string BuildViaBlock(std::string_view via)
{
    std::string rest(via);
    std::string fields;
    std::size_t count = 0;
    while (!rest.empty() && count < CallsMax) {
        const std::string word = NextWord(rest);
        // Blanks alone can yield an empty word, which must not use up one of the eight places.
        if (word.empty())
            continue;
        fields += PadRight(word.substr(0, CallMax), FieldSize, '\0');
        ++count;
    }
    if (count == 0)
        return {};
    return static_cast<char>(count) + fields;
}

std::size_t AppendViaCalls(std::string& out, std::string_view data)
{
    if (data.empty())
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<unsigned char>(data[0]), CallsMax);
    // A count of 2 announces 21 bytes; with only 15 there, the second field is read from its 4
    // bytes and 15 is returned.
    const std::size_t length = std::min(data.size(), 1 + count * FieldSize);
    for (std::size_t at = 1; at < length; at += FieldSize) {
        const std::string_view field = data.substr(at, std::min(FieldSize, length - at));
        out += ',';
        ax25::AppendEscaped(out, field.substr(0, ::strnlen(field.data(), field.size())));
    }
    return length;
}

}  // namespace kestrel::agw
