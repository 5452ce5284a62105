#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// The locale's short date and long time, e.g. "12/18/26 09:45:11" in the C locale; formatted once
// a second.
std::string LocalDateTimeText();
// The same text, valid until the thread's next call.
std::string_view LocalDateTimeView();

}  // namespace kestrel
