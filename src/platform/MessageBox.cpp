/*
 * Builds the complete line first, so title, text and newline go out in one call.
 */
#include "platform/MessageBox.h"

#include <string>

#include "platform/NonBlockingWriter.h"

namespace kestrel {

void ShowMessageBox(std::string_view title, std::string_view text)
{
    std::string line(title);
    line += ": ";
    line += text;
    line += '\n';
    WriteWithoutWaiting(2, line);
}

}  // namespace kestrel
