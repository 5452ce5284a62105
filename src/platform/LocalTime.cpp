#include "platform/LocalTime.h"

#include <ctime>

namespace kestrel {

std::string LocalDateTimeText()
{
    return std::string(LocalDateTimeView());
}

std::string_view LocalDateTimeView()
{
    // Formatted once a second: the lines of a busy second share the text.
    thread_local std::time_t shown = -1;
    thread_local char text[128];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != shown) {
        std::tm local{};
        localtime_r(&now, &local);
        length = std::strftime(text, sizeof text, "%x %X", &local);
        shown = now;
    }
    return std::string_view(text, length);
}

}  // namespace kestrel
