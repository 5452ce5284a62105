/*
 * Prints a socket error to descriptor 2, with a shorter line holding the code alone when composing
 * the full one throws.
 */
#include "platform/SocketError.h"

#include <string>

#include "platform/NonBlockingWriter.h"

namespace kestrel {

void ReportSocketError(std::string_view where, int code, const std::error_code& error) noexcept
{
    try {
        const std::string message = error.message();
        // A string_view promises no terminating zero, hence the length.
        PrintWithoutWaiting(2, "Socket error %d on %.*s: %s\n", code, static_cast<int>(where.size()), where.data(),
                            message.c_str());
    } catch (...) {
        PrintWithoutWaiting(2, "Socket error %d\n", code);
    }
}

}  // namespace kestrel
