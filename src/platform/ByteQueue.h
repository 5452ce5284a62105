#pragma once
// The bytes a connection has to send, in order: appended at the back, taken from the front. An
// append is a bounds check and a copy, inline (every message written goes through it); the room
// grows when needed and is kept, so a steady stream allocates nothing.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace kestrel {

class ByteQueue {
public:
    void Append(std::string_view bytes)
    {
        if (bytes.size() > capacity_ - end_)
            makeRoom(bytes.size());
        if (!bytes.empty())
            std::memcpy(data_.get() + end_, bytes.data(), bytes.size());
        end_ += bytes.size();
    }

    // The bytes not taken yet.
    const char* Data() const { return data_.get() + begin_; }
    std::size_t Size() const { return end_ - begin_; }
    bool Empty() const { return end_ == begin_; }

    // Takes count bytes (at most Size()) from the front.
    void Consume(std::size_t count);
    // Forgets every byte; the room stays.
    void Clear() { begin_ = end_ = 0; }

private:
    // Room for more bytes at the back: the taken front is given back first, then the room doubles.
    void makeRoom(std::size_t more);

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kestrel
