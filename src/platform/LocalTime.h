#pragma once
#include <string>

namespace kestrel {

// The locale's short date and long time, e.g. "12/18/26 09:45:11" in the C locale; formatted once
// a second.
std::string LocalDateTimeText();

}  // namespace kestrel
