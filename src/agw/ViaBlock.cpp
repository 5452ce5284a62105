#include "agw/ViaBlock.h"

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
        if (word.empty())
            continue;
        fields += PadRight(word.substr(0, CallMax), FieldSize, '\0');
        ++count;
    }
    if (count == 0)
        return {};
    return static_cast<char>(count) + fields;
}

}  // namespace kestrel::agw
