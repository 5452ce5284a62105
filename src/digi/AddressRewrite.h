#pragma once
// A frame's address field as a path rewrite leaves it (the engine's leading byte and the
// addresses), to take the place of the frame's own field: what the policy decides is kept apart
// from the frame until the repeater applies it. Fixed storage: a field holds ten addresses at most.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ax25/Address.h"

namespace kestrel {

class AddressRewrite {
public:
    static constexpr std::size_t Capacity = 1 + ax25::AddressSize * (2 + ax25::MaxDigipeaters);

    bool Present() const { return size_ != 0; }
    std::string_view Field() const { return {bytes_.data(), size_}; }
    // The digipeaters the new field holds.
    int Digipeaters() const { return digipeaters_; }
    // The length of the frame's own field, which the new one replaces.
    std::size_t Replaces() const { return replaces_; }

    void Clear() { size_ = 0; }
    void Append(std::string_view bytes)
    {
        if (size_ + bytes.size() > Capacity)
            throw std::length_error("address field beyond ten addresses");
        bytes.copy(bytes_.data() + size_, bytes.size());
        size_ += bytes.size();
    }
    // The field is complete: it replaces the first replaces bytes of the frame.
    void Close(std::size_t replaces, int digipeaters)
    {
        replaces_ = replaces;
        digipeaters_ = digipeaters;
    }

    // The frame with this field in place of its own, written into out.
    void ApplyTo(std::string_view frame, std::string& out) const
    {
        out.assign(Field());
        out.append(frame.substr(replaces_));
    }

private:
    // Only the first size_ bytes are ever read: the rest is left as it is, since every decision
    // carries a field and most carry no rewrite.
    std::array<char, Capacity> bytes_;
    std::size_t size_ = 0;
    std::size_t replaces_ = 0;
    int digipeaters_ = 0;
};

}  // namespace kestrel
