/*
 * Builds the dialog's text and prints it through stdio, flushed so it does not linger in the
 * buffer.
 */
#include "host/AboutDlg.h"

#include <cstdio>

namespace kestrel {

std::string TAboutDlg::Text() const
{
    return Title + "\n" + ProductName + "\n" + Notice + "\n" + Programmer + "\n" + WebSite + "\n";
}

void TAboutDlg::Execute() const
{
    ++executed_;
    std::fputs(Text().c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kestrel
