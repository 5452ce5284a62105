/*
 * Cuts a byte stream into AGW messages and hands each one, header and data, to a handler. Bytes
 * collect in one buffer that is read from an advancing head, and a decoded header is kept while
 * its data is still arriving, so a message may be split anywhere between reads. The handler runs
 * inside Store, once per complete message and in stream order.
 */
#include "agw/AGWFramer.h"

#include <utility>

namespace kestrel {

AGWFramer::AGWFramer(const Logger& log, std::string tag, Handler onMessage)
    : log_(log), tag_(std::move(tag)), onMessage_(std::move(onMessage))
{
}

void AGWFramer::Clear()
{
    buffer_.clear();
    head_ = 0;
    waiting_ = false;
    header_ = agw::Header{};
}

// True means it stopped between messages or inside a header; false means data is still due or
// something threw.
bool AGWFramer::Store(std::string_view bytes)
{
    // A loop rather than a call per message: any number of messages in one read keeps the stack flat.
    for (;;) {
        try {
            buffer_.append(bytes);
            // Later passes of the loop must not append the same bytes again.
            bytes = {};
            if (!waiting_) {
                if (Buffered() < agw::HeaderSize) {
                    compact();
                    return true;
                }
                header_ = agw::DecodeHeader(std::string_view(buffer_).substr(head_, agw::HeaderSize));
                head_ += agw::HeaderSize;
                if (header_.length == 0) {
                    const agw::Header header = header_;
                    onMessage_(header, std::string());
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

AGWFramer::Step AGWFramer::fragFrame()
{
    try {
        if (Buffered() < header_.length) {
            waiting_ = true;
            return Step::Waiting;
        }
        std::string data = buffer_.substr(head_, header_.length);
        // Consumed before the handler runs, so a message whose handler throws is not delivered
        // twice.
        head_ += header_.length;
        waiting_ = false;
        const agw::Header header = header_;
        onMessage_(header, data);
        return Step::Delivered;
    } catch (...) {
        log_.PutLog(1, tag_ + " Exception on module FragFrame");
        return Step::Failed;
    }
}

void AGWFramer::compact()
{
    if (head_ == 0)
        return;
    // With 5000 of 8000 bytes read, the other 3000 move down; with 5000 of 20000 nothing moves
    // yet, so an erase never copies more than was consumed.
    if (head_ >= buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= buffer_.size()) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
}

}  // namespace kestrel
