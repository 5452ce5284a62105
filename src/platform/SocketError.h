#pragma once
// The error code socket handlers see, and the report of one that a handler left non-zero.
#include <string_view>
#include <system_error>

namespace kestrel {

// The errno-like value; never 0 for a real error.
inline int SocketErrorCode(const std::error_code& error)
{
    return error.value() != 0 ? error.value() : -1;
}

void ReportSocketError(std::string_view where, int code, const std::error_code& error) noexcept;

}  // namespace kestrel
