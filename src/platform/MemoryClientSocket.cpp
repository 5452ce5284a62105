/*
 * Keeps written bytes in memory and raises each event directly inside the call that plays the
 * peer. Open only records its target; writes are refused until Accept makes the socket active.
 */
#include "platform/MemoryClientSocket.h"

namespace kestrel {

void MemoryClientSocket::Open(const std::string& host, int port)
{
    host_ = host;
    port_ = port;
    ++OpenCount;
}

void MemoryClientSocket::Close()
{
    active_ = false;
}

bool MemoryClientSocket::Write(std::string_view bytes)
{
    if (!active_)
        return false;
    Written.append(bytes);
    Writes.emplace_back(bytes);
    return true;
}

bool MemoryClientSocket::WriteMessage(std::string_view head, std::string_view body)
{
    if (!active_)
        return false;
    // Head and body join Written and form a single element of Writes, so a message counts as one
    // write.
    Written.append(head).append(body);
    Writes.emplace_back(head).append(body);
    return true;
}

void MemoryClientSocket::Accept()
{
    active_ = true;
    OnConnect();
}

void MemoryClientSocket::Refuse(int code)
{
    // Set before the event, so a handler already sees the socket inactive.
    active_ = false;
    LastErrorCode = code;
    OnError(LastErrorCode);
}

void MemoryClientSocket::Feed(std::string_view bytes)
{
    OnRead(bytes);
}

void MemoryClientSocket::PeerClose()
{
    active_ = false;
    OnDisconnect();
}

std::string MemoryClientSocket::TakeWritten()
{
    std::string out = std::move(Written);
    Written.clear();
    Writes.clear();
    return out;
}

}  // namespace kestrel
