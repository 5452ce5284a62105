#include "platform/NonBlockingWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace kestrel {

namespace {

bool tryAgain(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A description of our own of what `original` is; -1 when the path would open something else or
// cannot be opened. A pseudo-terminal's main end (/dev/ptmx, 5:2) opened again is a new one.
int openOwn(const char* path, const struct stat& original)
{
    if (major(original.st_rdev) == 5 && minor(original.st_rdev) == 2) {
        errno = ENODEV;
        return -1;
    }
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || (::fstat(fd, &opened) == 0 && opened.st_dev == original.st_dev && opened.st_ino == original.st_ino &&
                   opened.st_rdev == original.st_rdev))
        return fd;
    ::close(fd);
    errno = ENODEV;
    return -1;
}

}  // namespace

NonBlockingWriter::NonBlockingWriter(int fd) noexcept : fd_(fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failed_ = true;
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        kind_ = Kind::Socket;
        return;
    }
    if (S_ISFIFO(status.st_mode))
        kind_ = Kind::Pipe;
    else if (S_ISCHR(status.st_mode))
        kind_ = Kind::Terminal;
    else
        return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    own_ = openOwn(path, status);
    if (own_ >= 0) {
        fd_ = own_;
        return;
    }
    // A pipe whose reader has gone cannot be opened for writing: it would fail at the first write.
    if (errno == ENXIO && kind_ == Kind::Pipe) {
        failed_ = true;
        return;
    }
    if (kind_ == Kind::Terminal) {
        char name[256];
        if (::ttyname_r(fd, name, sizeof name) == 0 && (own_ = openOwn(name, status)) >= 0) {
            fd_ = own_;
            return;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        return;
    // No room is promised by a terminal that polls writable: without a description of our own it
    // is not written at all rather than risk the node.
    if (kind_ == Kind::Terminal)
        failed_ = true;
    else
        pollFirst_ = true;
}

NonBlockingWriter::~NonBlockingWriter()
{
    if (own_ >= 0)
        ::close(own_);
}

long NonBlockingWriter::Write(std::string_view data) noexcept
{
    if (failed_)
        return -1;
    if (data.empty())
        return 0;
    ssize_t count = 0;
    switch (kind_) {
    case Kind::Socket:
        count = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
    case Kind::File:
        do
            count = ::write(fd_, data.data(), data.size());
        while (count < 0 && errno == EINTR);
        break;
    case Kind::Pipe:
    case Kind::Terminal:
        if (pollFirst_) {
            if (const int ready = Ready(); ready <= 0)
                return ready;
            // Writable means room for PIPE_BUF bytes at least: a write of no more never waits.
            data = data.substr(0, std::min<std::size_t>(data.size(), PIPE_BUF));
        }
        count = ::write(fd_, data.data(), data.size());
        break;
    }
    if (count >= 0)
        return static_cast<long>(count);
    return tryAgain(errno) ? 0 : fail();
}

int NonBlockingWriter::Ready() noexcept
{
    if (failed_)
        return -1;
    // A regular file is always writable: no poll needed to know it.
    if (kind_ == Kind::File)
        return 1;
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) <= 0)
        return 0;
    if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return static_cast<int>(fail());
    return (ready.revents & POLLOUT) != 0 ? 1 : 0;
}

long NonBlockingWriter::fail() noexcept
{
    failed_ = true;
    if (own_ >= 0) {
        ::close(own_);
        own_ = -1;
    }
    return -1;
}

namespace {

ScreenSharer* screenSharer = nullptr;

bool writeAll(int fd, std::string_view text) noexcept
{
    NonBlockingWriter writer(fd);
    while (!text.empty()) {
        const long count = writer.Write(text);
        if (count <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

void ShareScreenWith(ScreenSharer* sharer) noexcept
{
    screenSharer = sharer;
}

ScreenSharer* ScreenSharedWith() noexcept
{
    return screenSharer;
}

bool WriteWithoutWaiting(int fd, std::string_view text) noexcept
{
    ScreenSharer* const sharer = screenSharer != nullptr && ::isatty(fd) != 0 ? screenSharer : nullptr;
    if (sharer != nullptr)
        sharer->StepAside();
    const bool written = writeAll(fd, text);
    if (sharer != nullptr)
        sharer->ComeBack();
    return written;
}

bool PrintWithoutWaiting(int fd, const char* format, ...) noexcept
{
    char text[4096];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return false;
    return WriteWithoutWaiting(fd, std::string_view(text, std::min<std::size_t>(length, sizeof text - 1)));
}

}  // namespace kestrel
