#include "platform/HandlerGuard.h"

#include <cstdio>

namespace kestrel {

void ReportHandlerFailure(std::string_view notification, const char* what) noexcept
{
    std::fprintf(stderr, "Exception in %.*s: %s\n", static_cast<int>(notification.size()), notification.data(), what);
}

}  // namespace kestrel
