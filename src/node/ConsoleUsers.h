#pragma once
// The stations connected to the node's console, one entry each; the host owns the table.
#include <array>
#include <memory>
#include <string>

#include "platform/Timer.h"

namespace kestrel {

constexpr int MaxUsers = 5;

struct ConsoleUser {
    int port = 0;  // 0: free
    std::string call;
    std::string input;
    // The inactivity timer; after a bye, the one that asks the engine again.
    std::unique_ptr<Timer> timer;
    bool leaving = false;  // said bye: its link ends once the engine holds nothing more for it
    bool asked = false;    // leaving, and the engine has not answered the last question yet
    int polls = 0;         // leaving: the questions asked so far
};

using ConsoleUsers = std::array<ConsoleUser, MaxUsers>;

}  // namespace kestrel
