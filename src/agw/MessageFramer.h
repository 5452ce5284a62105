#pragma once
// Cuts the byte stream of one connection into messages (36-byte header, then the data it
// announces) and hands out every complete one, in the order received. A partial header or
// partial data waits in the buffer for the next bytes; "need more" is the normal case. A header
// announcing more data than the stream's limit means the stream is out of step: nothing after it is
// a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/MessageCodec.h"
#include "log/Logger.h"

namespace kestrel {

// What a framer hands its messages to.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // One message; its data is valid during the call only.
    virtual void OnMessage(const agw::Header& header, std::string_view data) = 0;
    // A header announced more than the stream's limit: nothing more is handed out until Clear.
    virtual void OnBrokenStream(std::uint32_t /*announced*/) {}
};

class MessageFramer {
public:
    // Failure lines go through log and begin with the owner's tag ("{L2}"); handler receives each
    // message, calls as received. maxLength is the longest data a message of this stream may
    // announce (at most agw::MaxLength); past it the framer forgets its buffer, hands out nothing
    // more until Clear and tells the handler, once.
    MessageFramer(const Logger& log, std::string tag, std::size_t maxLength, MessageHandler& handler);
    // Takes any length the low two length bytes hold.
    MessageFramer(const Logger& log, std::string tag, MessageHandler& handler);
    // A stream whose length is the low two length bytes alone: bytes 30 to 35 of a header are never
    // looked at, whatever they hold, so no header breaks it (the worm tunnel's streams).
    struct LowLengthBytesOnly {};
    MessageFramer(const Logger& log, std::string tag, LowLengthBytesOnly, MessageHandler& handler);

    // Appends the bytes and hands out every complete message. True when the buffer ends on a
    // message boundary or holds only part of a header; false while data is awaited or after a
    // failure or a broken header. The handler may call Store or Clear itself.
    bool Store(std::string_view bytes);

    // Forgets the buffer and the message being completed (a new connection).
    void Clear();

    bool Waiting() const { return waiting_; }
    bool Broken() const { return broken_; }
    std::size_t Buffered() const { return buffer_.size() - head_; }

private:
    enum class Step { Delivered, Waiting, Failed };
    bool store(std::string_view bytes);
    bool storeDirect(std::string_view bytes);
    // False when the header's length is past the limit: the stream is then given up.
    bool acceptable(std::string_view header);
    bool storeBuffered(std::string_view bytes);
    Step fragFrame();
    // Hands one message's data to the handler as it lies when nothing the handler does can move it
    // (stable), else in a string of the framer's.
    void deliver(const agw::Header& header, std::string_view bytes, bool stable);
    void compact();

    const Logger& log_;
    std::string tag_;
    std::size_t maxLength_;
    bool highLengthBytes_ = true;  // bytes 30 and 31 count in the length
    MessageHandler& handler_;
    std::string buffer_;
    // The data of the message being handed out; a handler that feeds the framer meanwhile has its
    // messages handed out in strings of their own.
    std::string data_;
    bool delivering_ = false;
    // While messages are cut from a read in place: what of it is not handed out yet.
    bool direct_ = false;
    std::string_view rest_;
    std::size_t head_ = 0;  // bytes at the front of buffer_ already consumed
    bool waiting_ = false;  // header_ is taken and its data has not all arrived
    bool broken_ = false;   // a header past the limit was seen; bytes are dropped until Clear
    agw::Header header_;
};

}  // namespace kestrel
