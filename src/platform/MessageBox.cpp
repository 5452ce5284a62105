#include "platform/MessageBox.h"

#include <cstdio>
#include <string>

namespace kestrel {

void ShowMessageBox(std::string_view title, std::string_view text)
{
    std::string line(title);
    line += ": ";
    line += text;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace kestrel
