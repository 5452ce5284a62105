#include "log/KeptLogs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

std::string keptName(const std::string& fileName, int number)
{
    return fileName + "." + std::to_string(number);
}

bool exists(const std::string& name)
{
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

// Empty when the move was made or there was nothing to move.
std::string move(const std::string& from, const std::string& to)
{
    if (!exists(from) || std::rename(from.c_str(), to.c_str()) == 0)
        return {};
    return "cannot move " + from + " to " + to + ": " + std::strerror(errno);
}

}  // namespace

std::string KeepOldLogs(const std::string& fileName, int keep)
{
    if (keep <= 0 || !exists(fileName))
        return {};
    // The oldest first: each move makes room for the next younger one, and the rename onto
    // NAME.keep drops what it held. A move that fails stops the shift before it overwrites anything.
    for (int number = keep - 1; number >= 1; --number)
        if (std::string failed = move(keptName(fileName, number), keptName(fileName, number + 1)); !failed.empty())
            return failed;
    return move(fileName, keptName(fileName, 1));
}

}  // namespace kestrel
