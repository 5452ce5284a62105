#include "platform/ByteQueue.h"

#include <algorithm>

namespace kestrel {

void ByteQueue::Consume(std::size_t count)
{
    begin_ += std::min(count, Size());
    if (begin_ == end_)
        Clear();
}

void ByteQueue::makeRoom(std::size_t more)
{
    const std::size_t size = Size();
    const std::size_t needed = size + more;
    if (needed <= capacity_ && begin_ >= size) {
        // Enough room once the front taken is given back, and the move does not overlap much.
        std::memmove(data_.get(), data_.get() + begin_, size);
    } else {
        const std::size_t capacity = std::max({needed, capacity_ * 2, std::size_t{4096}});
        auto data = std::make_unique<char[]>(capacity);
        if (size != 0)
            std::memcpy(data.get(), data_.get() + begin_, size);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    begin_ = 0;
    end_ = size;
}

}  // namespace kestrel
