/*
 * Joins the dialog's labels into lines, counts each call and hands the text to the non-blocking
 * writer.
 */
#include "host/AboutBox.h"

#include "platform/NonBlockingWriter.h"

namespace kestrel {

std::string AboutBox::Text() const
{
    return Title + "\n" + ProductName + "\n" + Notice + "\n" + Programmer + "\n" + WebSite + "\n";
}

void AboutBox::Execute() const
{
    ++executed_;
    WriteWithoutWaiting(1, Text());
}

}  // namespace kestrel
