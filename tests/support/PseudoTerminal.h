#pragma once
// A pseudo-terminal standing in for the operator's terminal: the code under test writes to its
// side, the test reads the main end without waiting, or leaves it unread, or stops the side's
// output with ^S as a user would.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace kestrel::test {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        main_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (main_ < 0 || grantpt(main_) != 0 || unlockpt(main_) != 0)
            return;
        if (const char* name = ptsname(main_))
            side_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PseudoTerminal()
    {
        CloseSide();
        CloseMain();
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Usable() const { return main_ >= 0 && side_ >= 0; }
    // What the code under test writes to, in blocking mode as a terminal usually is.
    int Side() const { return side_; }
    int Main() const { return main_; }

    // Everything written so far, as the terminal shows it (a new-line as CR LF).
    std::string ReadRaw()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t count; main_ >= 0 && (count = read(main_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    // The same with new-lines as written (the terminal's CR taken out).
    std::string Read()
    {
        std::string text = ReadRaw();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // ^S and ^Q typed on the terminal (IXON is on by default): its output stops and goes on. The
    // line discipline takes typed characters a moment later; these return once it has.
    bool Stop() { return type("\x13") && waitWritable(false); }
    bool Resume() { return type("\x11") && waitWritable(true); }
    // Whether the side takes output now, as poll tells.
    bool Writable() const
    {
        pollfd ready{side_, POLLOUT, 0};
        return poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
    }
    // The terminal closed: what is written to its side fails.
    void CloseMain()
    {
        if (main_ >= 0)
            close(main_);
        main_ = -1;
    }
    void CloseSide()
    {
        if (side_ >= 0)
            close(side_);
        side_ = -1;
    }

private:
    bool type(const char* text) { return main_ >= 0 && write(main_, text, 1) == 1; }
    bool waitWritable(bool writable) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Writable() != writable) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    int main_ = -1;
    int side_ = -1;
};

}  // namespace kestrel::test
