#include "view/ViewOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kestrel {

bool ViewWanted(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    struct stat out {};
    struct stat null {};
    if (::fstat(fd, &out) != 0)
        return false;
    return !(S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev);
}

ViewOutput::ViewOutput(EventLoop& loop, int fd) : loop_(loop), fd_(fd), self_(std::make_shared<ViewOutput*>(this))
{
    retry_ = std::make_unique<Timer>(loop_, RetryMs, false);
    retry_->OnTimer = [this] {
        retry_->SetEnabled(false);
        Flush();
    };
}

ViewOutput::~ViewOutput() = default;

bool ViewOutput::Line(std::string_view text)
{
    if (failed_)
        return false;
    if (pending_.size() + text.size() + 1 > MaxPending) {
        schedule();
        return false;
    }
    pending_.append(text);
    pending_ += '\n';
    schedule();
    return true;
}

void ViewOutput::schedule()
{
    // A waiting retry writes the new lines too.
    if (posted_ || retry_->Enabled())
        return;
    posted_ = true;
    loop_.Post([self = std::weak_ptr<ViewOutput*>(self_)] {
        if (const auto output = self.lock()) {
            (*output)->posted_ = false;
            (*output)->Flush();
        }
    });
}

void ViewOutput::Flush()
{
    if (failed_ || pending_.empty())
        return;
    std::size_t written = 0;
    while (written < pending_.size()) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) <= 0)
            break;
        // A pipe whose reader is gone, a terminal hung up, a descriptor that was closed.
        if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            fail();
            return;
        }
        if ((ready.revents & POLLOUT) == 0)
            break;
        if (!steppedAside_) {
            steppedAside_ = true;
            BeforeWrite();
        }
        // Writable means room for PIPE_BUF bytes at least: a write of no more never waits.
        const std::size_t chunk = std::min<std::size_t>(pending_.size() - written, PIPE_BUF);
        const ssize_t count = ::write(fd_, pending_.data() + written, chunk);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            fail();
            return;
        }
        written += static_cast<std::size_t>(count);
    }
    pending_.erase(0, written);
    if (!pending_.empty()) {
        retry_->SetEnabled(true);
        return;
    }
    if (steppedAside_) {
        steppedAside_ = false;
        AfterWrite();
    }
}

void ViewOutput::fail()
{
    failed_ = true;
    retry_->SetEnabled(false);
    std::string().swap(pending_);
    if (steppedAside_) {
        steppedAside_ = false;
        AfterWrite();
    }
    OnFailed();
}

}  // namespace kestrel
