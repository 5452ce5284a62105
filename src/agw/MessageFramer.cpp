#include "agw/MessageFramer.h"

#include <algorithm>
#include <utility>

namespace kestrel {

MessageFramer::MessageFramer(const Logger& log, std::string tag, std::size_t maxLength, MessageHandler& handler)
    : log_(log), tag_(std::move(tag)), maxLength_(std::min(maxLength, agw::MaxLength)), handler_(handler)
{
}

MessageFramer::MessageFramer(const Logger& log, std::string tag, MessageHandler& handler)
    : MessageFramer(log, std::move(tag), agw::MaxLength, handler)
{
}

MessageFramer::MessageFramer(const Logger& log, std::string tag, LowLengthBytesOnly, MessageHandler& handler)
    : MessageFramer(log, std::move(tag), handler)
{
    highLengthBytes_ = false;
}

void MessageFramer::Clear()
{
    buffer_.clear();
    head_ = 0;
    waiting_ = false;
    header_ = agw::Header{};
    rest_ = {};
    direct_ = false;
    broken_ = false;
}

bool MessageFramer::Store(std::string_view bytes)
{
    if (broken_)
        return false;
    const bool clean = store(bytes);
    return clean && !broken_;
}

bool MessageFramer::acceptable(std::string_view header)
{
    if (!highLengthBytes_)
        return true;
    const std::uint32_t announced = agw::AnnouncedLength(header);
    if (announced <= maxLength_)
        return true;
    // Whatever follows was cut by a length no sound engine sends: none of it may be read as messages.
    Clear();
    broken_ = true;
    handler_.OnBrokenStream(announced);
    return false;
}

bool MessageFramer::store(std::string_view bytes)
{
    if (direct_) {
        // A handler feeds the framer while a read is cut where it lies: the unread rest goes first.
        buffer_.append(rest_);
        rest_ = {};
        direct_ = false;
    } else if (!waiting_ && Buffered() == 0) {
        // Nothing is pending: the messages are cut from the bytes where they lie, and only a
        // partial one at the end is kept for the next read.
        return storeDirect(bytes);
    }
    return storeBuffered(bytes);
}

bool MessageFramer::storeDirect(std::string_view bytes)
{
    direct_ = true;
    rest_ = bytes;
    agw::Header header;
    while (rest_.size() >= agw::HeaderSize) {
        try {
            if (!acceptable(rest_))
                return false;
            agw::DecodeHeader(rest_.substr(0, agw::HeaderSize), header);
        } catch (...) {
            direct_ = false;
            log_.PutLog(1, tag_ + " Exception on module Store");
            return false;
        }
        if (rest_.size() - agw::HeaderSize < header.length)
            break;
        const std::string_view bytes = rest_.substr(agw::HeaderSize, header.length);
        rest_.remove_prefix(agw::HeaderSize + header.length);
        try {
            // The bytes lie in the caller's read, which no handler changes.
            deliver(header, bytes, true);
        } catch (...) {
            if (direct_) {
                buffer_.append(rest_);
                rest_ = {};
                direct_ = false;
            }
            log_.PutLog(1,
                        tag_ + (header.length == 0 ? " Exception on module Store" : " Exception on module FragFrame"));
            return false;
        }
        if (!direct_)
            return storeBuffered({});
    }
    direct_ = false;
    const std::string_view rest = rest_;
    rest_ = {};
    if (rest.empty())
        return true;
    return storeBuffered(rest);
}

bool MessageFramer::storeBuffered(std::string_view bytes)
{
    // A loop rather than a call per message: any number of messages in one read keeps the stack flat.
    for (;;) {
        try {
            buffer_.append(bytes);
            bytes = {};
            if (!waiting_) {
                if (Buffered() < agw::HeaderSize) {
                    compact();
                    return true;
                }
                const std::string_view header = std::string_view(buffer_).substr(head_, agw::HeaderSize);
                if (!acceptable(header))
                    return false;
                header_ = agw::DecodeHeader(header);
                head_ += agw::HeaderSize;
                if (header_.length == 0) {
                    const agw::Header header = header_;
                    deliver(header, {}, true);
                    if (Buffered() == 0) {
                        compact();
                        return true;
                    }
                    continue;
                }
            }
        } catch (...) {
            log_.PutLog(1, tag_ + " Exception on module Store");
            return false;
        }
        switch (fragFrame()) {
        case Step::Delivered:
            if (Buffered() == 0) {
                compact();
                return true;
            }
            break;
        case Step::Waiting:
            compact();
            return false;
        case Step::Failed:
            return false;
        }
    }
}

MessageFramer::Step MessageFramer::fragFrame()
{
    try {
        if (Buffered() < header_.length) {
            waiting_ = true;
            return Step::Waiting;
        }
        const std::size_t at = head_;
        head_ += header_.length;
        waiting_ = false;
        const agw::Header header = header_;
        // The handler may feed the framer, which moves the buffer under a view of it.
        deliver(header, std::string_view(buffer_).substr(at, header.length), false);
        return Step::Delivered;
    } catch (...) {
        log_.PutLog(1, tag_ + " Exception on module FragFrame");
        return Step::Failed;
    }
}

void MessageFramer::deliver(const agw::Header& header, std::string_view bytes, bool stable)
{
    if (stable) {
        handler_.OnMessage(header, bytes);
        return;
    }
    // The data goes out in a string kept from the last message, so a steady stream allocates
    // nothing; a handler that feeds the framer again meanwhile gets a string of its own.
    if (delivering_) {
        const std::string own(bytes);
        handler_.OnMessage(header, own);
        return;
    }
    data_.assign(bytes);
    delivering_ = true;
    try {
        handler_.OnMessage(header, data_);
    } catch (...) {
        delivering_ = false;
        throw;
    }
    delivering_ = false;
}

void MessageFramer::compact()
{
    if (head_ == 0)
        return;
    if (head_ >= buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= buffer_.size()) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
}

}  // namespace kestrel
