#pragma once
// Runs a notification handler so that nothing it throws reaches the loop: the failure is reported
// on standard error and the loop, the timer or the socket's read and write chains keep going.
#include <exception>
#include <string_view>

namespace kestrel {

void ReportHandlerFailure(std::string_view notification, const char* what) noexcept;

template <typename Handler>
void RaiseGuarded(std::string_view notification, Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& failure) {
        ReportHandlerFailure(notification, failure.what());
    } catch (...) {
        ReportHandlerFailure(notification, "unknown exception");
    }
}

}  // namespace kestrel
