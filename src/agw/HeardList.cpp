#include "agw/HeardList.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

namespace {

constexpr std::uint8_t SsidBits = 0x1E;
constexpr std::size_t CallLength = 6;
constexpr std::size_t EntryCallWidth = 10;

// At least one upper-case letter or digit shifted left by one, blanks only after the last of them.
bool isCallField(std::string_view address)
{
    std::size_t length = 0;
    for (std::size_t i = 0; i < CallLength; ++i) {
        const auto byte = static_cast<std::uint8_t>(address[i]);
        const char c = static_cast<char>(byte >> 1);
        if ((byte & 0x01) != 0)
            return false;
        if (c == ' ')
            continue;
        if (length != i || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
        ++length;
    }
    return length > 0;
}

// The seven bytes as one number, loaded straight into a register (bytes put together on the stack
// and read back as one would make the read wait for the writes).
std::uint64_t addressKey(const char* bytes)
{
    std::uint32_t low = 0;
    std::uint16_t middle = 0;
    std::memcpy(&low, bytes, sizeof low);
    std::memcpy(&middle, bytes + sizeof low, sizeof middle);
    const auto last = static_cast<std::uint8_t>(bytes[CallLength]);
    return low | std::uint64_t{middle} << 32 | std::uint64_t{last} << 48;
}

}  // namespace

bool HeardList::Hear(std::string_view address, std::int64_t nowMs)
{
    if (address.size() != AddressSize)
        return false;
    // The station's key: its address with the last byte reduced to the SSID bits.
    const std::uint64_t key = addressKey(address.data()) & ~(std::uint64_t{0xFF & ~SsidBits} << 48);

    std::size_t at = 0;
    while (at < count_ && addressKey(entries_[at].address.data()) != key)
        ++at;
    if (at == count_) {
        // Only a station not listed yet is checked: the listed ones passed.
        if (!isCallField(address))
            return false;
        // It takes a free slot or the oldest one.
        if (count_ < Capacity)
            ++count_;
        at = count_ - 1;
    }
    // The entries newer than it move one back; the station heard last, heard again, moves nothing.
    std::copy_backward(entries_.begin(), entries_.begin() + at, entries_.begin() + at + 1);
    Entry& heard = entries_[0];
    std::memcpy(heard.address.data(), address.data(), CallLength);
    heard.address[CallLength] = static_cast<char>(static_cast<std::uint8_t>(address[CallLength]) & SsidBits);
    heard.heardMs = nowMs;
    return true;
}

std::string HeardEntryText(std::string_view call, std::time_t heardAt)
{
    std::string text(call);
    if (text.size() < EntryCallWidth)
        text.resize(EntryCallWidth, ' ');
    std::tm local{};
    if (localtime_r(&heardAt, &local) == nullptr)
        return text;
    char time[32];
    text.append(time, std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local));
    return text;
}

}  // namespace kestrel
