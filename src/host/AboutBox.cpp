#include "host/AboutBox.h"

#include <cstdio>

namespace kestrel {

std::string AboutBox::Text() const
{
    return Title + "\n" + ProductName + "\n" + Notice + "\n" + Programmer + "\n" + WebSite + "\n";
}

void AboutBox::Execute() const
{
    ++executed_;
    std::fputs(Text().c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kestrel
