/*
 * Prints a handler's failure as one line on standard error.
 */
#include "platform/HandlerGuard.h"

#include "platform/NonBlockingWriter.h"

namespace kestrel {

void ReportHandlerFailure(std::string_view notification, const char* what) noexcept
{
    // The length is passed because a string_view need not end in a null.
    PrintWithoutWaiting(2, "Exception in %.*s: %s\n", static_cast<int>(notification.size()), notification.data(), what);
}

}  // namespace kestrel
