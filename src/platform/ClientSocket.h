#pragma once
// An asynchronous TCP client connection as the node's objects see it. Notifications arrive on the
// event loop: OnConnect when the connection stands, OnRead with all bytes available, OnDisconnect
// when the peer closed it, OnError for any failure (a refused or failed connect included). The
// error handler may set the code to 0 to swallow it; otherwise it is reported on standard error.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Event.h"

namespace kestrel {

class ClientSocket {
public:
    virtual ~ClientSocket() = default;

    virtual void Open(const std::string& host, int port) = 0;
    // Closes without raising OnDisconnect.
    virtual void Close() = 0;
    virtual bool Active() const = 0;
    // Queues the bytes behind those already being written; false when not connected.
    virtual bool Write(std::string_view bytes) = 0;
    // One message given in two pieces (a header and its data), written as Write writes one; a
    // socket that can take the pieces apart spares the copy that joins them.
    virtual bool WriteMessage(std::string_view head, std::string_view body)
    {
        std::string message;
        message.reserve(head.size() + body.size());
        message.append(head).append(body);
        return Write(message);
    }
    // Bytes written and not yet taken on (by the kernel, for a TCP socket): what grows while the
    // peer does not read, so that the writer can bound it.
    virtual std::size_t Pending() const { return 0; }

    virtual int LocalPort() const = 0;
    virtual std::string RemoteAddress() const = 0;
    virtual int RemotePort() const = 0;

    Event<> OnConnect;
    Event<std::string_view> OnRead;
    Event<> OnDisconnect;
    Event<int&> OnError;
};

}  // namespace kestrel
