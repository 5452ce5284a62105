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
    std::unique_ptr<Timer> timer;  // the inactivity timer
};

using ConsoleUsers = std::array<ConsoleUser, MaxUsers>;

}  // namespace kestrel
