#pragma once
// The stations one radio port has heard, newest first, one entry per station. Every raw frame
// passes here, so recording keeps the raw source address in fixed storage and allocates nothing;
// the address becomes text only when the list is shown.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kestrel {

class HeardList {
public:
    // As many entries as an engine's heard list holds.
    static constexpr std::size_t Capacity = 20;
    static constexpr std::size_t AddressSize = 7;

    struct Entry {
        // The address as heard, its last byte reduced to the SSID bits: the C/R, H and end bits
        // differ from frame to frame of one station.
        std::array<char, AddressSize> address;
        std::int64_t heardMs;  // on the loop's clock

        std::string_view Address() const { return {address.data(), address.size()}; }
    };

    // Puts the station of this 7-byte AX.25 address first, heard at nowMs; the oldest entry leaves
    // a full list. Refused (false) when it is not an address of six shifted call characters.
    bool Hear(std::string_view address, std::int64_t nowMs);
    void Clear() { count_ = 0; }

    std::size_t Size() const { return count_; }
    // 0 is the station heard last.
    const Entry& operator[](std::size_t index) const { return entries_[index]; }

private:
    std::array<Entry, Capacity> entries_{};
    std::size_t count_ = 0;
};

// One line of the list: the call padded with blanks to 10 characters, then the local time it was
// heard, "N0CALL-7  2026-12-18 15:40:01".
std::string HeardEntryText(std::string_view call, std::time_t heardAt);

}  // namespace kestrel
