#include "AgwWire.h"

#include <cstring>

namespace kestrel::bench {

std::string Message(std::uint8_t agwPort, char kind, std::string_view from, std::string_view data)
{
    std::string bytes(HeaderSize, '\0');
    bytes[0] = static_cast<char>(agwPort);
    bytes[4] = kind;
    from = from.substr(0, 10);
    bytes.replace(8, from.size(), from);
    bytes[28] = static_cast<char>(data.size() % 256);
    bytes[29] = static_cast<char>((data.size() / 256) % 256);
    bytes.append(data);
    return bytes;
}

char* Reassembler::Reserve(std::size_t n)
{
    if (buffer_.size() < size_ + n)
        buffer_.resize(size_ + n);
    return buffer_.data() + size_;
}

void Reassembler::compact()
{
    if (head_ == size_) {
        head_ = size_ = 0;
        return;
    }
    // Move the partial message to the front only when it is cheap beside what was consumed.
    if (head_ >= 65536 || head_ * 2 >= size_) {
        std::memmove(buffer_.data(), buffer_.data() + head_, size_ - head_);
        size_ -= head_;
        head_ = 0;
    }
}

}  // namespace kestrel::bench
