#pragma once
#include <string_view>

namespace kestrel {

// "Title: text" on standard error. It never waits: the node runs unattended.
void ShowMessageBox(std::string_view title, std::string_view text);

}  // namespace kestrel
