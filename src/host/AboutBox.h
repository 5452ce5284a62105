#pragma once
// The about dialog. With no screen, Execute writes the dialog's texts to standard output.
#include <string>

namespace kestrel {

class AboutBox {
public:
    std::string Title = "About";
    std::string ProductName;
    std::string Notice;
    std::string Programmer;
    std::string WebSite;
    std::string Icon;

    // The text the dialog shows, one label a line.
    std::string Text() const;
    void Execute() const;
    int ExecuteCount() const { return executed_; }

private:
    mutable int executed_ = 0;
};

}  // namespace kestrel
